#include <fontconfig/fontconfig.h>
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <thread>

#include "app_loader.h"
#include "background_channel.h"
#include "notify_channel.h"
#include "platform/method_channel.h"
#include "window_channel.h"

int main(int argc, char** argv) {
  // The font configuration (every file of /etc/fonts and the font caches)
  // loads on a thread of its own while the platform and the app library load;
  // Qt's font database finds it loaded at the first text.
  std::jthread fontConfig([] { FcInit(); });
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  LoadedApp loaded = loadApp(QCoreApplication::applicationDirPath());
  // Qt must not build a second configuration while this one is still loading.
  fontConfig.join();
  if (!loaded.entry) {
    const QString text = QStringLiteral("Не удалось запустить Velmora: ") + loaded.error;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QStringLiteral("Velmora"), text);
    return 1;
  }
  if (loaded.channels) {
    const QStringList args = QCoreApplication::arguments().mid(1);
    platform::MethodChannels& channels = *loaded.channels();
    if (!args.isEmpty() && args.first() == QLatin1String("multi_window")) {
      installWindowChannel(channels);
      dressChildWindow(args.value(1).toInt());
    } else {
      installNotifyChannel(channels, args);
      installBackgroundChannel(channels);
    }
  }
  return loaded.entry(argc, argv);
}
