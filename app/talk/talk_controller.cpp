#include "talk/talk_controller.h"

#include <QRegularExpression>
#include <QUuid>
#include <cmath>
#include <numbers>

#include "api/assistant_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "voice/speech_text.h"

VELMORA_LOG_AREA("velmora.talk")

namespace talk {

namespace {

constexpr int kNoiseSamples = 3;
constexpr int kSampleMs = 100;

bool isWebm(const QByteArray& b) { return b.startsWith("\x1a\x45\xdf\xa3"); }

double levelOf(double dbfs) { return std::clamp((dbfs + 50) / 50, 0.0, 1.0); }

// A timer that fires every `every` until its handle is dropped.
struct Repeat {
  std::shared_ptr<platform::LinkClock> clock;
  std::chrono::milliseconds every;
  std::function<void()> fire;
  std::shared_ptr<void> timer;
};

void arm(const std::shared_ptr<Repeat>& r) {
  std::weak_ptr<Repeat> weak = r;
  r->timer = r->clock->after(r->every, [weak] {
    if (auto held = weak.lock()) {
      arm(held);
      held->fire();
    }
  });
}

std::shared_ptr<void> repeating(std::shared_ptr<platform::LinkClock> clock, std::chrono::milliseconds every,
                                std::function<void()> fire) {
  auto r = std::make_shared<Repeat>(Repeat{std::move(clock), every, std::move(fire), {}});
  arm(r);
  return r;
}

}  // namespace

bool EndpointDetector::feed(double x) {
  ++_count;
  if (_count <= kNoiseSamples) {
    _noise += x / kNoiseSamples;
    return false;
  }
  if (x > threshold()) {
    ++_loudRun;
    ++_loudTotal;
    _quiet = 0;
    if (_loudRun == 2) _started = true;
  } else {
    _loudRun = 0;
    if (_started) ++_quiet;
  }
  if (_started && _quiet * kSampleMs >= (_loudTotal * kSampleMs >= 600 ? 550 : 800)) return true;
  if (_count * kSampleMs >= 60000) return true;
  return !_started && _count * kSampleMs >= 30000;
}

bool BargeInDetector::feed(double x) {
  ++_count;
  if (_count <= kNoiseSamples) {
    _noise += x / kNoiseSamples;
    return false;
  }
  _loudRun = x > threshold() ? _loudRun + 1 : 0;
  return _loudRun * kSampleMs >= 300;
}

bool wantsFiller(const QString& text) {
  static const QRegularExpression other(QStringLiteral("[^a-zа-яё0-9 ]"));
  static const QRegularExpression runs(QStringLiteral("\\s+"));
  QString t = text.toLower();
  t.replace(other, QStringLiteral(" "));
  t.replace(runs, QStringLiteral(" "));
  t = jsTrim(t);
  if (t.isEmpty()) return false;
  static const QStringList shortOnes = {
      QStringLiteral("да"),    QStringLiteral("нет"),     QStringLiteral("угу"),    QStringLiteral("ага"),
      QStringLiteral("стоп"),  QStringLiteral("ок"),      QStringLiteral("окей"),   QStringLiteral("хорошо"),
      QStringLiteral("ладно"), QStringLiteral("хватит"),  QStringLiteral("не надо"), QStringLiteral("всё"),
      QStringLiteral("спасибо")};
  return !shortOnes.contains(t);
}

double speechEnvelope(qint64 ms) {
  const double t = double(ms) / 1000 * 2 * std::numbers::pi;
  return std::clamp(std::abs(std::sin(5 * t)) * 0.7 * (std::sin(1.7 * t) * 0.35 + 0.65) + 0.15, 0.0, 1.0);
}

std::optional<int> FillerPicker::pick(const std::vector<int>& loaded) {
  std::vector<int> candidates;
  for (int s : loaded)
    if (s != _last) candidates.push_back(s);
  if (candidates.empty()) return std::nullopt;
  const auto i = std::min(std::size_t(_random() * double(candidates.size())), candidates.size() - 1);
  _last = candidates[i];
  return _last;
}

// One synthesised piece: its result once done.
struct TalkController::Piece {
  std::shared_ptr<platform::Completion> done;
  QByteArray audio;
};

const QStringList& TalkController::fillers() {
  static const QStringList all = {QStringLiteral("Сейчас."), QStringLiteral("Секунду."), QStringLiteral("Так…"),
                                  QStringLiteral("Понял.")};
  return all;
}

TalkController::TalkController(TalkInputs inputs)
    : _in(std::move(inputs)), _synthesis(std::make_shared<platform::Slots>(kSynthesesAtOnce)), _picker([this] {
        return _in.random ? _in.random() : std::uniform_real_distribution<double>(0, 1)(_rng);
      }) {}

TalkController::~TalkController() {
  *_alive = false;
  _disposed = true;
  if (!_closed) {
    _closed = true;
    ++_generation;
    _cancelAnswer();
    _dropBarge();
    _dropMic();
    _envelopeTick.reset();
    _replyDone = true;
    _wake();
  }
  _synthesis->releaseAll();
}

void TalkController::_notify() {
  if (!_disposed) Q_EMIT changed();
}

void TalkController::_wake() {
  if (auto w = std::exchange(_wakeSignal, {})) w->set();
}

QCoro::Task<> TalkController::start() {
  if (_closed) co_return;
  _error.reset();
  _askFillers();
  co_await _listen(++_generation);
}

void TalkController::_dropMic() {
  _micTick.reset();
  if (auto mic = std::exchange(_mic, {})) {
    platform::quietly([](VoicePtr m) -> QCoro::Task<> {
      try {
        co_await m->cancel();
      } catch (...) {
        logDropped(lcArea(), "cancelling the talk microphone");
      }
      m->dispose();
    }(std::move(mic)));
  }
}

void TalkController::_dropBarge() {
  _bargeTick.reset();
  if (auto mic = std::exchange(_barge, {})) {
    platform::quietly([](VoicePtr m) -> QCoro::Task<> {
      try {
        co_await m->cancel();
      } catch (...) {
        logDropped(lcArea(), "cancelling the barge-in microphone");
      }
      m->dispose();
    }(std::move(mic)));
  }
}

QCoro::Task<> TalkController::_listen(int gen) {
  auto alive = _alive;
  _dropBarge();
  _dropMic();
  if (!_live(gen)) co_return;
  _level = 0;
  _endpoint.emplace();
  _sampleAt = 0;
  VoicePtr mic = _in.listenMic ? _in.listenMic() : nullptr;
  _mic = mic;
  bool granted = false;
  try {
    if (!mic) throw MicMissing();
    granted = co_await mic->start();
  } catch (const std::exception& e) {
    const bool missing = dynamic_cast<const MicMissing*>(&e) != nullptr;
    if (!missing) logDropped(lcArea(), "starting the talk microphone");
    if (!*alive) co_return;
    if (_mic == mic) {
      _mic.reset();
      if (mic) mic->dispose();
    }
    if (_generation == gen) {
      _micMissing = missing;
      _fail(missing ? QStringLiteral("Микрофон не найден") : QStringLiteral("Микрофон не запустился: попробуйте ещё раз"));
    }
    co_return;
  }
  _micMissing = false;
  if (!*alive) co_return;
  if (!_live(gen) || _mic != mic) {
    if (_mic == mic) _dropMic();
    co_return;
  }
  if (granted) {
    _phase = TalkPhase::listening;
    _micTick = repeating(_in.clock, kTick, [this] { _onTick(); });
  } else {
    _dropMic();
    _phase = TalkPhase::denied;
  }
  _notify();
}

void TalkController::_onTick() {
  if (!_mic || _phase != TalkPhase::listening || !_endpoint) return;
  const auto& levels = _mic->levels();
  bool fired = false;
  while (_sampleAt < levels.size()) {
    const double x = levels[_sampleAt++];
    _level = levelOf(x);
    if (_endpoint->feed(x)) {
      fired = true;
      break;
    }
  }
  _notify();
  if (fired) platform::quietly(_finishPhrase(_generation, false));
}

QCoro::Task<> TalkController::_finishPhrase(int gen, bool force) {
  if (!_mic || _generation != gen || _phase != TalkPhase::listening) co_return;
  auto alive = _alive;
  if (_endpoint && _endpoint->started()) force = true;
  _micTick.reset();
  VoicePtr mic = std::exchange(_mic, {});
  _level = 0;
  _phase = TalkPhase::recognizing;
  _notify();
  std::optional<QByteArray> bytes;
  try {
    if (force)
      bytes = co_await mic->stop();
    else
      co_await mic->cancel();
  } catch (...) {
    logDropped(lcArea(), "ending the phrase");
    bytes.reset();
  }
  mic->dispose();
  if (!*alive || !_live(gen)) co_return;
  if (bytes && !bytes->isEmpty()) {
    QString text;
    try {
      const QString type = isWebm(*bytes) ? QStringLiteral("audio/webm") : QStringLiteral("audio/mp4");
      text = co_await _in.hear(*bytes, _in.lang, type);
    } catch (...) {
      if (*alive && _generation == gen) _fail(assistantError(std::current_exception()));
      co_return;
    }
    if (!*alive || !_live(gen)) co_return;
    text = jsTrim(text);
    if (!text.isEmpty()) {
      _heard = text;
      _reply.clear();
      co_await _think(gen, text);
      co_return;
    }
  }
  co_await _listen(++_generation);
}

QCoro::Task<> TalkController::_think(int gen, QString text) {
  auto alive = _alive;
  _phase = TalkPhase::thinking;
  _fillerDone.reset();
  _notify();
  platform::quietly(_filler(gen, text));
  QString turnId;
  try {
    turnId = co_await _in.say(QUuid::createUuid().toString(QUuid::WithoutBraces), text);
  } catch (...) {
    if (*alive && _generation == gen) _fail(assistantError(std::current_exception()));
    co_return;
  }
  if (!*alive || !_live(gen)) co_return;
  _audio.clear();
  _replyDone = false;
  _splitter = std::make_unique<voice::SpeechSplitter>();
  _sawText = false;
  platform::quietly(_playLoop(gen));
  std::exception_ptr failure;
  try {
    co_await _follow(gen, turnId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    if (_generation != gen) co_return;
    const int next = ++_generation;
    _audio.clear();
    _replyDone = true;
    _wake();
    if (_in.stopPlaying) co_await _in.stopPlaying();
    if (*alive && _live(next)) _fail(assistantError(failure));
    co_return;
  }
  if (!_live(gen)) co_return;
  if (_splitter) _queue(_splitter->flush());
  _replyDone = true;
  _wake();
}

QCoro::Task<> TalkController::_follow(int gen, QString turnId) {
  auto alive = _alive;
  auto stream = std::make_shared<Api::EventStream>(_in.events(turnId));
  _answer = stream;
  _answerFailed = false;
  while (true) {
    std::optional<Api::EventRecord> e = co_await stream->next();
    if (!*alive || !e) break;
    if (_generation != gen) break;
    _onEvent(gen, *e);
    if (_answerFailed) throw std::runtime_error("reply failed");
  }
  if (*alive && _answer == stream) _answer.reset();
}

void TalkController::_onEvent(int gen, const Api::EventRecord& e) {
  if (_generation != gen || !e.data) return;
  const Json& d = *e.data;
  if (e.name == QLatin1String("delta")) {
    const Json* t = jsonFind(d, "text");
    if (!t || !t->is_string()) return;
    const QString text = jsonQString(*t);
    _sawText = true;
    _reply += text;
    _notify();
    if (_splitter) _queue(_splitter->add(text));
  } else if (e.name == QLatin1String("end")) {
    if (_sawText || !d.is_object()) return;
    const QString status = jsonText(d, "status");
    if (status == QLatin1String("failed") || status == QLatin1String("error") ||
        (jsonPresent(d, "error") && !d["error"].is_null())) {
      _answerFailed = true;
      return;
    }
    const Json* t = jsonFind(d, "text");
    if (!t) t = jsonFind(d, "content");
    if (!t || !t->is_string() || jsTrim(jsonQString(*t)).isEmpty()) return;
    _reply = jsonQString(*t);
    _notify();
    if (_splitter) _queue(_splitter->add(_reply));
  }
}

void TalkController::_queue(const QStringList& pieces) {
  for (const QString& text : pieces) {
    auto piece = std::make_shared<Piece>();
    // At most kSynthesesAtOnce run; the slots hand over in piece order.
    piece->done = platform::Completion::start(
        [](std::shared_ptr<Piece> p, std::shared_ptr<platform::Slots> slots,
           std::function<QCoro::Task<QByteArray>(QString)> speak, QString t) -> QCoro::Task<> {
          co_await slots->take();
          try {
            p->audio = co_await speak(t);
          } catch (...) {
            slots->release();
            throw;
          }
          slots->release();
        }(piece, _synthesis, _in.speak, text));
    _audio.push_back(piece);
  }
  _wake();
}

QCoro::Task<> TalkController::_playLoop(int gen) {
  auto alive = _alive;
  while (*alive && _live(gen)) {
    if (_audio.empty()) {
      if (_replyDone) {
        co_await _listen(++_generation);
        co_return;
      }
      auto w = std::make_shared<platform::Latch>();
      _wakeSignal = w;
      co_await w->wait();
      continue;
    }
    std::shared_ptr<Piece> piece = _audio.front();
    _audio.pop_front();
    try {
      co_await piece->done->wait();
    } catch (...) {
      if (*alive && _generation == gen) {
        const auto why = std::current_exception();
        _interrupt();
        _fail(assistantError(why));
      }
      co_return;
    }
    if (!*alive || !_live(gen)) co_return;
    if (auto filler = _fillerDone) {
      co_await filler->wait();
      if (!*alive || !_live(gen)) co_return;
    }
    if (_phase != TalkPhase::speaking) {
      _phase = TalkPhase::speaking;
      _notify();
    }
    platform::quietly(_startBarge(gen));
    try {
      co_await _playPiece(piece->audio);
    } catch (...) {
      logDropped(lcArea(), "playing a reply piece");
      if (*alive && _generation == gen) {
        _interrupt();
        _fail(QStringLiteral("Не удалось воспроизвести ответ"));
      }
      co_return;
    }
  }
}

QCoro::Task<> TalkController::_playPiece(QByteArray audio) {
  auto alive = _alive;
  if (_playing++ == 0) {
    _envelopeMs = 0;
    _envelopeTick = repeating(_in.clock, kEnvelopeTick, [this] {
      _envelopeMs += kEnvelopeTick.count();
      _level = speechEnvelope(_envelopeMs);
      _notify();
    });
  }
  std::exception_ptr failure;
  try {
    co_await _in.play(std::move(audio));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (--_playing == 0) {
    _envelopeTick.reset();
    _level = 0;
    _notify();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> TalkController::_startBarge(int gen) {
  if (_barge || !_live(gen)) co_return;
  auto alive = _alive;
  VoicePtr mic = _in.bargeMic ? _in.bargeMic() : nullptr;
  if (!mic) co_return;
  _barge = mic;
  bool started = false;
  try {
    started = co_await mic->start();
  } catch (...) {
    logDropped(lcArea(), "starting the barge-in microphone");
  }
  if (!*alive) co_return;
  if (started && _live(gen) && _barge == mic) {
    _bargeDetector.emplace();
    _bargeAt = 0;
    _bargeTick = repeating(_in.clock, kTick, [this] { _onBargeTick(); });
  } else if (_barge == mic) {
    _dropBarge();
  } else {
    mic->dispose();
  }
}

void TalkController::_onBargeTick() {
  if (!_barge || !_bargeDetector) return;
  const auto& levels = _barge->levels();
  while (_bargeAt < levels.size()) {
    if (_bargeDetector->feed(levels[_bargeAt++])) {
      if (!_closed) {
        _interrupt();
        platform::quietly(_listen(++_generation));
      }
      return;
    }
  }
}

void TalkController::_cancelAnswer() {
  if (auto a = std::exchange(_answer, {})) a->cancel();
}

void TalkController::_interrupt() {
  ++_generation;
  _cancelAnswer();
  _audio.clear();
  _replyDone = true;
  _wake();
  _dropBarge();
  if (_in.stopPlaying) platform::quietly(_in.stopPlaying());
}

void TalkController::_askFillers() {
  if (_fillersAsked || !_in.speak) return;
  _fillersAsked = true;
  for (int i = 0; i < int(fillers().size()); ++i) {
    platform::quietly([](TalkController* self, std::shared_ptr<bool> alive, int slot) -> QCoro::Task<> {
      try {
        QByteArray bytes = co_await self->_in.speak(fillers()[slot]);
        if (*alive && !self->_closed) self->_fillerAudio[std::size_t(slot)] = std::move(bytes);
      } catch (...) {
        logDropped(lcArea(), "synthesising a filler");
      }
    }(this, _alive, i));
  }
}

QCoro::Task<> TalkController::_filler(int gen, QString heard) {
  if (!wantsFiller(heard) || !_live(gen)) co_return;
  std::vector<int> loaded;
  for (int i = 0; i < int(_fillerAudio.size()); ++i)
    if (_fillerAudio[std::size_t(i)]) loaded.push_back(i);
  const std::optional<int> slot = _picker.pick(loaded);
  if (!slot) co_return;
  auto done = std::make_shared<platform::Latch>();
  _fillerDone = done;
  auto alive = _alive;
  try {
    co_await _playPiece(*_fillerAudio[std::size_t(*slot)]);
  } catch (...) {
    logDropped(lcArea(), "playing a filler");
  }
  done->set();
}

void TalkController::_fail(const QString& message) {
  _dropBarge();
  _error = message;
  _level = 0;
  _phase = TalkPhase::failed;
  _notify();
}

QCoro::Task<> TalkController::tap() {
  if (_closed) co_return;
  switch (_phase) {
    case TalkPhase::listening:
      co_await _finishPhrase(_generation, true);
      break;
    case TalkPhase::recognizing:
      break;
    case TalkPhase::thinking:
    case TalkPhase::speaking:
      _interrupt();
      co_await _listen(++_generation);
      break;
    default:
      co_await start();
  }
}

QCoro::Task<> TalkController::close() {
  if (_closed) co_return;
  _closed = true;
  ++_generation;
  _cancelAnswer();
  _dropBarge();
  _dropMic();
  _envelopeTick.reset();
  _replyDone = true;
  _wake();
  if (_in.stopPlaying) co_await _in.stopPlaying();
  _phase = TalkPhase::idle;
}

void TalkController::dispose() {
  _disposed = true;
  if (!_closed) platform::quietly(close());
}

}  // namespace talk
