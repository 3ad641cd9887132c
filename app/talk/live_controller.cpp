#include "talk/live_controller.h"

#include <QtEndian>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "api/terminal_socket.h"
#include "composer/voice_recorder.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.talk")

namespace talk {

namespace {

class LimitPassed : public std::runtime_error {
 public:
  LimitPassed() : std::runtime_error("time limit") {}
};

template <class T>
struct Race {
  platform::Latch settled;
  std::optional<T> value;
  std::exception_ptr error;
  bool over = false;
};

template <class T>
QCoro::Task<> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race, std::function<void(T)> late) {
  try {
    T v = co_await std::move(task);
    if (race->over) {
      if (late) late(std::move(v));
    } else {
      race->value = std::move(v);
    }
  } catch (...) {
    if (!race->over) race->error = std::current_exception();
  }
  race->settled.set();
}

// The task's result within `limit`; a result that comes later goes to `late`.
template <class T>
QCoro::Task<T> within(QCoro::Task<T> task, std::chrono::milliseconds limit, platform::LinkClock& clock,
                      std::function<void(T)> late = {}) {
  auto race = std::make_shared<Race<T>>();
  platform::quietly(runRace<T>(std::move(task), race, std::move(late)));
  auto timer = clock.after(limit, [race] { race->settled.set(); });
  co_await race->settled.wait();
  race->over = true;
  timer.reset();
  if (race->error) std::rethrow_exception(race->error);
  if (!race->value) throw LimitPassed();
  co_return T(std::move(*race->value));
}

QCoro::Task<> closeSocket(std::shared_ptr<TerminalSocket> socket) { co_await socket->close(); }
QCoro::Task<> stopMic(std::unique_ptr<LiveMic> mic) { co_await mic->stop(); }
QCoro::Task<> endVideo(std::unique_ptr<IoLiveVideoSource> video) { co_await video->dispose(); }
QCoro::Task<> endPlayer(std::unique_ptr<LivePlayer> player) {
  co_await player->stop();
  player->dispose();
}

}  // namespace

QString liveProviderName(const QString& provider) {
  if (provider == QLatin1String("openai")) return QStringLiteral("ChatGPT");
  if (provider == QLatin1String("xai")) return QStringLiteral("Grok");
  return QStringLiteral("Gemini 4 Live");
}

QString liveProviderErrorText(const QString& provider, const QString& reason) {
  const QString name = liveProviderName(provider);
  if (reason == QLatin1String("no_key")) {
    if (provider == QLatin1String("gemini"))
      return QStringLiteral("Нет ключа Google AI Studio — добавьте его в Настройках → Интеграции");
    if (provider == QLatin1String("xai"))
      return QStringLiteral("Нет ключа или подписки xAI — подключите в Настройках → Интеграции");
    return name + QStringLiteral(" не подключён");
  }
  if (reason == QLatin1String("subscription_denied"))
    return name + QStringLiteral(": подписка не даёт доступ к живому голосу — нужен API-ключ");
  if (reason == QLatin1String("video_unsupported"))
    return name + QStringLiteral(" не поддерживает видео — переключитесь на Gemini 4 Live или ChatGPT");
  if (reason == QLatin1String("unavailable") || reason == QLatin1String("disabled"))
    return name + QStringLiteral(" сейчас недоступен");
  const QString own = jsTrim(reason);
  return own.isEmpty() ? QStringLiteral("Не удалось переключиться на ") + name : own;
}

QByteArray thinkingBlip() {
  constexpr int kSamples = 2880;
  QByteArray out(2 * 2 * kSamples, Qt::Uninitialized);
  int at = 0;
  for (const double f : {494.0, 659.0}) {
    for (int k = 0; k < kSamples; ++k) {
      const double s = std::sin(std::numbers::pi * k / kSamples);
      const double v = 32767 * 0.07 * s * s * std::sin(2 * std::numbers::pi * f * k / 24000);
      qToLittleEndian(qint16(std::lround(v)), out.data() + at);
      at += 2;
    }
  }
  return out;
}

struct LiveController::ReadySignal {
  platform::Latch latch;
  bool value = false;
};

LiveController::LiveController(TicketSource tickets, SocketOpener opener, LiveDeviceMakers devices,
                               std::shared_ptr<platform::LinkClock> clock)
    : _tickets(std::move(tickets)),
      _opener(std::move(opener)),
      _devices(std::move(devices)),
      _clock(std::move(clock)),
      _readySignal(std::make_shared<ReadySignal>()) {
  _video = _devices.video ? _devices.video() : makeLiveVideoSource();
  connect(_video.get(), &LiveVideoSource::changed, this, [this] { _notify(); });
}

LiveController::~LiveController() {
  *_alive = false;
  _disposed = true;
  if (!_finished) {
    _finished = true;
    ++_generation;
    _teardown();
  }
}

