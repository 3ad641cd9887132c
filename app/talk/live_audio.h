#pragma once

// The devices of a live talk: the player that turns the streamed reply PCM
// into short WAV clips played by two slots in turn, the microphone stream and
// the video source (neither camera nor screen on this system).

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/link_clock.h"
#include "talk/live_entry.h"

namespace platform {
class Completion;
class Latch;
}  // namespace platform

namespace talk {

// A 44-byte WAV header (24 kHz, mono, 16-bit) before the PCM.
QByteArray pcmToWav(const QByteArray& pcm);
// 0..1: −50 dBFS and below read 0, full scale 1.
double pcmLevel(const QByteArray& pcm);

class WavSlot {
 public:
  virtual ~WavSlot() = default;
  virtual QCoro::Task<> load(QByteArray wav) = 0;
  // Ends when the clip has ended (or was stopped).
  virtual QCoro::Task<> play() = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<> dispose() = 0;
};

// A slot over the live output; the two slots of a player share one.
class PlayerSlot final : public WavSlot {
 public:
  explicit PlayerSlot(std::shared_ptr<LiveOut> out) : _out(std::move(out)) {}
  ~PlayerSlot() override;
  QCoro::Task<> load(QByteArray wav) override;
  QCoro::Task<> play() override;
  QCoro::Task<> stop() override;
  QCoro::Task<> dispose() override;

 private:
  std::shared_ptr<LiveOut> _out;
  QByteArray _pcm;
  std::shared_ptr<platform::Latch> _signal;
};

class LivePlayer {
 public:
  virtual ~LivePlayer() = default;
  virtual QCoro::Task<> start() = 0;
  virtual void feed(QByteArray bytes) = 0;
  virtual QCoro::Task<> clear() = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual void dispose() = 0;
};

class WavLivePlayer final : public LivePlayer {
 public:
  static constexpr int kStartBytes = 4800;   // 100 ms plays at once
  static constexpr int kLargestClip = 19200;  // 400 ms
  static constexpr int kSmallestFeed = 2;
  static constexpr std::chrono::milliseconds kWake{100};

  WavLivePlayer(std::array<std::shared_ptr<WavSlot>, 2> slots,
                std::shared_ptr<platform::LinkClock> clock = platform::LinkClock::system());
  ~WavLivePlayer() override;
  QCoro::Task<> start() override { co_return; }
  void feed(QByteArray bytes) override;
  QCoro::Task<> clear() override;
  QCoro::Task<> stop() override { return clear(); }
  void dispose() override;

  struct State;

 private:
  std::shared_ptr<State> _s;
};

// The microphone as a stream of PCM chunks.
class LiveMic : public QObject {
  Q_OBJECT
 public:
  // False when the microphone may not be used; throws MicMissing when there is none and
  // another error when it fails to start.
  virtual QCoro::Task<bool> start(int rate) = 0;
  virtual QCoro::Task<> stop() = 0;

 Q_SIGNALS:
  void chunk(const QByteArray& pcm);
  void failed(const QString& error);
};

class RecordLiveMic final : public LiveMic {
  Q_OBJECT
 public:
  // Null: no microphone.
  explicit RecordLiveMic(std::unique_ptr<LiveIn> in) : _in(std::move(in)) {}
  ~RecordLiveMic() override;
  QCoro::Task<bool> start(int rate) override;
  QCoro::Task<> stop() override;

 private:
  std::unique_ptr<LiveIn> _in;
  bool _open = true;
};

enum class LiveVideoMode { none };

class LiveVideoSource : public QObject {
  Q_OBJECT
 public:
  virtual QCoro::Task<> dispose() = 0;

 Q_SIGNALS:
  void changed();
};

// Reports camera and screen as unsupported.
class IoLiveVideoSource final : public LiveVideoSource {
  Q_OBJECT
 public:
  QCoro::Task<bool> startCamera(bool front = false);
  QCoro::Task<bool> startScreen();
  QCoro::Task<bool> flipCamera() { return startCamera(true); }
  QCoro::Task<> stop();
  QCoro::Task<> dispose() override;
  std::optional<LiveVideoMode> mode() const { return std::nullopt; }
  const std::optional<QString>& error() const { return _error; }
  bool disposed() const { return _disposed; }

 private:
  std::optional<QString> _error;
  bool _disposed = false;
  int _generation = 0;
};

// The devices a live controller makes; tests replace them.
struct LiveDeviceMakers {
  std::function<std::unique_ptr<LivePlayer>()> player;
  std::function<std::unique_ptr<LiveMic>()> mic;
  std::function<std::unique_ptr<IoLiveVideoSource>()> video;
};

// The system's: the output and microphone of velmora-live; no player when
// the library or the output device is missing.
std::unique_ptr<LivePlayer> makeLivePlayer();
std::unique_ptr<LiveMic> makeLiveMic();
std::unique_ptr<IoLiveVideoSource> makeLiveVideoSource();
LiveDeviceMakers systemLiveDevices();

}  // namespace talk
