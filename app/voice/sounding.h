#pragma once

// What the app itself plays right now: the echo canceller of the microphone
// takes it as the sound to remove. Header-only data, so the microphone's
// library can carry it without linking the app.

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace core {
class Clock;
}

namespace voice {

struct Sounding {
  QString path;         // the local file that plays
  double position = 0;  // seconds into it, now
  double rate = 1;      // playback rate
};

// The deck's item while it plays, else a speech clip while it plays; none
// when the app is quiet.
std::optional<Sounding> sounding();

// One player's file and its last reported position, carried forward by the
// clock while it plays (players report positions only now and then).
class SoundingTrack {
 public:
  // The clock positions are carried forward by; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }
  void start(QString path);
  void moved(std::chrono::milliseconds position);
  void playing(bool on);
  void rate(double value);
  void stop();
  std::optional<Sounding> now() const;

 private:
  QString _path;
  std::chrono::milliseconds _position{0};
  core::Clock* _clock = nullptr;  // none: the system's
  qint64 _at = 0;  // the clock's steady milliseconds
  double _rate = 1;
  bool _playing = false;
};

}  // namespace voice
