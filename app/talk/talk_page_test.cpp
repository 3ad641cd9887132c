#include "talk/talk_page.h"
#include "talk/live_sheet.h"

#include <gtest/gtest.h>

#include "api/terminal_socket.h"
#include "platform/async.h"
#include "platform/prefs.h"
#include "state/app_state_test_fixture.h"

namespace talk {
namespace {

using std::chrono::milliseconds;

class Socket final : public TerminalSocket {
 public:
  void addBinary(const QByteArray&) override {}
  void addText(const QString&) override {}
  QCoro::Task<> close() override { co_return; }
  std::optional<int> closeCode() const override { return code; }
  bool ended() const override { return _ended; }
  void text(const char* json) { Q_EMIT textFrame(QString::fromUtf8(json)); }
  void closeWith(std::optional<int> c) {
    code = c;
    _ended = true;
    Q_EMIT done({});
  }
  std::optional<int> code;

 private:
  bool _ended = false;
};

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

class Refused final : public Voice {
 public:
  QCoro::Task<bool> start() override { co_return false; }
  QCoro::Task<std::optional<QByteArray>> stop() override { co_return std::nullopt; }
  QCoro::Task<> cancel() override { co_return; }
  void dispose() override {}
};

class TalkPageTest : public apptest::AppStateTest {
 protected:
  TalkPageDeps deps() {
    TalkPageDeps d;
    d.clock = clock;
    d.liveStatus = [this](AppState&) -> QCoro::Task<std::optional<LiveStatus>> {
      ++statusAsked;
      co_return std::optional<LiveStatus>(status);
    };
    d.askConsent = [this](QWidget*) -> QCoro::Task<bool> {
      ++consentAsked;
      co_return false;
    };
    d.makeLive = [this](AppState&) {
      auto socket = std::make_shared<Socket>();
      sockets.push_back(socket);
      LiveDeviceMakers devices;
      devices.player = [] { return std::make_unique<Player>(); };
      devices.mic = [] { return std::make_unique<Mic>(); };
      devices.video = [] { return std::make_unique<IoLiveVideoSource>(); };
      return std::make_unique<LiveController>(
          []() -> QCoro::Task<QString> { co_return QStringLiteral("t"); },
          [socket](QString, int) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
            co_return std::shared_ptr<TerminalSocket>(socket);
          },
          devices, clock);
    };
    d.makeClassic = [this](AppState&) {
      TalkInputs in;
      in.listenMic = [] { return std::make_shared<Refused>(); };
      in.clock = clock;
      return std::make_unique<TalkController>(std::move(in));
    };
    return d;
  }
  std::unique_ptr<TalkPage> page() { return std::make_unique<TalkPage>(makeState(), deps()); }