std::optional<QString> LiveController::videoError() const {
  return _video ? _video->error() : std::nullopt;
}

void LiveController::_notify() {
  if (!_disposed) Q_EMIT changed();
}

void LiveController::_completeReady(bool value) {
  if (_readySignal->latch.isSet()) return;
  _readySignal->value = value;
  _readySignal->latch.set();
}

QCoro::Task<> LiveController::start() {
  if (_finished || _closed) co_return;
  auto alive = _alive;
  _player = _devices.player ? _devices.player() : nullptr;
  if (!_player) {
    _fallback(QStringLiteral("unsupported"));
    co_return;
  }
  const int attempt = ++_generation;
  auto ready = _readySignal;
  try {
    const QString ticket = co_await within<QString>(_tickets(), kTicketLimit, *_clock);
    if (!*alive || !_current(attempt)) co_return;
    const auto closeLate = [](std::shared_ptr<TerminalSocket> late) {
      if (late) platform::quietly(closeSocket(std::move(late)));
    };
    auto opening = within<std::shared_ptr<TerminalSocket>>(_opener(ticket, kRate), kSocketLimit, *_clock, closeLate);
    auto socket = co_await std::move(opening);
    if (!*alive || !_current(attempt)) {
      if (socket) platform::quietly(closeSocket(std::move(socket)));
      co_return;
    }
    if (!socket) throw std::runtime_error("no socket");
    _socket = socket;
    _socketText = connect(socket.get(), &TerminalSocket::textFrame, this, [this](const QString& t) {
      if (!_finished) _onText(t);
    });
    _socketBinary = connect(socket.get(), &TerminalSocket::binaryFrame, this, [this](const QByteArray& b) {
      if (!_finished) _onAudio(b);
    });
    _socketDone = connect(socket.get(), &TerminalSocket::done, this, [this](const QString&) { _onClosed(); });
    if (socket->ended()) {
      _onClosed();
      co_return;
    }
    _readyTimer = _clock->after(kReadyLimit, [this] {
      _readyTimer.reset();
      if (!_ready) _fallback(QStringLiteral("provider"));
    });
    co_await ready->latch.wait();
    if (!*alive || !ready->value) co_return;
  } catch (...) {
    if (!*alive) co_return;
    qCInfo(lcArea) << "live talk fell back:" << currentFailure();
    if (_current(attempt)) _fallback(QStringLiteral("provider"));
    co_return;
  }
  if (!_current(attempt)) co_return;
  co_await _openAudio(attempt);
}

QCoro::Task<> LiveController::_openAudio(int attempt) {
  auto alive = _alive;
  try {
    co_await _player->start();
  } catch (...) {
    logDropped(lcArea(), "starting the live player");
    if (*alive && _current(attempt)) _fallback(QStringLiteral("no_output"));
    co_return;
  }
  if (!*alive || !_current(attempt)) co_return;
  std::unique_ptr<LiveMic> mic = _devices.mic ? _devices.mic() : nullptr;
  LiveMic* m = mic.get();
  _mic = std::move(mic);
  bool granted = false, missing = !m;
  try {
    granted = m && co_await m->start(kRate);
  } catch (const MicMissing&) {
    // No microphone at all: the fallback below says so.
    missing = true;
  } catch (const std::exception&) {
    logDropped(lcArea(), "opening the live microphone");
    granted = false;
  }
  if (!*alive) co_return;
  if (missing && _current(attempt)) {
    if (_mic.get() == m) platform::quietly(stopMic(std::move(_mic)));
    _send(Json{{"type", "stop"}});
    _fallback(QStringLiteral("no_mic"));
    co_return;
  }
  if (!_current(attempt)) {
    if (_mic.get() == m) platform::quietly(stopMic(std::move(_mic)));
    co_return;
  }
  if (granted) {
    _micChunks = connect(m, &LiveMic::chunk, this, [this](const QByteArray& pcm) { _onMic(pcm); });
    _meterTimer = _clock->after(kMeterTick, [this] { _onTick(); });
    if (_phase == LivePhase::connecting) _phase = LivePhase::listening;
    _notify();
  } else {
    _send(Json{{"type", "stop"}});
    _finish(LivePhase::denied);
  }
}

void LiveController::_onText(const QString& text) {
  const Json e = jsonParseOrDiscarded(text);
  if (e.is_object()) _onEvent(e);
}

