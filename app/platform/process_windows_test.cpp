#include "platform/process_windows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include "platform/window_frames.h"
#include "kept_env.h"
#include "run_task.h"

namespace {

using platform::ProcessWindows;
namespace frames = platform::frames;

const QString kChild = QStringLiteral(VELMORA_BIN_DIR "/window_child");
const QString kHost = QStringLiteral(VELMORA_BIN_DIR "/window_host");

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Seen {
  QString window;
  QString method;
  Json argument;
};

class ProcessWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows = ProcessWindows::forMain(kChild);
    windows->serveMain([this](QString window, QString method, Json argument) -> QCoro::Task<Json> {
      seen.push_back({window, method, argument});
      if (method == QLatin1String("refuse")) throw platform::PlatformError("denied", "нельзя");
      if (method == QLatin1String("unknown")) throw platform::NotImplemented(method);
      co_return Json{{"seen", method.toStdString()}, {"from", window.toStdString()}};
    });
  }

  QString create(const Json& argument = Json::object()) {
    return vtest::runTask(windows->create(QString::fromStdString(argument.dump())));
  }
  Json call(const QString& id, const QString& method, const Json& argument = nullptr) {
    return vtest::runTask(windows->callWindow(id, method, argument));
  }
  bool waitLinked(const QString& id) {
    return vtest::spinUntil([&] { return windows->linked(id); });
  }

  std::unique_ptr<ProcessWindows> windows;
  std::vector<Seen> seen;
};

TEST_F(ProcessWindowsTest, ChildProvesItselfAndCallsGoBothWays) {
  QSignalSpy changed(windows.get(), &platform::WindowFacility::windowsChanged);
  const Json argument{{"kavri", "chat"}, {"call", Json{{"method", "access"}, {"argument", Json{{"stale", nullptr}}}}}};
  const QString a = create(argument);
  EXPECT_GE(changed.count(), 1);
  // Called before the link is proven: it waits for it.
  EXPECT_EQ(call(a, "echo", Json{{"x", Json::array({1, "два"})}}), (Json{{"x", Json::array({1, "два"})}}));
  EXPECT_TRUE(windows->linked(a));

  // The child's own call at its start reached the handler with its proven id.
  ASSERT_TRUE(vtest::spinUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].window, a);
  EXPECT_EQ(seen[0].method, "access");
  EXPECT_EQ(seen[0].argument, (Json{{"stale", nullptr}}));

  // main → child → main and back, with the handler's errors kept.
  EXPECT_EQ(call(a, "callMain", Json{{"method", "pref"}}), (Json{{"seen", "pref"}, {"from", a.toStdString()}}));
  try {
    call(a, "callMain", Json{{"method", "refuse"}});
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& e) {
    EXPECT_EQ(e.code, "denied");
    EXPECT_STREQ(e.what(), "нельзя");
  }
  EXPECT_THROW(call(a, "callMain", Json{{"method", "unknown"}}), platform::NotImplemented);
  EXPECT_THROW(call(a, "nothing"), platform::NotImplemented);
  EXPECT_THROW(call("77", "echo"), platform::PlatformError);

  // Lists from either side; "show" reaches the child's window.
  const QString b = create();
  const auto mainSees = vtest::runTask(windows->others());
  EXPECT_EQ(mainSees.size(), 2u);
  EXPECT_EQ(mainSees.at(a), QString::fromStdString(argument.dump()));
  EXPECT_EQ(call(b, "others"), (Json{{"0", ""}, {a.toStdString(), argument.dump()}}));
  EXPECT_EQ(call(b, "visible"), Json(false));
  vtest::runTask(windows->show(b));
  EXPECT_EQ(call(b, "visible"), Json(true));
}

TEST_F(ProcessWindowsTest, CloseEndsTheProcessAndTheWindowLeavesTheList) {
  const QString id = create();
  ASSERT_TRUE(waitLinked(id));
  QSignalSpy changed(windows.get(), &platform::WindowFacility::windowsChanged);
  EXPECT_EQ(call(id, "close"), Json());
  ASSERT_TRUE(vtest::spinUntil([&] { return vtest::runTask(windows->others()).count(id) == 0; }));
  EXPECT_GE(changed.count(), 1);
  EXPECT_THROW(call(id, "echo"), platform::PlatformError);
}

TEST_F(ProcessWindowsTest, WindowThatCannotStartThrows) {
  windows = ProcessWindows::forMain(QStringLiteral("/nonexistent/window_child"));
  EXPECT_THROW(create(), platform::PlatformError);
  EXPECT_TRUE(vtest::runTask(windows->others()).empty());
}

