// The runner's "kavri/background" and "kavri/window": the autostart entry as
// GLib and desktop-file-validate read it, hiding to the tray and back, and a
// child window's title and close.

#include "background_channel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include "platform/method_channel.h"
#include "run_task.h"
#include "window_channel.h"

namespace {

using vtest::runTask;

QString q(const char* s) { return QString::fromUtf8(s); }

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class BackgroundChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    delete mode;
    window.reset();
  }
  void install(BackgroundOptions options) {
    if (options.autostartDir.isEmpty()) options.autostartDir = dir.path() + q("/autostart");
    mode = installBackgroundChannel(channels, std::move(options));
  }
  Json configure(Json argument) {
    return runTask(channels.call(q("kavri/background"), q("configure"), std::move(argument)));
  }
  QString entry() const { return mode->entryPath(); }
  // Closes the window as the window system does when the user closes it
  // (QWindow::close() would be the program's close).
  bool userCloses() {
    return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle());
  }

  QTemporaryDir dir;
  platform::MethodChannels channels;
  QPointer<BackgroundMode> mode;
  std::unique_ptr<QMainWindow> window;
};

// desktop-file-validate's verdict on the entry: empty when it is clean.
QString validated(const QString& path) {
  QProcess validate;
  validate.setProcessChannelMode(QProcess::MergedChannels);
  validate.start(q("desktop-file-validate"), {path});
  if (!validate.waitForFinished(30000)) return q("desktop-file-validate did not finish");
  const QString said = QString::fromUtf8(validate.readAll()).trimmed();
  return validate.exitCode() == 0 ? said : q("exit %1: ").arg(validate.exitCode()) + said;
}

