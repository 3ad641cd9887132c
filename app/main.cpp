#include "app_entry.h"

#include <QApplication>

#include "device_proof.h"
#include "platform/secrets.h"
#include "ui/root_window.h"

int velmora_app_main(int argc, char** argv) {
  Q_UNUSED(argc);
  Q_UNUSED(argv);
  if (!QApplication::instance()) return 1;
  QApplication::setApplicationVersion(QStringLiteral(VELMORA_APP_VERSION));
  platform::Secrets::setSeedMigration(&DeviceProof::migrateServerSeed);
  RootWindow window;
  window.show();
  return QApplication::exec();
}
