// The runner's library: the application object, the app library and the
// channels the app reaches the desktop through.

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <cstdio>
#include <thread>

#include "app_loader.h"
#include "background_channel.h"
#include "notify_channel.h"
#include "platform/method_channel.h"
#include "runner_entry.h"
#include "window_channel.h"

extern "C" Q_DECL_EXPORT int velmora_runner_main(int argc, char** argv, void (*fontsReady)(void*), void* context) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  // The font configuration the program loads (every file of /etc/fonts and
  // the font caches) has loaded by now, as a rule: Qt must not build a second
  // one. Qt's font database then reads it while the app library loads and
  // the app starts up, so the first text finds it read; a font call of the
  // app's meanwhile waits for it.
  fontsReady(context);
  std::jthread fontDatabase([] { QFontDatabase::families(); });
  LoadedApp loaded = loadApp(QCoreApplication::applicationDirPath());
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
