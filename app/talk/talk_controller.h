#pragma once

// The turn-by-turn voice talk: listen until the phrase ends, have it heard,
// say it to the assistant, follow the reply's events, speak the reply piece
// by piece (a filler may cover the wait) and listen again. A second,
// echo-cancelled microphone lets the user speak over the reply.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "api/api.h"
#include "composer/voice_recorder.h"
#include "platform/link_clock.h"

namespace platform {
class Completion;
class Latch;
class Slots;
}  // namespace platform
namespace voice {
class SpeechSplitter;
}

namespace talk {

enum class TalkPhase { idle, listening, recognizing, thinking, speaking, denied, failed };

// The end of a phrase from 100 ms level samples in dBFS.
class EndpointDetector {
 public:
  bool feed(double dbfs);
  double threshold() const { return std::clamp(_noise + 12, -50.0, -30.0); }
  bool started() const { return _started; }

 private:
  int _count = 0, _loudRun = 0, _quiet = 0, _loudTotal = 0;
  double _noise = 0;
  bool _started = false;
};

// The user speaking over the reply: three loud samples in a row.
class BargeInDetector {
 public:
  bool feed(double dbfs);
  double threshold() const { return std::clamp(_noise + 12, -50.0, -30.0) + 6; }

 private:
  int _count = 0, _loudRun = 0;
  double _noise = 0;
};

// No filler for short answers ("да", "спасибо", ...) and empty texts.
bool wantsFiller(const QString& text);
// Ten bumps a second swelling at 1.7 Hz, never below 0.15.
double speechEnvelope(qint64 ms);

class FillerPicker {
 public:
  explicit FillerPicker(std::function<double()> random) : _random(std::move(random)) {}
  // One of the loaded slots other than the last picked; none without such.
  std::optional<int> pick(const std::vector<int>& loaded);

 private:
  std::function<double()> _random;  // 0..1
  std::optional<int> _last;
};

struct TalkInputs {
  // The recognised text, trimmed.
  std::function<QCoro::Task<QString>(QByteArray audio, QString lang, QString contentType)> hear;
  // The reply turn's id.
  std::function<QCoro::Task<QString>(QString messageId, QString text)> say;
  std::function<Api::EventStream(QString turnId)> events;
  QString lang = QStringLiteral("ru");
  // Ends when the clip has played or stop ran; throws when it cannot play.
  std::function<QCoro::Task<>(QByteArray audio)> play;
  std::function<QCoro::Task<>()> stopPlaying;
  std::function<QCoro::Task<QByteArray>(QString text)> speak;
  MakeVoice listenMic = &micVoice;
  MakeVoice bargeMic = &bargeMicVoice;
  std::shared_ptr<platform::LinkClock> clock = platform::LinkClock::system();
  std::function<double()> random;  // none: a seeded generator of its own
};

class TalkController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kEnvelopeTick{40};
  static constexpr int kSynthesesAtOnce = 3;
  static const QStringList& fillers();

  explicit TalkController(TalkInputs inputs);
  ~TalkController() override;

  QCoro::Task<> start();
  QCoro::Task<> tap();
  QCoro::Task<> close();
  void dispose();

  TalkPhase phase() const { return _phase; }
  double level() const { return _level; }
  const QString& heard() const { return _heard; }
  const QString& reply() const { return _reply; }
  const std::optional<QString>& error() const { return _error; }
  // The last start found no microphone at all.
  bool micMissing() const { return _micMissing; }

 Q_SIGNALS:
  void changed();

 private:
  struct Piece;
  QCoro::Task<> _listen(int gen);
  void _onTick();
  QCoro::Task<> _finishPhrase(int gen, bool force);
  QCoro::Task<> _think(int gen, QString text);
  QCoro::Task<> _follow(int gen, QString turnId);
  void _onEvent(int gen, const Api::EventRecord& e);
  void _queue(const QStringList& pieces);
  QCoro::Task<> _playLoop(int gen);
  QCoro::Task<> _playPiece(QByteArray audio);
  QCoro::Task<> _startBarge(int gen);
  void _onBargeTick();
  void _interrupt();
  void _cancelAnswer();
  void _askFillers();
  QCoro::Task<> _filler(int gen, QString heard);
  void _fail(const QString& message);
  void _dropMic();
  void _dropBarge();
  void _wake();
  void _notify();
  bool _live(int gen) const { return _generation == gen && !_closed; }

  TalkInputs _in;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  TalkPhase _phase = TalkPhase::idle;
  double _level = 0;
  QString _heard, _reply;
  std::optional<QString> _error;
  bool _micMissing = false;

  int _generation = 0;
  bool _closed = false, _disposed = false;
  VoicePtr _mic;
  std::shared_ptr<void> _micTick;
  std::size_t _sampleAt = 0;
  std::optional<EndpointDetector> _endpoint;
  std::shared_ptr<Api::EventStream> _answer;
  std::shared_ptr<platform::Latch> _answerDone;
  bool _answerFailed = false;
  std::deque<std::shared_ptr<Piece>> _audio;
  std::shared_ptr<platform::Latch> _wakeSignal;
  bool _replyDone = false, _sawText = false;
  std::unique_ptr<voice::SpeechSplitter> _splitter;
  std::shared_ptr<platform::Slots> _synthesis;
  std::vector<std::optional<QByteArray>> _fillerAudio = std::vector<std::optional<QByteArray>>(4);
  bool _fillersAsked = false;
  std::shared_ptr<platform::Latch> _fillerDone;
  VoicePtr _barge;
  std::shared_ptr<void> _bargeTick;
  std::size_t _bargeAt = 0;
  std::optional<BargeInDetector> _bargeDetector;
  int _playing = 0;
  std::shared_ptr<void> _envelopeTick;
  qint64 _envelopeMs = 0;
  std::mt19937 _rng{std::random_device{}()};
  FillerPicker _picker;
};

}  // namespace talk
