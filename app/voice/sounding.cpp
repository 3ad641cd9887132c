#include "voice/sounding.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "voice/speech_text.h"
#include "voice/voice_deck.h"

namespace voice {
namespace {

qint64 steadyMs(core::Clock* clock) { return (clock ? *clock : core::systemClock()).monotonicMs(); }

}  // namespace

std::optional<Sounding> sounding() {
  if (auto playing = deck().sounding()) return playing;
  return SpeechPlayer::sounding();
}

void SoundingTrack::start(QString path) {
  _path = std::move(path);
  _position = std::chrono::milliseconds(0);
  _at = steadyMs(_clock);
  _playing = false;
}

void SoundingTrack::moved(std::chrono::milliseconds position) {
  _position = std::max(position, std::chrono::milliseconds(0));
  _at = steadyMs(_clock);
}

void SoundingTrack::playing(bool on) {
  if (on == _playing) return;
  // A resumed player goes on from where it stood.
  if (const auto at = now(); at && !on) moved(std::chrono::milliseconds(std::llround(at->position * 1000)));
  _playing = on;
  _at = steadyMs(_clock);
}

void SoundingTrack::rate(double value) {
  if (const auto at = now()) moved(std::chrono::milliseconds(std::llround(at->position * 1000)));
  _rate = value;
}

void SoundingTrack::stop() {
  _path.clear();
  _playing = false;
}

std::optional<Sounding> SoundingTrack::now() const {
  if (!_playing || _path.isEmpty()) return std::nullopt;
  // Carried forward at most 2 s: a player that stopped reporting has stalled.
  const double since = std::clamp(double(steadyMs(_clock) - _at) / 1000, 0.0, 2.0);
  const double rate = std::isfinite(_rate) && _rate > 0 ? _rate : 1.0;
  return Sounding{_path, double(_position.count()) / 1000 + since * rate, rate};
}

}  // namespace voice
