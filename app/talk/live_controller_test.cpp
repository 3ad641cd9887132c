#include "talk/live_controller.h"

#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/terminal_socket.h"
#include "platform/async.h"

namespace talk {
namespace {

using std::chrono::milliseconds;

class FakeSocket final : public TerminalSocket {
 public:
  void addBinary(const QByteArray& bytes) override { binaries.push_back(bytes); }
  void addText(const QString& text) override { texts.push_back(text); }
  QCoro::Task<> close() override {
    ++closes;
    co_return;
  }
  std::optional<int> closeCode() const override { return code; }
  bool ended() const override { return _ended; }

  void text(const std::string& json) { Q_EMIT textFrame(QString::fromStdString(json)); }
  void binary(const QByteArray& bytes) { Q_EMIT binaryFrame(bytes); }
  void closeWith(std::optional<int> c) {
    code = c;
    _ended = true;
    Q_EMIT done({});
  }
  // The "type" of every text sent.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(jsonParseOrDiscarded(t).value("type", ""));
    return out;
  }

  QStringList texts;
  QList<QByteArray> binaries;
  std::optional<int> code;
  int closes = 0;

 private:
  bool _ended = false;
};

class FakePlayer final : public LivePlayer {
 public:
  explicit FakePlayer(std::vector<QByteArray>& fed, int& clears) : _fed(fed), _clears(clears) {}
  QCoro::Task<> start() override { co_return; }
  void feed(QByteArray bytes) override { _fed.push_back(bytes); }
  QCoro::Task<> clear() override {
    ++_clears;
    co_return;
  }
  QCoro::Task<> stop() override { co_return; }
  void dispose() override {}

 private:
  std::vector<QByteArray>& _fed;
  int& _clears;
};

class FakeMic final : public LiveMic {
 public:
  explicit FakeMic(bool grant) : _grant(grant) {}
  QCoro::Task<bool> start(int) override { co_return _grant; }
  QCoro::Task<> stop() override { co_return; }
  void say(const QByteArray& pcm) { Q_EMIT chunk(pcm); }

 private:
  bool _grant;
};

struct Rig {
  std::shared_ptr<platform::DrivenClock> clock = std::make_shared<platform::DrivenClock>();
  std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
  std::vector<QByteArray> fed;
  int clears = 0;
  bool grant = true;
  bool noTicket = false, badTicket = false;
  std::shared_ptr<platform::Latch> held = std::make_shared<platform::Latch>();
  FakeMic* mic = nullptr;
  QString ticketAsked;
  std::unique_ptr<LiveController> c;
  int notices = 0;

  Rig() {
    LiveDeviceMakers devices;
    devices.player = [this] { return std::make_unique<FakePlayer>(fed, clears); };
    devices.mic = [this] {
      auto m = std::make_unique<FakeMic>(grant);
      mic = m.get();
      return m;
    };
    devices.video = [] { return std::make_unique<IoLiveVideoSource>(); };
    c = std::make_unique<LiveController>(
        [this]() -> QCoro::Task<QString> {
          // Taken before waiting: the closure goes with the controller.
          const bool bad = badTicket;
          if (noTicket) {
            auto h = held;
            co_await h->wait();  // answers only at the end
          }
          if (bad) throw ApiError(502, QStringLiteral("bad_answer"));
          co_return QStringLiteral("t-1");
        },
        [this](QString ticket, int) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
          ticketAsked = ticket;
          co_return std::shared_ptr<TerminalSocket>(socket);
        },
        devices, clock);
    QObject::connect(c.get(), &LiveController::changed, [this] { ++notices; });
  }
  ~Rig() {
    c->dispose();
    c.reset();
    held->set();
  }
  void start() { platform::quietly(c->start()); }
  void ready(const std::string& provider = "gemini") {
    socket->text(R"({"type":"ready","provider":")" + provider + R"("})");
  }
};