TEST_F(ProcessWindowsTest, UnprovenLinksAreCutWithoutAnAnswer) {
  const QString a = create();
  const QString b = create();
  // Runs but never links: its id is free to claim. It tells what it was handed.
  QTemporaryDir dir;
  const QString leakPath = dir.filePath("leak");
  const QString mute = create(Json{{"mute", true}, {"leak", leakPath.toStdString()}});
  ASSERT_TRUE(waitLinked(a));
  ASSERT_TRUE(waitLinked(b));
  ASSERT_TRUE(vtest::spinUntil([&] { return QFile::exists(leakPath); }));
  const Json leaked = jsonParseOrDiscarded(readAll(leakPath));
  const QString muteSecret = jsonString(leaked, "secret").value_or(QString());
  const qint64 mutePid = jsonInteger(leaked, "pid").value_or(0);
  ASSERT_EQ(muteSecret.size(), 64);

  // Another process of this user reading the child's environment finds no secret.
  const QByteArray environ = readAll(QStringLiteral("/proc/%1/environ").arg(mutePid));
  ASSERT_FALSE(environ.isEmpty());
  EXPECT_FALSE(environ.contains(muteSecret.toLatin1()));
  EXPECT_FALSE(environ.contains("SECRET"));
  windows->setProofTimeout(std::chrono::milliseconds(50));

  auto frame = [](const Json& j) { return frames::encode(j); };
  QByteArray huge(4, Qt::Uninitialized);
  qToBigEndian<quint32>(0xFFFFFFF0u, huge.data());
  Json longHello = frames::hello(mute, "00");
  longHello["pad"] = std::string(frames::kMaxHello, 'x');
  const QByteArray request = frame(frames::call(1, "main", "access", nullptr));
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"silent", {}},
      {"a call first", request},
      {"wrong secret", frame(frames::hello(mute, QString(64, u'0'))) + request},
      // This test is not the process started for that window.
      {"its secret from another process", frame(frames::hello(mute, muteSecret)) + request},
      {"a short secret", frame(frames::hello(mute, "0")) + request},
      {"unknown window", frame(frames::hello("99", QString(64, u'0'))) + request},
      {"the main window's id", frame(frames::hello("0", QString(64, u'0'))) + request},
      {"not JSON", QByteArray("\0\0\0\x05hello", 9) + request},
      {"length near 2^32", huge + request},
      {"hello over its cap", frame(longHello)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLocalSocket socket;
    socket.connectToServer(windows->socketPath());
    ASSERT_TRUE(socket.waitForConnected(30000));
    if (!c.bytes.isEmpty()) socket.write(c.bytes);
    ASSERT_TRUE(vtest::spinUntil(
        [&] { return socket.state() == QLocalSocket::UnconnectedState || socket.bytesAvailable() > 0; }));
    EXPECT_TRUE(socket.readAll().isEmpty());
    EXPECT_EQ(socket.state(), QLocalSocket::UnconnectedState);
  }

  // A proven child claiming another window, or a second link for its own.
  EXPECT_EQ(call(a, "rogue", Json{{"window", b.toStdString()}}), Json("cut"));
  EXPECT_EQ(call(a, "rogue", Json{{"window", a.toStdString()}}), Json("cut"));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(call(a, "echo", 1), Json(1));
  EXPECT_EQ(call(b, "echo", 2), Json(2));
  EXPECT_FALSE(windows->linked(mute));
}

TEST_F(ProcessWindowsTest, ChildQuitsWhenTheMainWindowGoes) {
  QTemporaryDir dir;
  const QString marker = dir.filePath("lost");
  const QString id = create(Json{{"marker", marker.toStdString()}});
  ASSERT_TRUE(waitLinked(id));
  // Waits for its children to end by themselves before killing them.
  windows.reset();
  QFile f(marker);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "lost");
}

// A main window process (window_host) whose sockets live in a folder of the test.
class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    keptRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  void TearDown() override {
    for (auto& host : hosts) {
      host->kill();
      host->waitForFinished();
    }
    if (keptRuntime.isNull())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", keptRuntime);
  }

  // Starts a host; its socket's path.
  QString start(QProcess& host, const QString& prefs) {
    host.setProgram(kHost);
    host.setArguments({prefs});
    host.start();
    if (!host.waitForStarted()) return {};
    if (!vtest::spinUntil([&] { return host.canReadLine() || host.state() == QProcess::NotRunning; })) return {};
    return QString::fromUtf8(host.readLine()).trimmed();
  }
  QProcess& newHost() { return *hosts.emplace_back(std::make_unique<QProcess>()); }

  QTemporaryDir runtime;
  QTemporaryDir files;
  QByteArray keptRuntime;
  std::vector<std::unique_ptr<QProcess>> hosts;
};

