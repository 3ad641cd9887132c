// The notices loop against an independent feed server (aiohttp) that holds
// its polls and drops links half-way through an answer.

#include <gtest/gtest.h>

#include <QProcess>
#include <memory>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "app_state_peer.h"
#include "platform/notifier.h"
#include "platform/notifier_test_support.h"
#include "run_task.h"
#include "state/app_state.h"

namespace {

using namespace std::chrono_literals;

// Debian's interpreter, where python3-aiohttp installs.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kPeer = QStringLiteral(VELMORA_PEERS_DIR "/notices_peer.py");

bool aiohttpPresent() {
  QProcess p;
  p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import aiohttp")});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The peer as a process: its output lines, and commands to its input.
class Peer {
 public:
  Peer() {
    QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] {
      while (proc.canReadLine()) lines << QString::fromUtf8(proc.readLine()).trimmed();
    });
  }
  ~Peer() {
    proc.closeWriteChannel();  // it ends with its input
    if (!proc.waitForFinished(10000)) proc.kill();
    proc.waitForFinished(10000);
  }

  int start() {
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(kPython, {kPeer});
    if (!vtest::spinUntil([&] { return !lines.isEmpty(); }, 20s)) return 0;
    return lines.first().startsWith(QStringLiteral("port ")) ? lines.first().mid(5).toInt() : 0;
  }
  void send(const char* json) { proc.write(QByteArray(json) + '\n'); }
  int count(const QString& prefix) const {
    int n = 0;
    for (const auto& l : lines) n += l.startsWith(prefix);
    return n;
  }
  bool until(const QString& prefix, int n) {
    return vtest::spinUntil([&] { return count(prefix) >= n; }, 20s);
  }

  QProcess proc;
  QStringList lines;
};

QStringList titles(const RecordingNotify& n) {
  QStringList out;
  for (const auto& s : n.shown) out << s.title;
  return out;
}

TEST(NoticesPeer, LoopHandlesEachNoticeOnceAcrossHeldPollsAndDroppedLinks) {
  if (!aiohttpPresent()) GTEST_SKIP() << "python3-aiohttp is not installed";
  Peer peer;
  const int port = peer.start();
  ASSERT_GT(port, 0);

  auto notifier = std::make_unique<RecordingNotify>();
  auto api = std::make_shared<Api>(QStringLiteral("http://127.0.0.1:%1").arg(port), platform::Secrets::inMemory());
  vtest::runTask(api->deviceProof->ensureLoaded());
  api->signedIn(QStringLiteral("peer-token"));

  {
    AppState state(api);
    notifier->watch(*state.notifier);
    state.me = Json{{"id", "anna"}};
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    AppStatePeer::clock(state) = [at] { return at; };
    std::vector<long> pauses;  // seconds; each pause ends at once
    AppStatePeer::noticePauseHook(state) = [&pauses](std::chrono::milliseconds d,
                                                     std::function<void()> end) {
      pauses.push_back(long(d.count() / 1000));
      end();
    };
    const QString got = QStringLiteral("got ");
    const QString held = QStringLiteral("held ");

    state.startNotices();
    ASSERT_TRUE(peer.until(held, 1));
    EXPECT_EQ(peer.lines.count(QStringLiteral("got /v1/notices")), 1);
    EXPECT_EQ(peer.count(got), 2);

    peer.send(R"({"add": {"title": "A"}})");
    ASSERT_TRUE(peer.until(held, 2));
    EXPECT_EQ(titles(*notifier), QStringList{"A"});
    EXPECT_EQ(peer.count(got), 3);

    // The answer that brings B breaks off half-way; the loop backs off and
    // asks again from the same place.
    peer.send(R"({"cut": 1})");
    peer.send(R"({"add": {"title": "B"}})");
    ASSERT_TRUE(peer.until(QStringLiteral("cut"), 1));
    ASSERT_TRUE(peer.until(held, 3));
    EXPECT_EQ(titles(*notifier), (QStringList{"A", "B"}));
    EXPECT_LE(peer.count(got), 6);

    peer.send(R"({"add": {"title": "C"}})");
    peer.send(R"({"add": {"title": "D", "kind": "card"}})");
    ASSERT_TRUE(vtest::spinUntil([&] { return notifier->shown.size() == 4 && peer.count(held) >= 4; }, 20s));
    EXPECT_EQ(titles(*notifier), (QStringList{"A", "B", "C", "D"}));
    EXPECT_LE(peer.count(got), 9);
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 5L), 1);
    EXPECT_EQ(std::count_if(pauses.begin(), pauses.end(), [](long p) { return p != 1 && p != 5; }), 0);
    EXPECT_EQ(AppStatePeer::lastNoticeSeq(state), 4);

    // Stopped, the loop sends nothing more once its held poll is answered.
    state.stopNotices();
    const int before = peer.count(got);
    peer.send(R"({"release": true})");
    ASSERT_TRUE(vtest::spinUntil([&] { return api.use_count() == 2; }, 20s));  // the pass let go
    vtest::spin(50ms);
    EXPECT_EQ(peer.count(got), before);
    EXPECT_EQ(notifier->shown.size(), 4);
  }

  notifier.reset();
}

}  // namespace
