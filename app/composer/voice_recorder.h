#pragma once

// Microphone recording of voice messages and dictation: the recorder behind
// replaceable factories, its temporary folder, the reduction of its level
// samples to waveform bars, the clock text and the press-and-hold gesture of
// the composer's voice button.
//
//   auto voice = micVoice();
//   if (co_await voice->start()) { ...; auto bytes = co_await voice->stop(); }
//   voice->dispose();

#include <QByteArray>
#include <QCoroTask>
#include <QPointF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class MicInput;
class MicRecording;
class QIODevice;
class QObject;
class QTimer;

// The longest voice message.
inline constexpr std::chrono::seconds maxVoice{900};

// "0:07", "12:30": whole minutes, a colon and two-digit seconds.
QString voiceClock(std::chrono::milliseconds elapsed);

// No microphone to record from: a kind of its own, so that callers can say so.
class MicMissing : public std::runtime_error {
 public:
  MicMissing() : std::runtime_error("микрофон не найден") {}
};

// A recorder of the microphone. Levels are dBFS, one per 100 ms of recording
// (−160 for silence); emptied by each start, kept after stop and cancel.
class Voice {
 public:
  virtual ~Voice() = default;
  // False when the microphone may not be used; throws when recording cannot start
  // (MicMissing when there is none).
  virtual QCoro::Task<bool> start() = 0;
  // The recorded bytes; none when nothing was recorded.
  virtual QCoro::Task<std::optional<QByteArray>> stop() = 0;
  // Ends the recording and drops it.
  virtual QCoro::Task<> cancel() = 0;
  // Releases the recorder at once.
  virtual void dispose() = 0;
  const std::vector<double>& levels() const { return _levels; }

  // 48 bars of 0..31 from level samples (each bar the loudest of its share);
  // none for no samples.
  static std::optional<std::vector<int>> barsOf(const std::vector<double>& levels);
  // A level as stored: infinite or not a number reads as −160.
  static double levelOf(double dbfs);

 protected:
  std::vector<double> _levels;
};

using VoicePtr = std::shared_ptr<Voice>;

// The folder of one recording, inside the system's temporary folder.
class MicTempDir {
 public:
  explicit MicTempDir(QString path);
  ~MicTempDir();
  const QString& path() const { return _path; }
  QString recordPath() const { return _path + QStringLiteral("/voice.m4a"); }
  // Deletes the folder and what it holds off the UI thread; errors ignored.
  void dispose();

 private:
  QString _path;
  bool _disposed = false;
};

// A new folder "velmora-voice" + a unique suffix; throws when it cannot be made.
QCoro::Task<std::shared_ptr<MicTempDir>> createMicTempDir();
// All bytes of a recorded file (at most 64 MiB); none when it is empty or missing.
QCoro::Task<std::optional<QByteArray>> readRecordedAudio(QString path);

// The default input through Qt Multimedia's audio source (openMicInput): its
// samples are encoded as they come to AAC-LC, 64 kbit/s, 44.1 kHz, mono in an
// MPEG-4 audio file of the folder, and give the level reports. With
// `echoCancel` the echo of what the app plays (voice::sounding) is cancelled
// and gain control and noise suppression run before encoding.
class MicVoice : public Voice {
 public:
  explicit MicVoice(bool echoCancel = false);
  ~MicVoice() override;

  bool echoCancel() const { return _echoCancel; }
  // The running recording's folder, or none.
  std::shared_ptr<MicTempDir> folder() const { return _folder; }

  QCoro::Task<bool> start() override;
  QCoro::Task<std::optional<QByteArray>> stop() override;
  QCoro::Task<> cancel() override;
  void dispose() override;

 private:
  QCoro::Task<bool> _permitted();
  // Ends the capture; every sample so far has gone to the recording.
  void _halt();
  void _read();
  void _clean();

  bool _echoCancel;
  std::unique_ptr<QObject> _context;  // owns the connections and the Qt objects
  MicInput* _source = nullptr;  // owned by _context
  QIODevice* _sourceIo = nullptr;
  QTimer* _levelTick = nullptr;
  std::unique_ptr<MicRecording> _recording;
  std::shared_ptr<MicTempDir> _folder;
  // Each start makes a new generation; a late answer of an older one is dropped.
  int _generation = 0;
  // Gone with the recorder: a stop still waiting then touches nothing.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// A factory of recorders, held by the screen that records (tests hand their
// own). micVoice gives a MicVoice without echo cancelling, bargeMicVoice one
// with it.
using MakeVoice = std::function<VoicePtr()>;
VoicePtr micVoice();
VoicePtr bargeMicVoice();

enum class VoicePhase { idle, holding, locked };
enum class VoiceMove { none, cancel, lock };

// One press on the voice button: drags are logical pixels measured from the
// origin, never negative.
struct VoiceGesture {
  QPointF origin;
  VoicePhase phase = VoicePhase::idle;
  qreal left = 0;
  qreal up = 0;
  bool rebasePending = false;

  static constexpr qreal cancelDrag = 100;
  static constexpr qreal lockDrag = 60;

  void down(QPointF point);
  // While holding: cancel from 100 px left (it wins), lock from 60 px up.
  VoiceMove move(QPointF point);
  // Asks that the next move keep the drags so far; true while holding.
  bool rebase();
  // Back to idle with both drags 0.
  void reset();
};