TEST(LiveController, ReadySendsCapsOpensTheMicrophoneAndStreamsOnlyWhenUnmuted) {
  Rig r;
  r.start();
  EXPECT_EQ(r.ticketAsked, QStringLiteral("t-1"));
  EXPECT_EQ(r.mic, nullptr);  // opened once ready
  EXPECT_EQ(r.c->phase(), LivePhase::connecting);
  r.ready();
  EXPECT_EQ(r.socket->types(), std::vector<std::string>{"caps"});
  EXPECT_EQ(r.socket->texts[0], QStringLiteral(R"({"type":"caps","echo_guard":1})"));
  EXPECT_EQ(r.c->phase(), LivePhase::listening);
  EXPECT_EQ(r.c->provider(), QStringLiteral("gemini"));
  ASSERT_NE(r.mic, nullptr);
  r.mic->say(QByteArray(960, '\1'));
  r.c->setMuted(true);
  r.c->setMuted(true);
  r.mic->say(QByteArray(960, '\2'));
  r.c->setMuted(false);
  r.mic->say(QByteArray(960, '\3'));
  ASSERT_EQ(r.socket->binaries.size(), 2);
  EXPECT_EQ(r.socket->binaries[1][0], '\3');
  EXPECT_EQ(r.socket->types(), (std::vector<std::string>{"caps", "mute", "mute"}));
}

TEST(LiveController, ReplyBytesCarryTheOddByteIntoTheNextFrame) {
  Rig r;
  r.start();
  r.ready();
  r.socket->binary(QByteArray("abc", 3));
  r.socket->binary(QByteArray("d", 1));
  ASSERT_EQ(r.fed.size(), 2u);
  EXPECT_EQ(r.fed[0], QByteArray("ab"));
  EXPECT_EQ(r.fed[1], QByteArray("cd"));
  // A 1-byte frame alone feeds nothing; a big one passes whole.
  r.socket->binary(QByteArray(1, 'e'));
  EXPECT_EQ(r.fed.size(), 2u);
  r.socket->binary(QByteArray(10 * 1024 * 1024 + 1, 'f'));
  ASSERT_EQ(r.fed.size(), 3u);
  EXPECT_EQ(r.fed[2].size(), 10 * 1024 * 1024 + 2);
}

TEST(LiveController, CloseCodesAndLimits) {
  struct Case {
    const char* name;
    bool ready;
    std::optional<int> code;
    LivePhase phase;
    std::optional<QString> fallback, end;
  };
  const std::vector<Case> cases = {
      {"1000 before ready", false, 1000, LivePhase::fellBack, QStringLiteral("provider"), std::nullopt},
      {"1000 after ready", true, 1000, LivePhase::ended, std::nullopt, std::nullopt},
      {"4403 before ready", false, 4403, LivePhase::fellBack, QStringLiteral("disabled"), std::nullopt},
      {"4403 after ready", true, 4403, LivePhase::fellBack, QStringLiteral("disabled"), std::nullopt},
      {"4409", true, 4409, LivePhase::ended, std::nullopt, QStringLiteral("replaced")},
      {"no code", true, std::nullopt, LivePhase::fellBack, QStringLiteral("provider"), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    r.start();
    if (k.ready) r.ready();
    r.socket->closeWith(k.code);
    EXPECT_EQ(r.c->phase(), k.phase);
    EXPECT_EQ(r.c->fallbackReason(), k.fallback);
    EXPECT_EQ(r.c->endReason(), k.end);
    EXPECT_TRUE(r.c->finished());
  }

  Rig late;
  late.start();
  late.clock->advance(milliseconds(14999));
  EXPECT_EQ(late.c->phase(), LivePhase::connecting);
  late.clock->advance(milliseconds(1));
  EXPECT_EQ(late.c->phase(), LivePhase::fellBack);
  EXPECT_EQ(late.c->fallbackReason(), QStringLiteral("provider"));
  EXPECT_EQ(late.socket->closes, 1);

  Rig numbered;
  numbered.badTicket = true;  // a ticket that is a number reads as a bad answer
  numbered.start();
  EXPECT_EQ(numbered.c->fallbackReason(), QStringLiteral("provider"));
  EXPECT_EQ(numbered.socket->texts.size(), 0);

  Rig silent;
  silent.noTicket = true;
  silent.start();
  silent.clock->advance(milliseconds(10000));
  EXPECT_EQ(silent.c->fallbackReason(), QStringLiteral("provider"));
}

TEST(LiveController, RefusedMicrophoneSendsStopAndIsDenied) {
  Rig r;
  r.grant = false;
  r.start();
  r.ready();
  EXPECT_EQ(r.socket->types(), (std::vector<std::string>{"caps", "stop"}));
  EXPECT_EQ(r.c->phase(), LivePhase::denied);
  EXPECT_TRUE(r.clock->pending().empty());  // no meter
}

TEST(LiveController, TranscriptsMerge) {
  Rig r;
  r.start();
  r.ready();
  auto t = [&](const char* role, const char* text, const char* final) {
    r.socket->text(std::string(R"({"type":"transcript","role":")") + role + R"(","text":")" + text +
                   R"(","final":)" + final + "}");
  };
  t("user", "привет", "false");
  t("user", "как дела", "false");
  EXPECT_EQ(r.c->heard(), QStringLiteral("привет как дела"));
  t("user", "привет как дела у тебя", "false");
  EXPECT_EQ(r.c->heard(), QStringLiteral("привет как дела у тебя"));
  t("user", "Привет, как дела?", "true");
  EXPECT_EQ(r.c->heard(), QStringLiteral("Привет, как дела?"));
  t("assistant", "Хорошо", "false");
  EXPECT_EQ(r.c->said(), QStringLiteral("Хорошо"));
  EXPECT_EQ(r.c->heard(), QStringLiteral("Привет, как дела?"));
  t("user", "ещё", "false");
  EXPECT_EQ(r.c->said(), QString());
  EXPECT_EQ(r.c->heard(), QStringLiteral("ещё"));
  // A 1 MB transcript is taken as any other.
  r.socket->text(R"({"type":"transcript","role":"user","text":")" + std::string(1 << 20, 'a') + R"("})");
  EXPECT_EQ(r.c->heard().size(), 1 << 20);
}

