#include "shell/app_entry.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include "api/device_proof.h"
#include "net/entry_route.h"
#include "platform/secrets.h"
#include "platform/worker.h"
#include "shell/crash_reports.h"
#include "shell/hand_out.h"
#include "state/file_shelf.h"
#include "state/view_settings.h"
#include "shell/root_window.h"

namespace {

// A child chat window is asked for with "multi_window", its id and a JSON
// argument naming the server and the chat.
bool childWindowAsked(const QStringList& args) {
  return !args.isEmpty() && args.first() == QLatin1String("multi_window");
}

// VELMORA_TRUST_CA names a PEM file of the only authorities to trust: for a
// development server with its own certificate (the fake server writes one).
void trustDevelopmentAuthority() {
  const QString path = qEnvironmentVariable("VELMORA_TRUST_CA");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  auto settings = net::EntryRoute::settings();
  settings.trustedCertificates = file.readAll();
  net::EntryRoute::setSettings(settings);
}

QCoro::Task<> startUp(bool child, std::shared_ptr<QPointer<QMainWindow>> shown) {
  if (child) platform::Secrets::readOnly = true;
  trustDevelopmentAuthority();
  try {
    co_await apiLoadEntryMode();
  } catch (...) {
  }
  installErrorReports();
  // The design's font licences are the kit's own files; nothing to register.
  if (!child) {
    dropOstrelLeftovers();
    co_await loadThemeMode();
    co_await loadTextScale();
  }
  auto* window = new RootWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  *shown = window;
  window->show();
}

}  // namespace

int velmora_app_main(int argc, char** argv) {
  if (!QApplication::instance()) return 1;
  QApplication::setApplicationVersion(QStringLiteral(VELMORA_APP_VERSION));
  platform::Secrets::setSeedMigration(&DeviceProof::migrateServerSeed);
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  auto shown = std::make_shared<QPointer<QMainWindow>>();
  startUp(childWindowAsked(args), shown);
  const int code = QApplication::exec();
  FileShelf::finishWrites();  // queued cache writes reach the disk
  platform::Worker::disk().drain();  // so do queued preference and secret-file writes
  return code;
}