TEST_F(BackgroundChannelTest, AutostartEntryRunsTheProgramAsWritten) {
  // A folder name that needs every kind of escape.
  const QString weird = dir.path() + q("/Vel mora \"q\" $HOME `x` back\\slash it's");
  ASSERT_TRUE(QDir().mkpath(weird));
  const QString program = weird + q("/Velmora run");
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$VELMORA_EXEC_OUT.tmp\"\n"
        "mv \"$VELMORA_EXEC_OUT.tmp\" \"$VELMORA_EXEC_OUT\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  install({.program = program});
  EXPECT_EQ(configure({{"background", false}, {"autostart", true}}), (Json{{"autostart", true}}));
  const QString text = readAll(entry());
  EXPECT_TRUE(text.startsWith(q("[Desktop Entry]\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(q("\nName=Velmora\n")));
  EXPECT_TRUE(text.contains(q("\nType=Application\n")));
  EXPECT_TRUE(text.contains(q("\nX-GNOME-Autostart-enabled=true\n")));
  EXPECT_EQ(validated(entry()), QString()) << text.toStdString();
  EXPECT_EQ(QDir(dir.path() + q("/autostart")).entryList(QDir::Files),
            QStringList{q("velmora.desktop")});

  // GLib's own reading of Exec starts the program with "--background".
  if (QStandardPaths::findExecutable(q("gio")).isEmpty())
    GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
  const QString out = dir.path() + q("/exec.out");
  QProcess launch;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(q("VELMORA_EXEC_OUT"), out);
  launch.setProcessEnvironment(env);
  launch.start(q("gio"), {q("launch"), entry()});
  ASSERT_TRUE(launch.waitForFinished(30000));
  ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 30000);
  EXPECT_EQ(readAll(out), program + q("\n--background\n"));
}

TEST_F(BackgroundChannelTest, PercentInTheProgramPathIsDoubled) {
  // GLib refuses to load an entry whose program path holds "%%", so only the
  // validator and the text speak here.
  const QString program = dir.path() + q("/100% sure/$x/Velmora");
  install({.program = program, .trayAvailable = [] { return false; }});
  EXPECT_EQ(configure({{"autostart", true}}), (Json{{"autostart", true}}));
  const QString text = readAll(entry());
  EXPECT_TRUE(
      text.contains(q("Exec=\"") + dir.path() + q("/100%% sure/\\\\$x/Velmora\" --background\n")))
      << text.toStdString();
  EXPECT_EQ(validated(entry()), QString()) << text.toStdString();
}

TEST_F(BackgroundChannelTest, AutostartOffRemovesTheEntryAndMissingCountsAsRemoved) {
  install({.program = q("/opt/velmora/Velmora"), .trayAvailable = [] { return false; }});
  EXPECT_EQ(configure(nullptr), (Json{{"autostart", true}}));  // absent: both on
  EXPECT_TRUE(QFile::exists(entry()));
  EXPECT_EQ(configure({{"autostart", false}}), (Json{{"autostart", true}}));
  EXPECT_FALSE(QFile::exists(entry()));
  EXPECT_EQ(configure({{"autostart", false}}), (Json{{"autostart", true}}));
  // Not a boolean: on.
  EXPECT_EQ(configure({{"autostart", "no"}, {"background", 0}}), (Json{{"autostart", true}}));
  EXPECT_TRUE(QFile::exists(entry()));
}

TEST_F(BackgroundChannelTest, AutostartFailuresAnswerFalse) {
  // A file where the folder should be: nothing can be written under it.
  const QString blocker = dir.path() + q("/blocker");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  install({.autostartDir = blocker + q("/autostart"), .trayAvailable = [] { return false; }});
  EXPECT_EQ(configure({{"autostart", true}}), (Json{{"autostart", false}}));
  delete mode;

  // An entry that cannot be removed (a folder with something in it).
  install({.trayAvailable = [] { return false; }});
  ASSERT_TRUE(QDir().mkpath(entry() + q("/inside")));
  EXPECT_EQ(configure({{"autostart", false}}), (Json{{"autostart", false}}));
  EXPECT_EQ(configure({{"autostart", true}}), (Json{{"autostart", false}}));
}

TEST_F(BackgroundChannelTest, ClosingHidesToTheTrayWhileBackgroundIsOn) {
  bool tray = true;
  install({.trayAvailable = [&] { return tray; }});
  window = std::make_unique<QMainWindow>();
  window->show();
  configure({{"background", true}, {"autostart", false}});
  EXPECT_TRUE(mode->trayShown());
  EXPECT_FALSE(userCloses());
  EXPECT_FALSE(window->isVisible());

  EXPECT_EQ(runTask(channels.call(q("kavri/background"), q("show"))), nullptr);
  EXPECT_TRUE(window->isVisible());
  userCloses();
  EXPECT_FALSE(window->isVisible());
  // Off: no icon, and the hidden window comes back.
  configure({{"background", false}, {"autostart", false}});
  EXPECT_FALSE(mode->trayShown());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(userCloses());

  // No tray host: nothing would bring a hidden (or, without a task bar, a
  // minimised) window back, so closing closes.
  window->show();
  tray = false;
  configure({{"background", true}, {"autostart", false}});
  EXPECT_FALSE(mode->trayShown());
  EXPECT_TRUE(userCloses());
  EXPECT_FALSE(window->isVisible());
  // A tray host appears: the icon is added, and closing hides again.
  window->show();
  tray = true;
  mode->recheckTray();
  EXPECT_TRUE(mode->trayShown());
  EXPECT_FALSE(userCloses());
  EXPECT_FALSE(window->isVisible());
  // The host goes again: the icon would show nowhere, so closing closes.
  mode->showMain();
  tray = false;
  EXPECT_TRUE(userCloses());
  EXPECT_FALSE(window->isVisible());

  EXPECT_THROW(runTask(channels.call(q("kavri/background"), q("liveClear"))),
               platform::NotImplemented);
}

// A quit, a signal's closeAllWindows or the program's own close() is not the
// user's close: the window closes, tray or none.
TEST_F(BackgroundChannelTest, AQuitStillClosesTheWindowWhileBackgroundIsOn) {
  for (const bool tray : {true, false}) {
    install({.trayAvailable = [tray] { return tray; }});
    window = std::make_unique<QMainWindow>();
    window->show();
    configure({{"background", true}, {"autostart", false}});
    EXPECT_TRUE(window->close()) << tray;
    window->show();
    // The quit asks the windows to close; a refusal leaves exec() to the exit(7) after it.
    QTimer refused;
    refused.setSingleShot(true);
    QObject::connect(&refused, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    QTimer::singleShot(0, qApp, [&refused] {
      QCoreApplication::quit();
      refused.start(0);
    });
    EXPECT_EQ(qApp->exec(), 0) << tray;
    EXPECT_FALSE(window->isVisible()) << tray;
    delete mode;
  }
}

TEST_F(BackgroundChannelTest, ABackgroundStartHasTheTrayIconAtOnce) {
  install({.trayAvailable = [] { return true; }, .startHidden = true});
  EXPECT_TRUE(mode->background());
  EXPECT_TRUE(mode->trayShown());
  EXPECT_TRUE(mode->startsHidden());
  // Without a tray host the icon waits for one, and the window starts shown:
  // nothing else would bring a hidden one back.
  delete mode;
  bool tray = false;
  install({.trayAvailable = [&] { return tray; }, .startHidden = true, .trayRecheckMs = 1});
  EXPECT_FALSE(mode->trayShown());
  EXPECT_FALSE(mode->startsHidden());
  tray = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return mode->trayShown(); }, 20000));
  // An ordinary start never starts hidden.
  delete mode;
  install({.trayAvailable = [] { return true; }});
  EXPECT_FALSE(mode->startsHidden());
}

TEST(WindowChannel, AChildWindowIsSizedAndPlacedWhenItFirstShows) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  QRect frames[2];
  for (int number : {1, 2}) {
    dressChildWindow(number);
    QMainWindow window;
    window.show();
    frames[number - 1] = window.geometry();
    EXPECT_EQ(window.windowTitle(), q("Velmora"));
    EXPECT_EQ(window.width(), std::min(760, room.width()));
    EXPECT_EQ(window.height(), std::min(840, room.height()));
    EXPECT_TRUE(room.contains(window.geometry())) << "on the screen";
  }
  EXPECT_NE(frames[0], frames[1]) << "the second window does not cover the first";
}

TEST(WindowChannel, TitlesAndThenClosesTheWindow) {
  platform::MethodChannels channels;
  installWindowChannel(channels);
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(q("Velmora"));
  window->show();
  const auto call = [&](const char* method, Json arg) {
    return runTask(channels.call(q("kavri/window"), q(method), std::move(arg)));
  };
  EXPECT_EQ(call("title", "Заметки — Velmora"), nullptr);
  EXPECT_EQ(window->windowTitle(), q("Заметки — Velmora"));
  EXPECT_EQ(call("title", 42), nullptr);
  EXPECT_EQ(call("title", {{"title", "x"}}), nullptr);
  EXPECT_EQ(window->windowTitle(), q("Заметки — Velmora"));
  EXPECT_THROW(call("resize", nullptr), platform::NotImplemented);

  // The answer comes before the window goes.
  EXPECT_EQ(call("close", nullptr), nullptr);
  EXPECT_TRUE(window->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
}

}  // namespace
