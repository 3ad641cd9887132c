// The runner's library: the application object, the app library and the
// channels the app reaches the desktop through.

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMessageBox>
#include <cstdio>

#include "app_loader.h"
#include "core/early_fonts.h"
#include "core/start_apart.h"
#include "background_channel.h"
#include "notify_channel.h"
#include "platform/app_attributes.h"
#include "platform/method_channel.h"
#include "runner_entry.h"
#include "window_channel.h"

extern "C" Q_DECL_EXPORT int velmora_runner_main(int argc, char** argv, void (*fontsReady)(void*), void* context) {
  platform::setApplicationAttributes();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  // The font configuration the program loads (every file of /etc/fonts and
  // the font caches) has loaded by now, as a rule: Qt must not build a second
  // one. Qt's font database then reads it while the app library loads and
  // the app starts up, so the first text finds it read; a font call of the
  // app's meanwhile waits for it.
  fontsReady(context);
  // Then the first view's font files register, and the app takes them over (it outlives
  // the app's own font thread, which may wait for it).
  static early_fonts::EarlyFonts early;
  app.setProperty(early_fonts::kProperty, QVariant::fromValue(quintptr(&early)));
  const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
  start_apart::Thread fontDatabase([fonts] {
    QFontDatabase::families();
    std::vector<std::pair<QString, int>> registered;
    for (const char* name : early_fonts::kFiles) {
      const QString path = fonts.absoluteFilePath(QString::fromLatin1(name));
      registered.emplace_back(path, QFontDatabase::addApplicationFont(path));
    }
    early.finish(std::move(registered));
  });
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
