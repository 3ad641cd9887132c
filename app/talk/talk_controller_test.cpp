#include "talk/talk_controller.h"

#include <gtest/gtest.h>

#include "platform/async.h"

namespace talk {
namespace {

using std::chrono::milliseconds;

TEST(EndpointDetector, ThresholdsClampAndBargeInIsSixHigher) {
  struct Row {
    double noise, endpoint, barge;
  };
  for (const Row& r : std::vector<Row>{{-160, -50, -44}, {-20, -30, -24}, {-55, -43, -37}}) {
    EndpointDetector e;
    BargeInDetector b;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(e.feed(r.noise));
      EXPECT_FALSE(b.feed(r.noise));
    }
    EXPECT_DOUBLE_EQ(e.threshold(), r.endpoint) << r.noise;
    EXPECT_DOUBLE_EQ(b.threshold(), r.barge) << r.noise;
  }
}

// The quiet samples it takes to end a phrase after `loud` loud samples.
int quietToEnd(int loud) {
  EndpointDetector e;
  for (int i = 0; i < 3; ++i) e.feed(-160);
  for (int i = 0; i < loud; ++i)
    if (e.feed(-20)) return -1;
  for (int q = 1; q < 100; ++q)
    if (e.feed(-160)) return q;
  return 0;
}

TEST(EndpointDetector, PhraseEndsAndTimeLimits) {
  EXPECT_EQ(quietToEnd(7), 6);
  EXPECT_EQ(quietToEnd(5), 8);
  // One loud sample does not start a phrase.
  EndpointDetector once;
  for (int i = 0; i < 3; ++i) once.feed(-160);
  once.feed(-20);
  once.feed(-160);
  EXPECT_FALSE(once.started());

  EndpointDetector silent;
  int n = 0;
  while (!silent.feed(-160)) ++n;
  EXPECT_EQ(n + 1, 300);  // 30 s, the noise samples included

  EndpointDetector talker;
  n = 0;
  for (int i = 0; i < 3; ++i) talker.feed(-160), ++n;
  while (!talker.feed(-20)) ++n;
  EXPECT_EQ(n + 1, 600);  // 60 s
}

TEST(BargeInDetector, ThreeLoudSamplesInARow) {
  BargeInDetector b;
  for (int i = 0; i < 3; ++i) b.feed(-160);
  EXPECT_FALSE(b.feed(-20));
  EXPECT_FALSE(b.feed(-20));
  EXPECT_FALSE(b.feed(-160));
  EXPECT_FALSE(b.feed(-20));
  EXPECT_FALSE(b.feed(-20));
  EXPECT_TRUE(b.feed(-20));
}

TEST(WantsFiller, ShortAnswersGetNone) {
  struct Row {
    const char* text;
    bool wants;
  };
  for (const Row& r : std::vector<Row>{{"Да!", false},
                                       {"  не   надо. ", false},
                                       {"Спасибо", false},
                                       {"Всё", false},
                                       {"", false},
                                       {"!!!", false},
                                       {"да, расскажи подробнее", true},
                                       {"Какая погода?", true}})
    EXPECT_EQ(wantsFiller(QString::fromUtf8(r.text)), r.wants) << r.text;
}

TEST(FillerPicker, ALoneSlotPlaysOnceAndNeverTheSameTwice) {
  FillerPicker p([] { return 0.0; });
  EXPECT_EQ(p.pick({2}), 2);
  EXPECT_EQ(p.pick({2}), std::nullopt);
  EXPECT_EQ(p.pick({2, 3}), 3);
  EXPECT_EQ(p.pick({2, 3}), 2);
}

TEST(SpeechEnvelope, StaysWithinItsBounds) {
  EXPECT_NEAR(speechEnvelope(0), 0.15, 1e-9);
  for (int ms = 0; ms < 3000; ms += 7) {
    EXPECT_GE(speechEnvelope(ms), 0.15);
    EXPECT_LE(speechEnvelope(ms), 1.0);
  }
}

// ---- The controller --------------------------------------------------------------------

class FakeVoice final : public Voice {
 public:
  explicit FakeVoice(bool grant) : _grant(grant) {}
  QCoro::Task<bool> start() override { co_return _grant; }
  QCoro::Task<std::optional<QByteArray>> stop() override { co_return std::optional<QByteArray>(QByteArray(64, 'a')); }
  QCoro::Task<> cancel() override { co_return; }
  void dispose() override {}
  void level(double dbfs) { _levels.push_back(dbfs); }