void LiveController::_onEvent(const Json& e) {
  const QString type = jsonText(e, "type");
  if (type == QLatin1String("ready")) {
    const bool switched = _ready;
    _provider = jsonString(e, "provider");
    (void)jsonString(e, "voice");
    if (const Json* m = jsonFind(e, "max_seconds"); m && !m->is_number()) (void)m;
    _pendingProvider.reset();
    _providerError.reset();
    _ready = true;
    _readyTimer.reset();
    // "caps" goes before the waiting start opens the audio.
    if (!_capsSent) {
      _capsSent = true;
      _send(Json{{"type", "caps"}, {"echo_guard", 1}});
    }
    if (switched) _notify();
    _completeReady(true);
  } else if (type == QLatin1String("provider_error")) {
    const Json* p = jsonFind(e, "provider");
    QString provider = p && !p->is_null() ? jsonTextForm(*p) : _pendingProvider.value_or(QString());
    const Json* r = jsonFind(e, "reason");
    const QString reason = r && !r->is_null() ? jsonTextForm(*r) : QStringLiteral("unavailable");
    _pendingProvider.reset();
    _providerError = liveProviderErrorText(provider, reason);
    _notify();
  } else if (type == QLatin1String("state")) {
    const QString v = jsonText(e, "v");
    LivePhase phase;
    if (v == QLatin1String("listening"))
      phase = LivePhase::listening;
    else if (v == QLatin1String("thinking"))
      phase = LivePhase::thinking;
    else if (v == QLatin1String("speaking"))
      phase = LivePhase::speaking;
    else
      return;
    _phase = phase;
    if (phase != LivePhase::speaking) _outPeak = 0;
    _notify();
  } else if (type == QLatin1String("transcript")) {
    _onTranscript(e);
  } else if (type == QLatin1String("wait")) {
    const Json* text = jsonFind(e, "text");
    _setWaiting(jsonTrue(e, "on"), text ? *text : Json());
  } else if (type == QLatin1String("clear")) {
    _stopWaiting();
    _carryByte.reset();
    _outPeak = 0;
    if (_player) platform::quietly(_player->clear());
  } else if (type == QLatin1String("task")) {
    if (jsonText(e, "state") == QLatin1String("done"))
      _taskText.reset();
    else
      _taskText = jsonString(e, "text");
    _notify();
  } else if (type == QLatin1String("fallback")) {
    const QString reason = jsonMemberText(e, "reason");
    _fallback(jsonPresent(e, "reason") && !reason.isEmpty() ? reason : QStringLiteral("provider"));
  } else if (type == QLatin1String("end")) {
    const Json* r = jsonFind(e, "reason");
    const QString reason = r && !r->is_null() ? jsonTextForm(*r) : QStringLiteral("stop");
    if (reason == QLatin1String("error")) {
      _fallback(QStringLiteral("provider"));
    } else {
      _endReason = reason;
      _finish(LivePhase::ended);
    }
  }
}

void LiveController::_onTranscript(const Json& e) {
  const Json* t = jsonFind(e, "text");
  const QString text = jsTrim(t && !t->is_null() ? jsonTextForm(*t) : QString());
  if (text.isEmpty()) return;
  const QString role = jsonText(e, "role") == QLatin1String("assistant") ? QStringLiteral("assistant")
                                                                         : QStringLiteral("user");
  const Json* f = jsonFind(e, "final");
  const bool partial = f && f->is_boolean() && !f->get<bool>();
  if (role != _lastRole) {
    _lastRole = role;
    if (role == QLatin1String("user")) {
      _heard.clear();
      _said.clear();
    }
  }
  QString& line = role == QLatin1String("user") ? _heard : _said;
  if (partial && !line.isEmpty() && !text.startsWith(line))
    line = line + u' ' + text;
  else
    line = text;
  _notify();
}

void LiveController::_onAudio(QByteArray bytes) {
  _stopWaiting();
  if (_carryByte) {
    bytes.prepend(*_carryByte);
    _carryByte.reset();
  }
  if (bytes.size() % 2) {
    _carryByte = bytes.back();
    bytes.chop(1);
  }
  if (bytes.isEmpty()) return;
  _outPeak = std::max(_outPeak, pcmLevel(bytes));
  if (_player) _player->feed(std::move(bytes));
}

void LiveController::_onMic(const QByteArray& pcm) {
  if (_finished || !_ready || _muted) return;
  _micPeak = std::max(_micPeak, pcmLevel(pcm));
  if (_socket) _socket->addBinary(pcm);
}

void LiveController::_onTick() {
  _meterTimer = _clock->after(kMeterTick, [this] { _onTick(); });
  double target = _phase == LivePhase::speaking ? _outPeak : _micPeak;
  if (target <= _level) target = _level * 0.8;
  _micPeak *= 0.5;
  _outPeak *= 0.85;
  const double value = target < 0.01 ? 0 : std::clamp(target, 0.0, 1.0);
  if (std::abs(value - _level) > 0.01) {
    _level = value;
    _notify();
  }
}