TEST(LiveController, BadFramesAreIgnored) {
  Rig r;
  r.start();
  r.ready();
  const int before = r.notices;
  for (const char* bad : {"not json", "[1,2]", "42", R"({"type":"dance"})", R"({"type":"state","v":"dancing"})",
                          R"({"type":7})", "{"})
    r.socket->text(bad);
  EXPECT_EQ(r.notices, before);
  EXPECT_EQ(r.c->phase(), LivePhase::listening);
  r.socket->text(R"({"type":"state","v":"speaking"})");
  EXPECT_EQ(r.c->phase(), LivePhase::speaking);
}

TEST(LiveController, EndReasons) {
  Rig error;
  error.start();
  error.ready();
  error.socket->text(R"({"type":"end","reason":"error"})");
  EXPECT_EQ(error.c->phase(), LivePhase::fellBack);
  EXPECT_EQ(error.c->fallbackReason(), QStringLiteral("provider"));

  Rig plain;
  plain.start();
  plain.ready();
  plain.socket->text(R"({"type":"end"})");
  EXPECT_EQ(plain.c->phase(), LivePhase::ended);
  EXPECT_EQ(plain.c->endReason(), QStringLiteral("stop"));
  const auto sent = plain.socket->texts.size();
  platform::quietly(plain.c->close());
  EXPECT_EQ(plain.socket->texts.size(), sent);  // finished: nothing more
}

TEST(LiveController, TapInterruptsOnlyWhileTheAssistantHasTheTurn) {
  Rig r;
  r.start();
  r.ready();
  platform::quietly(r.c->tap());
  EXPECT_EQ(r.socket->types(), std::vector<std::string>{"caps"});
  r.socket->text(R"({"type":"state","v":"thinking"})");
  platform::quietly(r.c->tap());
  EXPECT_EQ(r.socket->types(), (std::vector<std::string>{"caps", "interrupt"}));
  EXPECT_EQ(r.c->phase(), LivePhase::listening);
  EXPECT_EQ(r.clears, 1);
}