 private:
  bool _grant;
};

// A turn's events as the test pushes them.
class PushedEvents final : public Api::EventStream::Source {
 public:
  QCoro::Task<std::optional<Api::EventRecord>> next() override {
    while (_queue.empty() && !_ended && !_broken) {
      _wake = std::make_shared<platform::Latch>();
      auto w = _wake;
      co_await w->wait();
    }
    if (_broken) throw std::runtime_error("malformed stream");
    if (_queue.empty()) co_return std::nullopt;
    Api::EventRecord r = _queue.front();
    _queue.pop_front();
    co_return r;
  }
  void cancel() override { end(); }
  void push(const char* name, Json data) {
    _queue.push_back({QString::fromLatin1(name), std::move(data)});
    poke();
  }
  void end() {
    _ended = true;
    poke();
  }
  void breakDown() {
    _broken = true;
    poke();
  }

 private:
  void poke() {
    if (auto w = std::exchange(_wake, {})) w->set();
  }
  std::deque<Api::EventRecord> _queue;
  bool _ended = false, _broken = false;
  std::shared_ptr<platform::Latch> _wake;
};

struct Rig {
  std::shared_ptr<platform::DrivenClock> clock = std::make_shared<platform::DrivenClock>();
  std::vector<std::shared_ptr<FakeVoice>> mics;
  std::shared_ptr<PushedEvents> events = std::make_shared<PushedEvents>();
  std::vector<std::string> log;
  // Syntheses waiting, by text; a filler answers at once.
  std::map<QString, std::shared_ptr<platform::Latch>> synth;
  std::vector<QString> asked;
  std::shared_ptr<platform::Latch> playing;
  bool fillers = true;
  std::unique_ptr<TalkController> c;

