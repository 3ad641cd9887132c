#include "talk/talk_page.h"
#include "talk/live_sheet.h"

#include <gtest/gtest.h>

#include "api/assistant_api.h"
#include "api/terminal_socket.h"
#include "avatar/assistant_avatar.h"
#include "fake_home.h"
#include "held_route.h"
#include "platform/async.h"
#include "platform/prefs.h"
#include "state/app_state_test_fixture.h"
#include "state/assistant_hub.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/ui_test_util.h"

namespace talk {
namespace {

using std::chrono::milliseconds;
using vtest::runTask;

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
  explicit Player(bool fails = false) : _fails(fails) {}
  QCoro::Task<> start() override {
    if (_fails) throw std::runtime_error("no output device");
    co_return;
  }
  void feed(QByteArray) override {}
  QCoro::Task<> clear() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  void dispose() override {}

 private:
  bool _fails;
};

class Mic final : public LiveMic {
 public:
  explicit Mic(bool missing = false) : _missing(missing) {}
  QCoro::Task<bool> start(int) override {
    if (_missing) throw MicMissing();
    co_return true;
  }
  QCoro::Task<> stop() override { co_return; }

 private:
  bool _missing;
};

class Refused final : public Voice {
 public:
  explicit Refused(bool missing = false) : _missing(missing) {}
  QCoro::Task<bool> start() override {
    if (_missing) throw MicMissing();
    co_return false;
  }
  QCoro::Task<std::optional<QByteArray>> stop() override { co_return std::nullopt; }
  QCoro::Task<> cancel() override { co_return; }
  void dispose() override {}

 private:
  bool _missing;
};

class TalkPageTest : public apptest::AppStateTest {
 protected:
  TalkPageDeps deps() {
    TalkPageDeps d;
    d.clock = clock;
    d.liveStatus = [this](const TalkFace&) -> QCoro::Task<std::optional<LiveStatus>> {
      ++statusAsked;
      co_return std::optional<LiveStatus>(status);
    };
    d.askConsent = [this](QWidget*) -> QCoro::Task<bool> {
      ++consentAsked;
      co_return false;
    };
    d.makeLive = [this](const TalkFace&) {
      auto socket = std::make_shared<Socket>();
      sockets.push_back(socket);
      LiveDeviceMakers devices;
      devices.player = [this] { return std::make_unique<Player>(noOutput); };
      devices.mic = [this] { return std::make_unique<Mic>(noMic); };
      devices.video = [] { return std::make_unique<IoLiveVideoSource>(); };
      return std::make_unique<LiveController>(
          []() -> QCoro::Task<QString> { co_return QStringLiteral("t"); },
          [socket](QString, int) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
            co_return std::shared_ptr<TerminalSocket>(socket);
          },
          devices, clock);
    };
    d.makeClassic = [this](const TalkFace&) {
      TalkInputs in;
      in.listenMic = [this] { return std::make_shared<Refused>(noMic); };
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
  bool noOutput = false, noMic = false;  // the devices this machine lacks
};

TEST_F(TalkPageTest, WithoutAMicrophoneThePageSaysSoAndOffersTyping) {
  noMic = true;
  // Live: the session finds no microphone; a tap tries again.
  auto live = page();
  sockets[0]->text(R"({"type":"ready","provider":"gemini"})");
  EXPECT_TRUE(live->micMissing());
  EXPECT_EQ(live->caption(), QStringLiteral("Микрофон не найден"));
  EXPECT_EQ(live->hint(), QStringLiteral("Подключите микрофон и нажмите ещё раз, или напишите сообщение"));
  EXPECT_TRUE(live->findChild<QWidget*>(QStringLiteral("talk-type"))->isVisibleTo(live.get()));
  EXPECT_FALSE(live->findChild<QWidget*>(QStringLiteral("talk-reconnect"))->isVisibleTo(live.get()));
  const auto before = sockets.size();
  live->tapArea();
  EXPECT_EQ(sockets.size(), before + 1);
  EXPECT_FALSE(live->micMissing());

  // No sound output: classic talk, and the page says why; then classic finds no microphone.
  noOutput = true;
  auto classic = page();
  sockets.back()->text(R"({"type":"ready","provider":"gemini"})");
  EXPECT_TRUE(classic->classic());
  EXPECT_EQ(classic->notice(), QStringLiteral("Не найден вывод звука — живой голос недоступен, включён обычный голос"));
  ASSERT_TRUE(eventually([&] { return classic->micMissing(); }, std::chrono::seconds(5)));
  EXPECT_EQ(classic->caption(), QStringLiteral("Микрофон не найден"));
  EXPECT_TRUE(classic->findChild<KitLabel*>(QStringLiteral("talk-error"))->isHidden());
  EXPECT_TRUE(classic->findChild<QWidget*>(QStringLiteral("talk-type"))->isVisibleTo(classic.get()));
}

// Closing the page while its status ask is held aborts it at the server,
// and no session starts for the gone page.
TEST_F(TalkPageTest, ClosingThePageAbortsItsStatusLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/assistant/live");
  TalkPageDeps d = deps();
  d.liveStatus = TalkPageDeps::system().liveStatus;
  auto talk = std::make_unique<TalkPage>(makeState(), std::move(d));
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  talk.reset();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requestCount("/v1/assistant/live"), 1u);
  EXPECT_TRUE(sockets.empty());
}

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

// The live settings sheet as the talk page opens it, over the fake server's assistant.
class LiveSheetTest : public TalkPageTest {
 protected:
  void SetUp() override {
    TalkPageTest::SetUp();
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
    home->serveAssistant({{"enabled", true},
                          {"live_provider", "gemini"},
                          {"live_style", "friend"},
                          {"live_voices", {{"gemini", "kore"}, {"openai", "cedar"}, {"xai", "ara"}}},
                          {"live_voice_id", "kore"}});
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(800, 900);
  }
  void TearDown() override {
    talk.reset();
    window.reset();
    uitest::settle();
    home->releaseAll();
    server.stop();
    TalkPageTest::TearDown();
    home.reset();
  }
  LiveSheet* open() {
    AppState& s = makeState();
    runTask(s.assistant().load());
    talk = std::make_unique<TalkPage>(s, deps());
    talk->setParent(window.get());
    talk->resize(window->size());
    window->show();
    uitest::settle();
    uitest::click(talk->findChild<QWidget*>(QStringLiteral("talk-settings")));
    eventually([&] { return window->findChild<LiveSheet*>() != nullptr; });
    return window->findChild<LiveSheet*>();
  }
  // The sheet's rows as shown now: those made before a rebuild are gone first.
  Pressable* chip(LiveSheet* sheet, const QString& key) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return sheet->findChild<Pressable*>(key);
  }
  std::vector<Json> puts() const {
    std::vector<Json> out;
    for (const auto& r : server.requests())
      if (r.method == "PUT" && r.path == "/v1/assistant") out.push_back(jsonParse(r.body));
    return out;
  }

