#pragma once

// The default microphone input and the encoder of its recordings behind small
// interfaces. Qt Multimedia, FFmpeg's libraries and speexdsp (and the sound
// libraries they bring) live in the library velmora-mic beside the app,
// loaded at the first recording, so a start never pays for them.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "voice/sounding.h"

class QIODevice;

// Interleaved samples in the machine's byte order.
enum class MicSample { unknown, u8, s16, s32, f32 };

struct MicFormat {
  MicSample sample = MicSample::unknown;
  int rate = 0;
  int channels = 0;
};

// One recording: samples in, an MPEG-4 audio file out, the work on a thread
// of its own. Fed from one thread.
class MicRecording {
 public:
  // Drops what is not written yet; a pending `finish` hears of it.
  virtual ~MicRecording() = default;
  // Samples in the recording's format, with what the app played as they came
  // (the echo canceller's far end; ignored when not cleaning).
  virtual void push(QByteArray samples, std::optional<voice::Sounding> playing) = 0;
  // The loudest sample written since the last call, 0..1.
  virtual double takePeak() = 0;
  // Completes the file. `done` runs once, on the recording's thread (in the
  // destructor when the recording is dropped first): the reason it failed or
  // an empty text, and the samples written (none written: no file is left).
  virtual void finish(std::function<void(QString why, qint64 samples)> done) = 0;
};

class MicInput {
 public:
  virtual ~MicInput() = default;
  // 44.1 kHz mono 16-bit when the input takes it, else the input's own.
  virtual MicFormat format() const = 0;
  // Starts capturing 200 ms buffers; the samples' device (owned by the
  // input), or null when the input does not answer.
  virtual QIODevice* start() = 0;
  virtual void stop() = 0;
  // A recording of this input's samples into `path`: AAC-LC, 64 kbit/s,
  // 44.1 kHz, mono; `clean` cancels the echo of what the app plays, controls
  // the gain and suppresses noise. Null with the reason when refused.
  virtual std::unique_ptr<MicRecording> record(const QString& path, bool clean, QString& why) = 0;
};

// The default input, or null when there is none. Throws std::runtime_error
// when velmora-mic cannot be loaded.
std::unique_ptr<MicInput> openMicInput();

// The library's entry: a new input the caller owns, or null.
#define VELMORA_MIC_ENTRY_SYMBOL "velmora_mic_open"
using VelmoraMicEntry = MicInput* (*)();