TEST_F(WindowHostTest, QuitSignalsCloseTheLinkAndFinishQueuedWrites) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    QProcess& host = newHost();
    const QString prefs = files.filePath(QStringLiteral("prefs-%1.json").arg(signal));
    const QString socket = start(host, prefs);
    ASSERT_TRUE(socket.startsWith(runtime.path())) << socket.toStdString();
    ASSERT_TRUE(QFile::exists(socket));

    ASSERT_EQ(::kill(pid_t(host.processId()), signal), 0);
    ASSERT_TRUE(vtest::spinUntil([&] { return !QFile::exists(socket); })) << "the socket goes with the link";
    EXPECT_EQ(host.state(), QProcess::Running) << "it waits for its queued write";
    EXPECT_FALSE(readAll(prefs).contains("queued.example"));

    host.write("\n");  // the disk worker goes on
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(jsonString(jsonParseOrDiscarded(readAll(prefs)), "kavri.server"), "https://queued.example");
  }
}

TEST_F(WindowHostTest, TheSocketOfAKilledMainWindowIsRemovedAtTheNextStart) {
  QProcess& killed = newHost();
  const QString stale = start(killed, files.filePath("killed.json"));
  ASSERT_FALSE(stale.isEmpty());
  QProcess& alive = newHost();
  const QString live = start(alive, files.filePath("alive.json"));
  ASSERT_FALSE(live.isEmpty());
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished());
  ASSERT_TRUE(QFile::exists(stale)) << "kill -9 leaves it behind";
  // Not a socket, or not a main window's name: none of the cleaner's business.
  const QString note = QFileInfo(stale).path() + QStringLiteral("/main-1-note");
  QFile(note).open(QIODevice::WriteOnly);

  auto main = ProcessWindows::forMain(kChild);
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_TRUE(QFile::exists(live)) << "a running main window keeps its socket";
  EXPECT_TRUE(QFile::exists(note));
  const QString own = main->socketPath();
  EXPECT_TRUE(QFile::exists(own));
  main.reset();
  EXPECT_FALSE(QFile::exists(own)) << "a main window that ends in order takes its socket along";
}

// Another user's folder, or a link of theirs, where the sockets go: they go
// to the user's own cache instead; with that unusable too, the main window
// goes without chat windows of their own, and nothing breaks.
TEST_F(WindowHostTest, AFolderTakenInTheSocketsPlaceSendsThemToTheUsersCache) {
  const vtest::KeptEnv temp("TMPDIR", files.path().toLocal8Bit());
  const QString own = files.filePath(QStringLiteral("velmora-%1").arg(::getuid()));
  ASSERT_TRUE(QFile::link(runtime.path(), runtime.path() + QStringLiteral("/velmora")));
  ASSERT_TRUE(QDir().mkpath(files.filePath("elsewhere")));
  ASSERT_TRUE(QFile::link(files.filePath("elsewhere"), own));
  const QString cache = files.filePath("cache");
  const vtest::KeptEnv cacheHome("XDG_CACHE_HOME", cache.toLocal8Bit());
  {
    auto main = ProcessWindows::forMain(kChild);
    EXPECT_TRUE(main->socketPath().startsWith(cache + QStringLiteral("/velmora/run-"))) << main->socketPath().toStdString();
  }
  EXPECT_TRUE(QFileInfo(own).isSymLink()) << "the link is left as it was";
  // A file where the cache should be: no folder for the sockets at all.
  QFile(files.filePath("cache-file")).open(QIODevice::WriteOnly);
  cacheHome.set(files.filePath("cache-file").toLocal8Bit());
  EXPECT_THROW(ProcessWindows::forMain(kChild), platform::PlatformError);
}

TEST(PrivateFolderTest, OnlyAFolderOfThisUserClosedToOthers) {
  QTemporaryDir root;
  const QString fresh = root.filePath("fresh");
  ASSERT_EQ(platform::privateFolder(fresh), fresh);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::privateFolder(fresh), fresh);

  const QString open = root.filePath("open");
  ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0700), 0);
  ::chmod(QFile::encodeName(open).constData(), 0755);
  EXPECT_FALSE(platform::privateFolder(open));

  const QString link = root.filePath("link");
  ASSERT_TRUE(QFile::link(fresh, link));
  EXPECT_FALSE(platform::privateFolder(link));

  const QString file = root.filePath("file");
  QFile(file).open(QIODevice::WriteOnly);
  EXPECT_FALSE(platform::privateFolder(file));
  EXPECT_FALSE(platform::privateFolder(root.filePath("missing/below")));
}

}  // namespace
