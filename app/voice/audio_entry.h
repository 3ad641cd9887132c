#pragma once

// The platform audio player behind a small interface. Qt Multimedia (and the
// sound libraries it brings) lives in the library velmora-audio beside the
// app, loaded at the first playback, so a start never pays for it.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>

namespace voice {

// One platform audio player that plays a local file at a settable rate.
// Events go to the callbacks; a disposed player calls none of them.
class Players {
 public:
  virtual ~Players() = default;
  // Plays the file; throws std::runtime_error when it cannot start.
  virtual QCoro::Task<> play(QString path) = 0;
  virtual QCoro::Task<> pause() = 0;
  virtual QCoro::Task<> resume() = 0;
  virtual QCoro::Task<> seek(std::chrono::milliseconds position) = 0;
  virtual QCoro::Task<> rate(double value) = 0;
  virtual void dispose() = 0;
  // False when the system has nowhere to play sound (no sound server or
  // device): the player would run its clock in silence.
  virtual bool hasOutput() const { return true; }

  std::function<void(std::chrono::milliseconds)> onDuration;
  std::function<void(std::chrono::milliseconds)> onPosition;
  std::function<void(bool)> onPlaying;
  std::function<void()> onDone;
};

}  // namespace voice

// The library's entry: a new player the caller owns.
#define VELMORA_AUDIO_ENTRY_SYMBOL "velmora_audio_open"
using VelmoraAudioEntry = voice::Players* (*)();