void LiveController::_setWaiting(bool on, const Json& text) {
  if (!on) {
    _stopWaiting();
    return;
  }
  if (_finished || _waiting) return;
  _waiting = true;
  const QString t = jsTrim(text.is_string() ? jsonQString(text) : QString());
  _waitText = t.isEmpty() ? std::nullopt : std::optional<QString>(t);
  _blip();
  _notify();
}

void LiveController::_stopWaiting() {
  _cueTimer.reset();
  if (!_waiting) return;
  _waiting = false;
  _waitText.reset();
  _notify();
}

void LiveController::_blip() {
  if (!_waiting || _finished) return;
  if (_player) _player->feed(thinkingBlip());
  _cueTimer = _clock->after(kCueEvery, [this] { _blip(); });
}

QCoro::Task<> LiveController::tap() {
  if (_finished || !_ready || (_phase != LivePhase::speaking && _phase != LivePhase::thinking)) co_return;
  _send(Json{{"type", "interrupt"}});
  _carryByte.reset();
  _outPeak = 0;
  _stopWaiting();
  _phase = LivePhase::listening;
  _notify();
  if (_player) co_await _player->clear();
}

void LiveController::setMuted(bool on) {
  if (on == _muted || _finished) return;
  _muted = on;
  _send(Json{{"type", "mute"}, {"on", on}});
  _notify();
}

QCoro::Task<> LiveController::switchProvider(QString provider) {
  if (_finished || _closed || !_ready || !_socket) co_return;
  if (_provider == provider && !_pendingProvider) co_return;
  _pendingProvider = provider;
  _providerError.reset();
  _send(Json{{"type", "switch_provider"}, {"provider", jsonValue(provider)}});
  _notify();
}

void LiveController::configure(std::optional<QString> voice, std::optional<QString> style,
                               std::optional<double> speed) {
  if (_finished || !_ready || !_socket) return;
  Json m{{"type", "config"}};
  if (voice) m["voice"] = jsonValue(*voice);
  if (style) m["style"] = jsonValue(*style);
  if (speed) m["speed"] = *speed;
  _send(m);
  if (voice && *voice != QLatin1String("auto")) _notify();
}

QCoro::Task<bool> LiveController::toggleCamera() {
  if (_finished || _closed || !_video) co_return false;
  const bool on = co_await _video->startCamera();
  if (!on) _notify();
  co_return on;
}

QCoro::Task<bool> LiveController::toggleScreen() {
  if (_finished || _closed || !_video) co_return false;
  const bool on = co_await _video->startScreen();
  if (!on) _notify();
  co_return on;
}

QCoro::Task<bool> LiveController::flipCamera() {
  if (_finished || _closed || !_video) co_return false;
  const bool on = co_await _video->flipCamera();
  if (!on) _notify();
  co_return on;
}

QCoro::Task<> LiveController::stopVideo() {
  if (_video) co_await _video->stop();
  _notify();
}

void LiveController::_onClosed() {
  if (_finished || _closed) return;
  const std::optional<int> code = _socket ? _socket->closeCode() : std::nullopt;
  if (code == 4409) {
    _endReason = QStringLiteral("replaced");
    _finish(LivePhase::ended);
  } else if (code == 4403) {
    _fallback(QStringLiteral("disabled"));
  } else if (code == 1000 && _ready) {
    _finish(LivePhase::ended);
  } else {
    _fallback(QStringLiteral("provider"));
  }
}

QCoro::Task<> LiveController::close() {
  if (_closed) co_return;
  _closed = true;
  if (!_finished) {
    _send(Json{{"type", "stop"}});
    _finish(LivePhase::ended);
  }
}

void LiveController::dispose() {
  _disposed = true;
  if (!_closed) platform::quietly(close());
}

void LiveController::_fallback(const QString& reason) {
  if (_finished) return;
  _fallbackReason = reason;
  _finish(LivePhase::fellBack);
}

void LiveController::_finish(LivePhase phase) {
  if (_finished) return;
  _finished = true;
  ++_generation;
  _phase = phase;
  _level = 0;
  _notify();
  _teardown();
}

void LiveController::_teardown() {
  _readyTimer.reset();
  _meterTimer.reset();
  _cueTimer.reset();
  _waiting = false;
  if (auto video = std::move(_video)) {
    video->disconnect(this);
    platform::quietly(endVideo(std::move(video)));
  }
  disconnect(_micChunks);
  if (auto mic = std::move(_mic)) platform::quietly(stopMic(std::move(mic)));
  disconnect(_socketText);
  disconnect(_socketBinary);
  disconnect(_socketDone);
  if (auto socket = std::move(_socket)) platform::quietly(closeSocket(std::move(socket)));
  if (auto player = std::move(_player)) platform::quietly(endPlayer(std::move(player)));
  _completeReady(false);
}

void LiveController::_send(const Json& message) {
  if (!_socket) return;
  _socket->addText(QString::fromStdString(message.dump()));
}

}  // namespace talk
