// Live talk against the local server: its status, a one-time ticket, its
// scripted live socket, and a second talk that takes over the first.

#include <gtest/gtest.h>

#include "api/api_test_fixture.h"
#include "api/assistant_api.h"
#include "api/terminal_socket.h"
#include "fake_live.h"
#include "fake_turns.h"
#include "platform/async.h"
#include "talk/live_controller.h"
#include "talk/talk_page.h"

namespace talk {
namespace {

class Player final : public LivePlayer {
 public:
  QCoro::Task<> start() override { co_return; }
  void feed(QByteArray) override {}
  QCoro::Task<> clear() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  void dispose() override {}
};

class Mic final : public LiveMic {
 public:
  QCoro::Task<bool> start(int) override { co_return true; }
  QCoro::Task<> stop() override { co_return; }
};

class LiveServerTest : public ::testing::Test {
 protected:
  ~LiveServerTest() override { server.stop(); }
  void SetUp() override {
    auth = vtest::authWithAnna(server);
    turns = std::make_unique<vtest::FakeTurns>(*auth);
    live = std::make_unique<vtest::FakeLive>(*auth, *turns, [this] { return settings; });
    api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), platform::Secrets::inMemory());
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth->mintSession("anna", api->deviceProof->publicKey().toStdString());
    vtest::runTask(ApiPeer::_saveRefresh(*api, QString::fromStdString(tokens.refresh)));
    api->signedIn(QString::fromStdString(tokens.access));
  }
  void TearDown() override {
    live.reset();
    api.reset();
  }
  std::unique_ptr<LiveController> controller() {
    LiveDeviceMakers devices;
    devices.player = [] { return std::make_unique<Player>(); };
    devices.mic = [] { return std::make_unique<Mic>(); };
    devices.video = [] { return std::make_unique<IoLiveVideoSource>(); };
    std::shared_ptr<Api> a = api;
    return std::make_unique<LiveController>(
        [a]() -> QCoro::Task<QString> {
          AssistantApi client(a);
          co_return co_await client.liveTicket();
        },
        [a](QString ticket, int rate) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
          auto connecting = connectTerminalSocket(liveSocketAddress(a->server, ticket, QStringLiteral("ru"), rate).toUtf8(),
                                                  net::HttpHeaders());
          co_return co_await std::move(connecting);
        },
        devices);
  }

  vtest::FakeServer server{vtest::ServerOptions{.webSockets = true}};
  std::unique_ptr<vtest::FakeAuth> auth;
  std::unique_ptr<vtest::FakeTurns> turns;
  std::unique_ptr<vtest::FakeLive> live;
  std::shared_ptr<Api> api;
  nlohmann::ordered_json settings{{"live_voice", true}, {"live_provider", "openai"}};
};

TEST_F(LiveServerTest, StatusTicketSocketAndASecondTalkTakingOver) {
  AssistantApi client(api);
  const auto status = vtest::runTask(client.live());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->available);
  EXPECT_EQ(status->provider, QStringLiteral("openai"));

  auto first = controller();
  platform::quietly(first->start());
  ASSERT_TRUE(vtest::spinUntil([&] { return first->phase() == LivePhase::listening || first->finished(); }));
  EXPECT_EQ(first->provider(), QStringLiteral("openai"));

  auto second = controller();
  platform::quietly(second->start());
  ASSERT_TRUE(vtest::spinUntil([&] { return first->finished() && second->ready(); }));
  EXPECT_EQ(first->phase(), LivePhase::ended);
  EXPECT_EQ(first->endReason(), QStringLiteral("replaced"));
  EXPECT_EQ(second->phase(), LivePhase::listening);
  vtest::runTask(second->close());
  first->dispose();
  second->dispose();
}

TEST_F(LiveServerTest, ATicketServesOnceAndAStatusWantsConsentFirst) {
  settings = {{"live_voice", false}};
  AssistantApi client(api);
  const auto status = vtest::runTask(client.live());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->available);
  EXPECT_EQ(status->reason, QStringLiteral("consent"));

  const QString ticket = vtest::runTask(client.liveTicket());
  const QByteArray url = liveSocketAddress(api->server, ticket, QStringLiteral("ru"), 24000).toUtf8();
  auto socket = vtest::runTask(connectTerminalSocket(url, {}));
  vtest::runTask(socket->close());
  int refused = 0;
  try {
    vtest::runTask(connectTerminalSocket(url, {}));
  } catch (const ApiError& e) {
    refused = e.status;
  }
  EXPECT_EQ(refused, 403);
}

}  // namespace
}  // namespace talk
