#include "platform/process_windows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include "platform/window_frames.h"
#include "run_task.h"

namespace {

using platform::ProcessWindows;
namespace frames = platform::frames;

const QString kChild = QStringLiteral(VELMORA_BIN_DIR "/window_child");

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
  // Runs but never links: its id is free to claim.
  const QString mute = create(Json{{"mute", true}});
  ASSERT_TRUE(waitLinked(a));
  ASSERT_TRUE(waitLinked(b));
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