  std::unique_ptr<vtest::FakeHome> home;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<TalkPage> talk;
};

TEST_F(LiveSheetTest, AProviderChangeRestartsTheTalkOnlyOnceSaved) {
  LiveSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sheet->provider(), QStringLiteral("gemini"));
  EXPECT_EQ(sheet->voiceId(), QStringLiteral("kore"));
  home->holdNext(vtest::FakeHome::kPutAssistant);
  uitest::click(chip(sheet, QStringLiteral("live-provider-xai")));
  ASSERT_TRUE(eventually([&] { return home->held(vtest::FakeHome::kPutAssistant) == 1; }));
  // Saving: the provider chips wait, the rest stays usable, the talk is not restarted yet.
  EXPECT_TRUE(sheet->switching());
  for (const char* id : {"auto", "gemini", "openai", "xai"})
    EXPECT_FALSE(chip(sheet, QStringLiteral("live-provider-") + QLatin1String(id))->active()) << id;
  EXPECT_TRUE(chip(sheet, QStringLiteral("live-style-friend"))->active());
  EXPECT_TRUE(chip(sheet, QStringLiteral("live-voice-auto"))->active());
  EXPECT_EQ(sheet->activeProvider(), QStringLiteral("xai"));
  EXPECT_EQ(sheet->voiceId(), QStringLiteral("ara"));
  EXPECT_EQ(sockets.size(), 1u);
  EXPECT_EQ(home->assistantSettings().value("live_provider", ""), "xai");
  home->release(vtest::FakeHome::kPutAssistant);
  ASSERT_TRUE(eventually([&] { return !sheet->switching(); }));
  EXPECT_EQ(sockets.size(), 2u);
  EXPECT_TRUE(chip(sheet, QStringLiteral("live-provider-gemini"))->active());
  EXPECT_EQ(puts(), std::vector<Json>{Json({{"live_provider", "xai"}})});
}

TEST_F(LiveSheetTest, AVoiceKeepsTheOtherProvidersVoicesAndAFailedSavePutsTheFormerBack) {
  LiveSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  uitest::click(chip(sheet, QStringLiteral("live-voice-puck")));
  ASSERT_TRUE(eventually([&] { return puts().size() == 1; }));
  EXPECT_EQ(puts()[0], Json({{"live_voices", {{"gemini", "puck"}, {"openai", "cedar"}, {"xai", "ara"}}},
                             {"live_voice_id", "puck"}}));
  ASSERT_TRUE(eventually([&] { return home->assistantSettings().value("live_voice_id", "") == "puck"; }));
  uitest::settle();
  EXPECT_EQ(sheet->voiceId(), QStringLiteral("puck"));

  home->failRoute(vtest::FakeHome::kPutAssistant, 500);
  uitest::click(chip(sheet, QStringLiteral("live-style-calm")));
  ASSERT_TRUE(eventually([&] { return puts().size() == 2 && sheet->style() == QStringLiteral("friend"); }));
  EXPECT_EQ(talk->findChild<LiveSheet*>(), nullptr);  // the sheet lives over the window
  const auto& info = states.back()->assistant().info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->settings.liveStyle(), QStringLiteral("friend"));
  EXPECT_EQ(info->settings.liveVoiceId(), QStringLiteral("puck"));
  EXPECT_EQ(puts().back(), Json({{"live_style", "calm"}}));
}

TEST_F(LiveSheetTest, AStillTalkAvatarWearsANewKindAtOnce) {
  ASSERT_NE(open(), nullptr);
  auto* avatar = talk->findChild<AssistantAvatar*>(QStringLiteral("talk-avatar"));
  ASSERT_NE(avatar, nullptr);
  ASSERT_FALSE(avatar->running());  // motion reduced: no frame runs
  const QString before = avatar->paintedKind();
  AssistantInfo saved = runTask(AssistantApi(api).put(Json{{"avatar", before == "robot" ? "owl" : "robot"}}));
  states.back()->assistant().set(std::move(saved));
  EXPECT_EQ(avatar->paintedKind(), before == "robot" ? QStringLiteral("owl") : QStringLiteral("robot"));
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
