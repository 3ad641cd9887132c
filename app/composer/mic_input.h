#pragma once

// The default microphone input behind a small interface. Qt Multimedia (and
// the sound libraries it brings) lives in the library velmora-mic beside the
// app, loaded at the first recording, so a start never pays for it.

#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;
class QObject;

class MicInput {
 public:
  virtual ~MicInput() = default;
  // Chooses the format: 44.1 kHz mono 16-bit when the input takes it, else
  // the input's own. ffmpeg's name of its raw sample format, empty when it
  // has none.
  virtual QString rawFormat() const = 0;
  virtual int rate() const = 0;
  virtual int channels() const = 0;
  // Starts capturing 200 ms buffers; the samples' device (owned by the
  // input), or null when the input does not answer.
  virtual QIODevice* start() = 0;
  virtual void stop() = 0;
  // The loudest sample of `data` as 0..1 (whole samples only), at least `floor`.
  virtual double peak(const QByteArray& data, double floor) const = 0;
};

// The default input, or null when there is none. Throws std::runtime_error
// when velmora-mic cannot be loaded.
std::unique_ptr<MicInput> openMicInput();

// The library's entry: a new input the caller owns, or null.
#define VELMORA_MIC_ENTRY_SYMBOL "velmora_mic_open"
using VelmoraMicEntry = MicInput* (*)();
