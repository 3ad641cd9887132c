#pragma once

// One live voice conversation: a ticket, the assistant's live socket, "ready",
// then the microphone's PCM out and the assistant's PCM in, with the state
// the talk page shows. One controller serves one attempt; it never reconnects.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/link_clock.h"
#include "talk/live_audio.h"

class TerminalSocket;

namespace platform {
class Latch;
}

namespace talk {

// In this order: the page compares phases.
enum class LivePhase { connecting, listening, thinking, speaking, ended, denied, fellBack };

// The notice of a provider error.
QString liveProviderErrorText(const QString& provider, const QString& reason);
// "Gemini 4 Live", "ChatGPT" or "Grok"; "Gemini 4 Live" for anything else.
QString liveProviderName(const QString& provider);
// The waiting cue: 494 Hz then 659 Hz, 120 ms each, 24 kHz PCM.
QByteArray thinkingBlip();

class LiveController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRate = kLiveRate;
  static constexpr std::chrono::milliseconds kTicketLimit{10000};
  static constexpr std::chrono::milliseconds kSocketLimit{10000};
  static constexpr std::chrono::milliseconds kReadyLimit{15000};
  static constexpr std::chrono::milliseconds kMeterTick{40};
  static constexpr std::chrono::milliseconds kCueEvery{1800};

  using TicketSource = std::function<QCoro::Task<QString>()>;
  using SocketOpener = std::function<QCoro::Task<std::shared_ptr<TerminalSocket>>(QString ticket, int rate)>;

  LiveController(TicketSource tickets, SocketOpener opener, LiveDeviceMakers devices = systemLiveDevices(),
                 std::shared_ptr<platform::LinkClock> clock = platform::LinkClock::system());
  ~LiveController() override;

  QCoro::Task<> start();
  QCoro::Task<> close();
  // No more notices; closes when not closed yet (not awaited).
  void dispose();
  QCoro::Task<> switchProvider(QString provider);
  void configure(std::optional<QString> voice, std::optional<QString> style, std::optional<double> speed);
  void setMuted(bool on);
  QCoro::Task<> tap();
  QCoro::Task<bool> toggleCamera();
  QCoro::Task<bool> toggleScreen();
  QCoro::Task<bool> flipCamera();
  QCoro::Task<> stopVideo();

  LivePhase phase() const { return _phase; }
  double level() const { return _level; }
  const QString& heard() const { return _heard; }
  const QString& said() const { return _said; }
  const std::optional<QString>& taskText() const { return _taskText; }
  bool waiting() const { return _waiting; }
  const std::optional<QString>& waitText() const { return _waitText; }
  const std::optional<QString>& fallbackReason() const { return _fallbackReason; }
  const std::optional<QString>& endReason() const { return _endReason; }
  const std::optional<QString>& provider() const { return _provider; }
  const std::optional<QString>& pendingProvider() const { return _pendingProvider; }
  const std::optional<QString>& providerError() const { return _providerError; }
  bool muted() const { return _muted; }
  bool ready() const { return _ready; }
  bool closed() const { return _closed; }
  bool finished() const { return _finished; }
  bool videoActive() const { return false; }
  bool cameraSupported() const { return false; }
  std::optional<LiveVideoMode> videoMode() const { return std::nullopt; }
  std::optional<QString> videoError() const;

 Q_SIGNALS:
  void changed();

 private:
  bool _current(int attempt) const { return _generation == attempt && !_finished; }
  QCoro::Task<> _openAudio(int attempt);
  void _onText(const QString& text);
  void _onEvent(const Json& e);
  void _onTranscript(const Json& e);
  void _onAudio(QByteArray bytes);
  void _onMic(const QByteArray& pcm);
  void _onClosed();
  void _onTick();
  void _setWaiting(bool on, const Json& text);
  void _stopWaiting();
  void _blip();
  void _fallback(const QString& reason);
  void _finish(LivePhase phase);
  void _teardown();
  void _send(const Json& message);
  void _notify();
  void _completeReady(bool value);

  TicketSource _tickets;
  SocketOpener _opener;
  LiveDeviceMakers _devices;
  std::shared_ptr<platform::LinkClock> _clock;
  std::unique_ptr<LivePlayer> _player;
  std::unique_ptr<LiveMic> _mic;
  std::unique_ptr<IoLiveVideoSource> _video;
  std::shared_ptr<TerminalSocket> _socket;
  QMetaObject::Connection _socketText, _socketBinary, _socketDone, _micChunks;
  std::shared_ptr<void> _readyTimer, _meterTimer, _cueTimer;
  struct ReadySignal;
  std::shared_ptr<ReadySignal> _readySignal;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  LivePhase _phase = LivePhase::connecting;
  double _level = 0;
  QString _heard, _said;
  std::optional<QString> _taskText, _waitText, _fallbackReason, _endReason, _provider, _pendingProvider,
      _providerError;
  bool _waiting = false, _muted = false, _ready = false, _closed = false, _finished = false;
  int _generation = 0;
  bool _disposed = false, _capsSent = false;
  double _micPeak = 0, _outPeak = 0;
  QString _lastRole;
  std::optional<char> _carryByte;
};

}  // namespace talk
