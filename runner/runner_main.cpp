// The runner's library: the application object, the app library and the
// channels the app reaches the desktop through.

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>

#include "app_loader.h"
#include "core/early_fonts.h"
#include "core/start_apart.h"
#include "background_channel.h"
#include "main_placement.h"
#include "notify_channel.h"
#include "platform/app_entry.h"
#include "platform/method_channel.h"
#include "runner_entry.h"
#include "single_instance.h"
#include "stdin_drive.h"
#include "window_channel.h"

namespace {

Q_LOGGING_CATEGORY(lcRunner, "velmora.runner")

// The main window as the runner holds it: placed when the app makes it,
// shown when its first view is ready (or left to the tray).
struct MainWindow {
  bool startHidden = false;
  bool ready = false;      // the app's first view is ready
  bool wanted = false;     // a request asked for the window before that
  QPointer<QWidget> window;
  QPointer<BackgroundMode> background;

  void show() {
    if (background) {
      background->showMain();
    } else if (window) {
      window->show();
      window->raise();
      window->activateWindow();
    }
  }
};

MainWindow& mainWindow() {
  static MainWindow main;
  return main;
}

void placeMain(QWidget* window) {
  PlacementFiles files;
  files.positions = QGuiApplication::platformName() != QLatin1String("wayland");
  mainWindow().window = window;
  new MainPlacement(window, std::move(files));
}

void revealMain(QWidget* window) {
  MainWindow& main = mainWindow();
  main.window = window;
  main.ready = true;
  const bool hidden = main.background ? main.background->startsHidden() : main.startHidden;
  if (!hidden || main.wanted) main.show();
}

// VELMORA_PRINT_SHOWN holds texts, one a line: the first paint of a widget
// whose accessible name is one of them prints "shown: " and the text on
// standard output (start-up and hand-over measurements).
class PrintShown : public QObject {
 public:
  explicit PrintShown(QStringList names) : QObject(qApp), _names(std::move(names)) { qApp->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(watched);
    const QString name = a ? a->text(QAccessible::Name) : QString();
    if (!name.isEmpty() && _names.removeOne(name)) {
      std::fprintf(stdout, "shown: %s\n", name.toUtf8().constData());
      std::fflush(stdout);
      if (_names.isEmpty()) {
        qApp->removeEventFilter(this);
        deleteLater();
      }
    }
    return false;
  }

 private:
  QStringList _names;
};

// A second start's request: "activate" brings the window forward, "open:"
// and a payload also opens it in the app.
void takeRequest(platform::MethodChannels* channels, const QString& request) {
  qCInfo(lcRunner).noquote() << "a second start asks:" << request.left(80);
  MainWindow& main = mainWindow();
  if (main.ready)
    main.show();
  else
    main.wanted = true;
  if (!request.startsWith(QLatin1String("open:"))) return;
  const QString payload = request.mid(5);
  if (payload.isEmpty() || !channels) return;
  const QString channel = QStringLiteral("kavri/notify");
  if (channels->listening(channel)) {
    channels->tell(channel, QStringLiteral("open"), jsonValue(payload));
    return;
  }
  // The app is still starting: the payload waits (a while) for it to listen.
  auto* waiting = new QTimer(qApp);
  auto tries = std::make_shared<int>(0);
  QObject::connect(waiting, &QTimer::timeout, waiting, [channels, channel, payload, waiting, tries] {
    const bool listening = channels->listening(channel);
    if (listening) channels->tell(channel, QStringLiteral("open"), jsonValue(payload));
    if (listening || ++*tries >= 600) {
      waiting->stop();
      waiting->deleteLater();
    }
  });
  waiting->start(100);
}

// The runner's platform side for the app, for the main window's process and
// a child chat window's alike.
void setUpFacilities(const LoadedApp& loaded, const QStringList& args, single_instance::SingleInstance& instance) {
  platform::MethodChannels* channels = loaded.channels ? loaded.channels() : nullptr;
  if (!args.isEmpty() && args.first() == QLatin1String("multi_window")) {
    if (channels) installWindowChannel(*channels);
    dressChildWindow(args.value(1).toInt());
    return;
  }
  MainWindow& main = mainWindow();
  main.startHidden = std::any_of(args.begin(), args.end(), single_instance::isBackgroundFlag);
  if (channels) {
    installNotifyChannel(*channels, args);
    main.background = installBackgroundChannel(*channels, {.startHidden = main.startHidden});
  }
  if (loaded.windowHost) loaded.windowHost({&placeMain, &revealMain});
  if (const QString shown = qEnvironmentVariable("VELMORA_PRINT_SHOWN"); !shown.isEmpty())
    new PrintShown(shown.split(u'\n', Qt::SkipEmptyParts));
  if (qEnvironmentVariableIntValue("VELMORA_DRIVE_STDIN") == 1) new StdinDrive(qApp);
  instance.onRequest([channels](const QString& request) { takeRequest(channels, request); });
}

}  // namespace

extern "C" Q_DECL_EXPORT int velmora_runner_main(int argc, char** argv, void (*fontsReady)(void*), void* context) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // One runner per login: a second start hands its request over before anything else is made.
  // Child chat windows are processes of the first.
  single_instance::SingleInstance instance;
  const bool child = !args.isEmpty() && args.first() == QLatin1String("multi_window");
  if (!child && instance.start(args) == single_instance::Start::forwarded) return 0;
  QApplication app(argc, argv);
  if (!child) instance.listen();
  // Another instance took over while this one hung: what this one holds is
  // older than what that one has written since, so nothing of it is saved.
  instance.onReplaced([] {
    qCWarning(lcRunner) << "standing down for the instance that took over: quitting without saving";
    std::fflush(stderr);
    std::_Exit(0);
  });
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
  // The arguments as the app gets them, Qt's own taken out.
  setUpFacilities(loaded, QCoreApplication::arguments().mid(1), instance);
  return loaded.entry(argc, argv);
}
