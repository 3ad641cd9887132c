#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "app_loader.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  LoadedApp loaded = loadApp(QCoreApplication::applicationDirPath());
  if (!loaded.entry) {
    const QString text = QStringLiteral("Не удалось запустить Velmora: ") + loaded.error;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QStringLiteral("Velmora"), text);
    return 1;
  }
  return loaded.entry(argc, argv);
}