  std::shared_ptr<platform::DrivenClock> clock = std::make_shared<platform::DrivenClock>();
  LiveStatus status{true, std::nullopt, QStringLiteral("gemini")};
  std::vector<std::shared_ptr<Socket>> sockets;
  int statusAsked = 0, consentAsked = 0;
};

TEST_F(TalkPageTest, TheConsentIsAskedOncePerInstallation) {
  status = LiveStatus{false, QStringLiteral("consent"), QStringLiteral("gemini")};
  auto first = page();
  EXPECT_EQ(consentAsked, 1);
  EXPECT_TRUE(first->classic());
  EXPECT_EQ(first->caption(), QStringLiteral("Нет доступа к микрофону"));
  EXPECT_EQ(first->modeLine(), QStringLiteral("Обычный голос"));
  first.reset();
  auto second = page();
  EXPECT_EQ(consentAsked, 1);
  EXPECT_TRUE(second->classic());
}

TEST_F(TalkPageTest, AProviderFallbackReconnectsOnceThenShowsTheReconnectButton) {
  auto p = page();
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(p->isLive());
  sockets[0]->closeWith(1000);  // before "ready"
  EXPECT_TRUE(p->retryPending());
  EXPECT_EQ(p->caption(), QStringLiteral("Соединяю"));
  EXPECT_EQ(p->hint(), QString());
  clock->advance(milliseconds(600));
  ASSERT_EQ(sockets.size(), 2u);
  sockets[1]->closeWith(std::nullopt);
  EXPECT_TRUE(p->failed());
  EXPECT_FALSE(p->retryPending());
  EXPECT_EQ(p->caption(), QStringLiteral("Не удалось подключить живой голос"));
  EXPECT_EQ(p->hint(), QStringLiteral("Проверьте интернет и попробуйте подключиться снова"));
  EXPECT_TRUE(p->findChild<QWidget*>(QStringLiteral("talk-reconnect"))->isVisibleTo(p.get()));
  // A session that reached listening earns its own retry.
  platform::quietly(p->again());
  ASSERT_EQ(sockets.size(), 3u);
  sockets[2]->text(R"({"type":"ready","provider":"openai"})");
  EXPECT_EQ(p->caption(), QStringLiteral("Слушаю"));
  EXPECT_EQ(p->modeLine(), QStringLiteral("Живой голос · ChatGPT"));
  sockets[2]->closeWith(4000);
  EXPECT_TRUE(p->retryPending());
}

TEST_F(TalkPageTest, ALimitFallbackIsClassicForGoodAndAReplacedTalkReadsSo) {
  auto p = page();
  sockets[0]->text(R"({"type":"ready","provider":"gemini"})");
  sockets[0]->text(R"({"type":"fallback","reason":"limit"})");
  EXPECT_TRUE(p->classic());
  EXPECT_FALSE(p->isLive());
  EXPECT_EQ(p->notice(), QString());
  EXPECT_EQ(statusAsked, 1);

  auto q = page();
  sockets.back()->text(R"({"type":"ready","provider":"gemini"})");
  sockets.back()->closeWith(4409);
  EXPECT_EQ(q->caption(), QStringLiteral("Разговор открыт на другом устройстве"));
  EXPECT_EQ(q->hint(), QStringLiteral("Нажмите, чтобы продолжить разговор"));
  const auto before = sockets.size();
  q->tapArea();
  EXPECT_EQ(sockets.size(), before + 1);
}

TEST_F(TalkPageTest, AProviderErrorIsShownOnce) {
  auto p = page();
  sockets[0]->text(R"({"type":"ready","provider":"gemini"})");
  sockets[0]->text(R"({"type":"provider_error","provider":"xai","reason":"no_key"})");
  EXPECT_EQ(p->notice(), QStringLiteral("Нет ключа или подписки xAI — подключите в Настройках → Интеграции"));
}

TEST(LiveSocketAddress, SchemeHostAndEncodedQuery) {
  EXPECT_EQ(liveSocketAddress(QStringLiteral("https://api.example.ru"), QStringLiteral("a b&c=d/é"), QStringLiteral("ru"), 24000),
            QStringLiteral("wss://api.example.ru/v1/assistant/live/socket?ticket=a%20b%26c%3Dd%2F%C3%A9&lang=ru&rate=24000"));
  EXPECT_EQ(liveSocketAddress(QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("t"), QStringLiteral("en"), 24000),
            QStringLiteral("ws://127.0.0.1:8080/v1/assistant/live/socket?ticket=t&lang=en&rate=24000"));
}

TEST(LiveCaption, ByPhaseAndEndReason) {
  EXPECT_EQ(liveCaption(LivePhase::ended, QStringLiteral("idle")), QStringLiteral("Долго не слышу вас — разговор закончен"));
  EXPECT_EQ(liveCaption(LivePhase::ended, QStringLiteral("max")), QStringLiteral("Время разговора вышло"));
  EXPECT_EQ(liveCaption(LivePhase::ended, std::nullopt), QStringLiteral("Разговор закончен"));
  EXPECT_EQ(liveCaption(LivePhase::fellBack, std::nullopt), QStringLiteral("Обычный голос"));
}

TEST(LiveSheetSpeed, LabelsAndSteps) {
  struct Row {
    double value;
    const char* label;
  };
  for (const Row& r : std::vector<Row>{{1.0, "1×"}, {1.25, "1,25×"}, {0.8, "0,8×"}, {1.5, "1,5×"}})
    EXPECT_EQ(speedLabel(r.value), QString::fromUtf8(r.label)) << r.value;
  EXPECT_DOUBLE_EQ(roundSpeed(1.23), 1.25);
  EXPECT_DOUBLE_EQ(roundSpeed(0.5), 0.8);
  EXPECT_DOUBLE_EQ(roundSpeed(2.0), 1.5);
  EXPECT_EQ(speedLabel(roundSpeed(1.23)), QStringLiteral("1,25×"));
}

}  // namespace
}  // namespace talk