  Rig() {
    TalkInputs in;
    in.hear = [this](QByteArray, QString lang, QString type) -> QCoro::Task<QString> {
      log.push_back("hear " + lang.toStdString() + " " + type.toStdString());
      co_return QStringLiteral("Какая погода завтра?");
    };
    in.say = [this](QString, QString text) -> QCoro::Task<QString> {
      log.push_back("say " + text.toStdString());
      co_return QStringLiteral("t1");
    };
    in.events = [this](QString) { return Api::EventStream(events); };
    in.lang = QStringLiteral("ru");
    in.play = [this](QByteArray audio) -> QCoro::Task<> {
      log.push_back("play " + audio.toStdString());
      // Bytes that are neither WAV nor MP3 do not play.
      if (audio.startsWith(QByteArray("\x00\x01", 2))) throw std::runtime_error("not audio");
      auto p = std::make_shared<platform::Latch>();
      playing = p;
      co_await p->wait();
    };
    in.stopPlaying = [this]() -> QCoro::Task<> {
      log.push_back("stop");
      endClip();
      co_return;
    };
    in.speak = [this](QString text) -> QCoro::Task<QByteArray> {
      asked.push_back(text);
      if (TalkController::fillers().contains(text)) {
        if (!fillers) throw std::runtime_error("no filler");
        co_return QByteArray("filler");
      }
      auto l = std::make_shared<platform::Latch>();
      synth[text] = l;
      co_await l->wait();
      if (text.contains(QStringLiteral("шум"))) co_return QByteArray("\x00\x01garbage", 9);
      co_return text.toUtf8();
    };
    in.listenMic = [this] {
      auto m = std::make_shared<FakeVoice>(true);
      mics.push_back(m);
      return m;
    };
    in.bargeMic = [] { return std::make_shared<FakeVoice>(false); };
    in.clock = clock;
    in.random = [] { return 0.0; };
    c = std::make_unique<TalkController>(std::move(in));
  }
  ~Rig() {
    c->dispose();
    c.reset();
    events->end();
    for (auto& [t, l] : synth) l->set();
    endClip();
  }
  void endClip() {
    if (auto p = std::exchange(playing, {})) p->set();
  }
  void synthesise(const QString& text) {
    if (auto it = synth.find(text); it != synth.end()) it->second->set();
  }
  int inFlight() const {
    int n = 0;
    for (const auto& [t, l] : synth) n += !l->isSet();
    return n;
  }
};

TEST(TalkController, TurnByTurnWithAFillerThatIsNeverCut) {
  Rig r;
  platform::quietly(r.c->start());
  EXPECT_EQ(r.c->phase(), TalkPhase::listening);
  platform::quietly(r.c->tap());  // the phrase is sent at once
  EXPECT_EQ(r.log[0], "hear ru audio/mp4");
  EXPECT_EQ(r.c->heard(), QStringLiteral("Какая погода завтра?"));
  EXPECT_EQ(r.c->phase(), TalkPhase::thinking);
  ASSERT_GE(r.log.size(), 3u);
  EXPECT_EQ(r.log[1], "play filler");
  r.events->push("delta", Json{{"text", "Завтра будет облачно и тепло. "}});
  r.synthesise(QStringLiteral("Завтра будет облачно и тепло."));
  // The first piece waits for the filler.
  EXPECT_EQ(r.c->phase(), TalkPhase::thinking);
  r.endClip();
  EXPECT_EQ(r.c->phase(), TalkPhase::speaking);
  EXPECT_EQ(r.log.back(), "play Завтра будет облачно и тепло.");
  r.events->end();
  r.endClip();
  EXPECT_EQ(r.c->phase(), TalkPhase::listening);
  EXPECT_EQ(r.c->reply(), QStringLiteral("Завтра будет облачно и тепло. "));
}

TEST(TalkController, AnEndWithTheWholeTextIsSpokenAndAnEndAfterADeltaIsIgnored) {
  Rig r;
  platform::quietly(r.c->start());
  platform::quietly(r.c->tap());
  r.endClip();  // the filler
  r.events->push("end", Json{{"status", "completed"}, {"text", "Готово, напомню вечером."}});
  r.events->end();
  r.synthesise(QStringLiteral("Готово, напомню вечером."));
  EXPECT_EQ(r.c->reply(), QStringLiteral("Готово, напомню вечером."));
  EXPECT_EQ(r.log.back(), "play Готово, напомню вечером.");

  Rig s;
  platform::quietly(s.c->start());
  platform::quietly(s.c->tap());
  s.endClip();
  s.events->push("delta", Json{{"text", "Хорошо"}});
  s.events->push("end", Json{{"status", "failed"}});
  EXPECT_NE(s.c->phase(), TalkPhase::failed);
}

TEST(TalkController, AReportedFailureBeforeAnyTextFails) {
  Rig r;
  platform::quietly(r.c->start());
  platform::quietly(r.c->tap());
  r.endClip();
  r.events->push("end", Json{{"status", "failed"}});
  EXPECT_EQ(r.c->phase(), TalkPhase::failed);
  EXPECT_EQ(r.c->error(), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз"));
}

TEST(TalkController, AStreamThatBreaksFailsWithTheGeneralText) {
  Rig r;
  platform::quietly(r.c->start());
  platform::quietly(r.c->tap());
  r.endClip();
  r.events->breakDown();
  EXPECT_EQ(r.c->phase(), TalkPhase::failed);
  EXPECT_EQ(r.c->error(), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз"));
}

TEST(TalkController, AtMostThreeSynthesesRunAndTheyStartInOrder) {
  Rig r;
  r.fillers = false;
  platform::quietly(r.c->start());
  platform::quietly(r.c->tap());
  QString text;
  for (int i = 1; i <= 6; ++i) text += QStringLiteral("Это предложение номер %1 ответа. ").arg(i);
  r.events->push("delta", Json{{"text", text.toStdString()}});
  r.events->end();
  const auto pieces = [&] {
    std::vector<QString> out;
    for (const auto& a : r.asked)
      if (!TalkController::fillers().contains(a)) out.push_back(a);
    return out;
  };
  EXPECT_EQ(r.inFlight(), 3);
  ASSERT_EQ(pieces().size(), 3u);
  EXPECT_TRUE(pieces()[0].contains(u'1'));
  r.synthesise(pieces()[0]);
  ASSERT_EQ(pieces().size(), 4u);
  EXPECT_TRUE(pieces()[3].contains(u'4'));
  EXPECT_EQ(r.inFlight(), 3);
}

TEST(TalkController, AnAnswerThatDoesNotPlayFailsTheTalk) {
  Rig r;
  platform::quietly(r.c->start());
  platform::quietly(r.c->tap());
  r.endClip();  // the filler
  r.events->push("delta", Json{{"text", "Вот белый шум для сна, слушайте. "}});
  r.synthesise(QStringLiteral("Вот белый шум для сна, слушайте."));
  EXPECT_EQ(r.c->phase(), TalkPhase::failed);
  EXPECT_EQ(r.c->error(), QStringLiteral("Не удалось воспроизвести ответ"));
  // A tap listens again.
  platform::quietly(r.c->tap());
  EXPECT_EQ(r.c->phase(), TalkPhase::listening);
  EXPECT_EQ(r.c->error(), std::nullopt);
}

TEST(TalkController, ARefusedMicrophoneIsDeniedAndCloseIsFinal) {
  Rig r;
  TalkInputs in;
  in.listenMic = [] { return std::make_shared<FakeVoice>(false); };
  in.clock = r.clock;
  TalkController denied(std::move(in));
  platform::quietly(denied.start());
  EXPECT_EQ(denied.phase(), TalkPhase::denied);
  platform::quietly(denied.close());
  platform::quietly(denied.tap());
  EXPECT_EQ(denied.phase(), TalkPhase::idle);
}

TEST(TalkController, QuietRestartsTheListeningSilently) {
  Rig r;
  platform::quietly(r.c->start());
  ASSERT_EQ(r.mics.size(), 1u);
  for (int i = 0; i < 300; ++i) r.mics[0]->level(-160);
  r.clock->advance(milliseconds(100));
  EXPECT_EQ(r.c->phase(), TalkPhase::listening);
  EXPECT_EQ(r.mics.size(), 2u);  // a fresh recording
  EXPECT_TRUE(r.log.empty());    // nothing heard, nothing said
}

}  // namespace
}  // namespace talk
