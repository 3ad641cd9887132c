#pragma once

// The encoder of microphone recordings, part of velmora-mic: samples of any
// format are converted to 44.1 kHz mono, optionally cleaned (the echo of what
// the app plays cancelled over a 200 ms tail, then gain control and noise
// suppression), encoded to AAC-LC at 64 kbit/s and written to an MPEG-4 audio
// file as they come.
//
//   QString why;
//   auto encoder = MicEncoder::open(path, {MicSample::s16, 48000, 2}, false, why);
//   encoder->push(bytes.constData(), bytes.size(), voice::sounding());
//   if (!encoder->finish()) ... encoder->error()

#include <QString>
#include <memory>
#include <optional>

#include "composer/mic_input.h"
#include "voice/sounding.h"

class MicEncoder {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kBitRate = 64000;
  static constexpr int kTailMs = 200;

  // Checks the format and creates `path`; null with the reason when refused,
  // and then nothing is written.
  static std::unique_ptr<MicEncoder> open(const QString& path, MicFormat format, bool clean, QString& why);
  ~MicEncoder();

  // Whole samples of `data`; a split sample waits for the next call. False
  // once writing failed (error()).
  bool push(const char* data, qsizetype size, const std::optional<voice::Sounding>& playing);
  // The loudest sample written since the last call, 0..1.
  double takePeak();
  // Writes the rest and the file's index; false with error(). With no
  // samples written no file is left.
  bool finish();
  qint64 samples() const;
  const QString& error() const;

  struct State;

 private:
  explicit MicEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> _s;
};

// A MicRecording over MicEncoder on a thread of its own.
std::unique_ptr<MicRecording> startMicRecording(const QString& path, MicFormat format, bool clean, QString& why);