TEST(LiveController, ProviderSwitchAndErrors) {
  Rig r;
  r.start();
  r.ready("gemini");
  platform::quietly(r.c->switchProvider(QStringLiteral("gemini")));
  EXPECT_EQ(r.socket->types(), std::vector<std::string>{"caps"});
  platform::quietly(r.c->switchProvider(QStringLiteral("xai")));
  EXPECT_EQ(r.c->pendingProvider(), QStringLiteral("xai"));
  r.socket->text(R"({"type":"provider_error","reason":"video_unsupported"})");
  EXPECT_EQ(r.c->providerError(),
            QStringLiteral("Grok не поддерживает видео — переключитесь на Gemini 4 Live или ChatGPT"));
  EXPECT_EQ(r.c->pendingProvider(), std::nullopt);
  EXPECT_EQ(r.c->provider(), QStringLiteral("gemini"));
  platform::quietly(r.c->switchProvider(QStringLiteral("openai")));
  const int before = r.notices;
  r.ready("openai");
  EXPECT_EQ(r.notices, before + 1);
  EXPECT_EQ(r.c->provider(), QStringLiteral("openai"));
  EXPECT_EQ(r.c->providerError(), std::nullopt);
  EXPECT_EQ(r.socket->types(), (std::vector<std::string>{"caps", "switch_provider", "switch_provider"}));
}

TEST(LiveProviderErrorText, ByReason) {
  struct Row {
    const char *provider, *reason, *text;
  };
  for (const Row& row : std::vector<Row>{
           {"gemini", "no_key", "Нет ключа Google AI Studio — добавьте его в Настройках → Интеграции"},
           {"xai", "no_key", "Нет ключа или подписки xAI — подключите в Настройках → Интеграции"},
           {"openai", "no_key", "ChatGPT не подключён"},
           {"xai", "subscription_denied", "Grok: подписка не даёт доступ к живому голосу — нужен API-ключ"},
           {"other", "disabled", "Gemini 4 Live сейчас недоступен"},
           {"openai", "  busy  ", "busy"},
           {"openai", " ", "Не удалось переключиться на ChatGPT"},
       })
    EXPECT_EQ(liveProviderErrorText(QString::fromUtf8(row.provider), QString::fromUtf8(row.reason)),
              QString::fromUtf8(row.text))
        << row.provider << " " << row.reason;
}

TEST(LiveController, WaitingCueStopsOnReplyAudio) {
  Rig r;
  r.start();
  r.ready();
  r.socket->text(R"({"type":"wait","on":true,"text":"  Ищу билеты  "})");
  EXPECT_TRUE(r.c->waiting());
  EXPECT_EQ(r.c->waitText(), QStringLiteral("Ищу билеты"));
  ASSERT_EQ(r.fed.size(), 1u);
  EXPECT_EQ(r.fed[0], thinkingBlip());
  r.clock->advance(milliseconds(1800));
  EXPECT_EQ(r.fed.size(), 2u);
  r.socket->binary(QByteArray(4, 'a'));
  EXPECT_FALSE(r.c->waiting());
  r.clock->advance(milliseconds(3600));
  EXPECT_EQ(r.fed.size(), 3u);
}

TEST(ThinkingBlip, Samples) {
  const QByteArray b = thinkingBlip();
  ASSERT_EQ(b.size(), 11520);
  auto at = [&](int i) { return qFromLittleEndian<qint16>(reinterpret_cast<const uchar*>(b.constData()) + 2 * i); };
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(2880), 0);
  const double s = std::sin(M_PI * 1440 / 2880);
  EXPECT_EQ(at(1440), qint16(std::lround(32767 * 0.07 * s * s * std::sin(2 * M_PI * 494 * 1440 / 24000.0))));
  EXPECT_EQ(at(2880 + 1000),
            qint16(std::lround(32767 * 0.07 * std::pow(std::sin(M_PI * 1000 / 2880), 2) *
                               std::sin(2 * M_PI * 659 * 1000 / 24000.0))));
}

TEST(LiveController, DisposeWithoutCloseSendsStopAndNotifiesNobody) {
  Rig r;
  r.start();
  r.ready();
  const int before = r.notices;
  r.c->dispose();
  EXPECT_EQ(r.socket->types().back(), "stop");
  EXPECT_EQ(r.notices, before);
}

}  // namespace
}  // namespace talk
