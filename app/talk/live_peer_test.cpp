// The live controller against a live socket played by python3-websockets.

#include <QProcess>
#include <gtest/gtest.h>

#include "api/terminal_socket.h"
#include "platform/async.h"
#include "talk/live_controller.h"
#include "talk/talk_page.h"
#include "run_task.h"

namespace talk {
namespace {

class Player final : public LivePlayer {
 public:
  explicit Player(std::vector<QByteArray>& fed) : _fed(fed) {}
  QCoro::Task<> start() override { co_return; }
  void feed(QByteArray bytes) override { _fed.push_back(bytes); }
  QCoro::Task<> clear() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  void dispose() override {}

 private:
  std::vector<QByteArray>& _fed;
};

class Mic final : public LiveMic {
 public:
  QCoro::Task<bool> start(int) override { co_return true; }
  QCoro::Task<> stop() override { co_return; }
  void say(const QByteArray& pcm) { Q_EMIT chunk(pcm); }
};

TEST(LivePeer, TalksWithAWebsocketsServer) {
  QProcess peer;
  QByteArray out;
  QObject::connect(&peer, &QProcess::readyReadStandardOutput, [&] { out += peer.readAllStandardOutput(); });
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(VELMORA_PEERS_DIR "/live_peer.py"), QStringLiteral("t/1 +x")});
  ASSERT_TRUE(peer.waitForStarted());
  ASSERT_TRUE(vtest::spinUntil([&] { return out.contains('\n') || peer.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(out.startsWith("port ")) << out.toStdString();
  const QString server = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(out.mid(5, out.indexOf('\n') - 5));

  std::vector<QByteArray> fed;
  Mic* mic = nullptr;
  LiveDeviceMakers devices;
  devices.player = [&] { return std::make_unique<Player>(fed); };
  devices.mic = [&] {
    auto m = std::make_unique<Mic>();
    mic = m.get();
    return m;
  };
  devices.video = [] { return std::make_unique<IoLiveVideoSource>(); };
  auto c = std::make_unique<LiveController>(
      []() -> QCoro::Task<QString> { co_return QStringLiteral("t/1 +x"); },
      [server](QString ticket, int rate) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
        auto connecting =
            connectTerminalSocket(liveSocketAddress(server, ticket, QStringLiteral("ru"), rate).toUtf8(), net::HttpHeaders());
        co_return co_await std::move(connecting);
      },
      devices);
  platform::quietly(c->start());
  ASSERT_TRUE(vtest::spinUntil([&] { return c->said() == QStringLiteral("Привет!") || c->finished(); }));
  ASSERT_TRUE(vtest::spinUntil([&] { return fed.size() >= 2 || c->finished(); }));
  EXPECT_EQ(c->provider(), QStringLiteral("openai"));
  EXPECT_EQ(c->phase(), LivePhase::speaking);
  ASSERT_EQ(fed.size(), 2u);
  EXPECT_EQ(fed[0], QByteArray("\x01\x02", 2));
  EXPECT_EQ(fed[1], QByteArray("\x03\x04", 2));
  ASSERT_NE(mic, nullptr);
  mic->say(QByteArray(960, '\x10'));
  ASSERT_TRUE(vtest::spinUntil([&] { return out.contains("mic 960"); })) << out.toStdString();
  vtest::runTask(c->close());
  EXPECT_EQ(c->phase(), LivePhase::ended);
  ASSERT_TRUE(vtest::spinUntil([&] { return out.contains("stop"); })) << out.toStdString();
  c->dispose();
  c.reset();
  ASSERT_TRUE(peer.waitForFinished(30000));
  EXPECT_FALSE(out.contains("FAIL")) << out.toStdString();
  EXPECT_TRUE(out.contains("caps")) << out.toStdString();
}

}  // namespace
}  // namespace talk
