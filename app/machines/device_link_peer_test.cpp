// The bridge against a server side written with python3-websockets: every
// frame of the link checked from the outside, the bridge's clock driven
// between the steps.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "machines/device_bridge.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace machines {
namespace {

using namespace std::chrono_literals;

class DeviceLinkPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/home/work"));
    QFile f(dir.path() + "/home/work/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, [this] { out += peer.readAllStandardOutput(); });
  }
  void TearDown() override {
    if (bridge) vtest::runTask(bridge->stop());
    if (peer.state() != QProcess::NotRunning) {
      peer.kill();
      peer.waitForFinished();
    }
  }
  // Starts the peer and a bridge that points at it.
  void start(const QStringList& mode) {
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(VELMORA_PEERS_DIR "/device_link_peer.py"), QStringLiteral("tok-1")} + mode);
    ASSERT_TRUE(peer.waitForStarted());
    ASSERT_TRUE(vtest::spinUntil([&] { return out.contains('\n') || peer.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(out.startsWith("port ")) << out.toStdString();
    const QByteArray port = out.mid(5, out.indexOf('\n') - 5);
    DeviceBridge::Options o;
    o.prefs = &prefs;
    o.secrets = secrets;
    o.home = dir.path() + "/home";
    o.clock = clock;
    o.pingEvery = 25000ms;
    o.call = [](QString, QString, std::optional<Json>) -> QCoro::Task<Json> {
      co_return Json{{"token", "tok-1"}, {"id", "dev-1"}};
    };
    bridge = std::make_unique<DeviceBridge>("http://127.0.0.1:" + QString::fromLatin1(port), "u1", o);
  }
  // Waits for the peer's next line to begin with `line`.
  ::testing::AssertionResult next(const QByteArray& line) {
    const bool got = vtest::spinUntil([&] {
      return out.indexOf('\n', at) >= 0 || peer.state() == QProcess::NotRunning;
    });
    const qsizetype end = out.indexOf('\n', at);
    if (!got || end < 0) return ::testing::AssertionFailure() << "no line after: " << out.toStdString();
    const QByteArray seen = out.mid(at, end - at);
    at = end + 1;
    if (!seen.startsWith(line)) return ::testing::AssertionFailure() << "saw \"" << seen.toStdString() << '"';
    return ::testing::AssertionSuccess();
  }
  bool pending(std::chrono::milliseconds delay) const {
    const auto p = clock->pending();
    return std::find(p.begin(), p.end(), delay) != p.end();
  }
  std::optional<QString> stored(const QString& what) {
    return vtest::runTask(secrets->read(bridge->keyBase() + "." + what));
  }

  QTemporaryDir dir;
  QProcess peer;
  QByteArray out;
  qsizetype at = 0;
  platform::MemoryPrefs prefs;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  std::unique_ptr<DeviceBridge> bridge;
};

TEST_F(DeviceLinkPeerTest, TalksPingsAndEndsAsTheServerSays) {
  start({QStringLiteral("talk")});
  at = out.indexOf('\n') + 1;
  vtest::runTask(bridge->addFolder(dir.path() + "/home/work"));
  vtest::runTask(bridge->registerDevice("box"));
  ASSERT_TRUE(next("hello work "));
  ASSERT_TRUE(next("pong"));
  ASSERT_TRUE(next("read hello"));
  ASSERT_TRUE(next("search a.txt:1"));
  ASSERT_TRUE(next("refused outside"));
  EXPECT_TRUE(bridge->connected());

  // The first socket ping is answered and the link holds; the second is not,
  // and the ping after it ends the link.
  ASSERT_TRUE(pending(25000ms));
  clock->advance(25000ms);
  ASSERT_TRUE(next("socket ping 1 answered"));
  clock->advance(25000ms);
  ASSERT_TRUE(next("socket ping 2 unanswered"));
  EXPECT_TRUE(bridge->connected());
  clock->advance(25000ms);
  ASSERT_TRUE(next("closed 1000"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->connected() && pending(1000ms); }));
  EXPECT_EQ(bridge->errorText(), DeviceBridge::offlineText());

  // A frame that is no JSON object ends the next link; no welcome came, so the wait doubles.
  clock->advance(1000ms);
  ASSERT_TRUE(next("hello again"));
  ASSERT_TRUE(next("closed after a list 1000"));
  ASSERT_TRUE(vtest::spinUntil([&] { return pending(2000ms); }));
  EXPECT_FALSE(bridge->connected());

  // 4403 after a welcome: the token goes, the id stays, nothing reconnects.
  clock->advance(2000ms);
  ASSERT_TRUE(next("revoked"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->looping(); }));
  EXPECT_FALSE(bridge->deviceToken());
  EXPECT_EQ(bridge->errorText(), DeviceBridge::revokedText());
  EXPECT_FALSE(stored("token"));
  EXPECT_EQ(stored("id"), "dev-1");
  ASSERT_TRUE(vtest::spinUntil([&] { return peer.state() == QProcess::NotRunning; }));
  EXPECT_EQ(peer.exitCode(), 0) << out.toStdString();
}

TEST_F(DeviceLinkPeerTest, RefusedUpgrades) {
  struct Case {
    int status;
    bool revoked;
  };
  for (const Case c : {Case{401, false}, Case{403, true}}) {
    SCOPED_TRACE(c.status);
    start({QStringLiteral("refuse"), QString::number(c.status)});
    at = out.indexOf('\n') + 1;
    vtest::runTask(bridge->registerDevice("box"));
    const QByteArray refused = "refused " + QByteArray::number(c.status);
    ASSERT_TRUE(next(refused + " 1"));
    if (c.revoked) {
      ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->looping(); }));
      EXPECT_FALSE(bridge->deviceToken());
      EXPECT_EQ(bridge->errorText(), DeviceBridge::revokedText());
      EXPECT_EQ(stored("id"), "dev-1");
      EXPECT_FALSE(pending(1000ms));
    } else {
      // Not a revocation: the token stays and the link tries again after 1 s.
      ASSERT_TRUE(vtest::spinUntil([&] { return pending(1000ms); }));
      EXPECT_EQ(bridge->deviceToken(), "tok-1");
      EXPECT_EQ(bridge->errorText(), DeviceBridge::offlineText());
      clock->advance(1000ms);
      ASSERT_TRUE(next(refused + " 2"));
    }
    TearDown();
    bridge.reset();
    out.clear();
    at = 0;
  }
}

}  // namespace
}  // namespace machines
