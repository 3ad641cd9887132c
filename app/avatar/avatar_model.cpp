#include "avatar/avatar_model.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

double clampTo(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::clamp(v, lo, hi);
}

void ease(double& x, double target, double rate, double dt) { x += (target - x) * (1 - std::exp(-rate * dt)); }

std::uint64_t splitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

AvatarMood avatarMoodFrom(const QString& name) {
  if (name == u"listening") return AvatarMood::listening;
  if (name == u"thinking") return AvatarMood::thinking;
  if (name == u"speaking") return AvatarMood::speaking;
  if (name == u"working") return AvatarMood::working;
  return AvatarMood::idle;
}

AvatarRandom::AvatarRandom(std::uint64_t seed) {
  for (auto& s : _s) s = splitMix(seed);
}

AvatarRandom::AvatarRandom() : AvatarRandom(QRandomGenerator::system()->generate64()) {}

double AvatarRandom::next() {
  // xoshiro256**
  const std::uint64_t result = rotl(_s[1] * 5, 7) * 9;
  const std::uint64_t t = _s[1] << 17;
  _s[2] ^= _s[0];
  _s[3] ^= _s[1];
  _s[1] ^= _s[2];
  _s[0] ^= _s[3];
  _s[2] ^= t;
  _s[3] = rotl(_s[3], 45);
  return double(result >> 11) * 0x1.0p-53;
}

AvatarModel::AvatarModel(QObject* parent) : QObject(parent) {}

AvatarModel::AvatarModel(std::uint64_t seed, QObject* parent) : QObject(parent), random(seed) {}

std::optional<double> AvatarModel::_level() const {
  if (!voiceLevel) return std::nullopt;
  return clampTo(*voiceLevel, 0, 1);
}

void AvatarModel::advance(double dt, double raw) {
  dt = clampTo(dt, 0, 0.05);
  raw = std::isfinite(raw) ? std::max(0.0, raw) : 0.0;
  clock += dt;
  wallClock += raw;

  for (int m = 0; m < kAvatarMoods; ++m) ease(moodWeights[std::size_t(m)], m == int(mood) ? 1 : 0, 7.5, dt);

  if (clock >= nextGazeAt) _pickNextGaze();

  ease(gazeX, std::clamp(gazeTargetX + 0.025 * std::sin(2.3 * clock), -1.0, 1.0), 19, dt);
  ease(gazeY, std::clamp(gazeTargetY + 0.02 * std::cos(1.9 * clock), -1.0, 1.0), 19, dt);

  const double L = weight(AvatarMood::listening), T = weight(AvatarMood::thinking);
  const double S = weight(AvatarMood::speaking), W = weight(AvatarMood::working);
  const double M = mouthOpen;
  ease(headTurn, 0.56 * gazeX + 0.03 * std::sin(0.85 * clock), 6.2, dt);
  ease(headNod, 0.44 * gazeY - 0.04 * S * M, 6.2, dt);
  ease(headTilt, 0.052 * gazeX + 0.055 * L * std::cos(1.1 * clock) - 0.045 * T + 0.014 * std::sin(0.95 * clock), 6.2,
       dt);
  ease(energy, 0.24 * T + (0.1 + 0.14 * M) * S + 0.12 * W + 0.05 * std::max(0.0, std::sin(0.7 * clock)), 6.2, dt);
  ease(perk, 0.26 * L + 0.12 * S * M - 0.16 * T, 6.2, dt);

  if (blinkStart < 0 && clock >= nextBlinkAt) _startBlink();
  if (blinkStart >= 0 && clock - blinkStart > blinkDuration) {
    blinkStart = -1;
    lastBlinkEnd = clock;
  }

  const auto level = _level();
  const double v = level ? 0.14 + 0.86 * *level
                         : std::clamp(0.42 + 0.42 * std::sin(11.2 * clock) * std::sin(4.5 * clock), 0.0, 1.0);
  ease(mouthOpen, S * v, 18, dt);
  ease(pulse, level ? *level : 0.5 + 0.5 * std::sin(3 * clock), 12, dt);

  Q_EMIT changed();
}

void AvatarModel::holdStill(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return;
  wallClock += seconds;
  nextGazeAt -= seconds;
  nextBlinkAt -= seconds;
  lastBlinkEnd -= seconds;
}

void AvatarModel::_pickNextGaze() {
  ++gazeCount;
  const double oldX = gazeTargetX, oldY = gazeTargetY;
  auto r = [this] { return random.next(); };
  const int c5 = gazeCount % 5, c3 = gazeCount % 3;
  switch (mood) {
    case AvatarMood::idle: {
      const double rx = r(), ry = r(), ri = r();
      if (c5 == 1) {
        gazeTargetX = -0.62 - 0.3 * rx;
        gazeTargetY = 0.36 * (ry - 0.5);
        nextGazeAt = clock + 0.65 + 0.75 * ri;
      } else if (c5 == 2) {
        gazeTargetX = 0.62 + 0.3 * rx;
        gazeTargetY = 0.36 * (ry - 0.5);
        nextGazeAt = clock + 0.75 + 0.95 * ri;
      } else if (c5 == 4) {
        gazeTargetX = 0.88 * (2 * rx - 1);
        gazeTargetY = 0.52 * (2 * ry - 1);
        nextGazeAt = clock + 0.85 + 1.35 * ri;
      } else {
        gazeTargetX = 0.16 * (rx - 0.5);
        gazeTargetY = 0.14 * (ry - 0.5);
        nextGazeAt = clock + 1.1 + 1.5 * ri;
      }
      break;
    }
    case AvatarMood::listening: {
      nextGazeAt = clock + 0.85 + 1.35 * r();
      const double c = r(), rx = r(), ry = r();
      gazeTargetX = c < 0.55 ? 0.24 * (rx - 0.5) : 0.58 * (2 * rx - 1);
      gazeTargetY = c < 0.55 ? 0.18 * (ry - 0.5) : 0.32 * (ry - 0.5);
      break;
    }
    case AvatarMood::thinking: {
      nextGazeAt = clock + 1.05 + 1.15 * r();
      const double base = c3 == 0 ? -0.72 : c3 == 1 ? 0.78 : 0.35;
      const double rx = r(), ry = r();
      gazeTargetX = base + 0.22 * (rx - 0.5);
      gazeTargetY = -0.58 - 0.28 * ry;
      break;
    }
    case AvatarMood::speaking: {
      nextGazeAt = clock + 0.75 + 1.25 * r();
      const double c = r(), rx = r(), ry = r();
      gazeTargetX = c >= 0.5 ? 0.64 * (2 * rx - 1) : 0.22 * (rx - 0.5);
      gazeTargetY = 0.34 * (ry - 0.5);
      break;
    }
    case AvatarMood::working: {
      nextGazeAt = clock + 0.55 + 0.85 * r();
      const double rx = r(), ry = r();
      const double s = gazeCount % 2 != 0 ? 1 : -1;
      gazeTargetX = c5 == 0 ? 0 : s * (0.35 + 0.42 * rx);
      gazeTargetY = 0.14 + 0.22 * (ry - 0.5);
      break;
    }
  }
  const double shift = std::hypot(gazeTargetX - oldX, gazeTargetY - oldY);
  if (shift > 0.78 && blinkStart < 0 && clock - lastBlinkEnd > 0.75 && r() < 0.52) _startBlink(0.18, false);
}

void AvatarModel::_startBlink(double duration, bool allowDouble) {
  blinkStart = clock;
  blinkDuration = duration;
  if (allowDouble && random.next() < 0.24) {
    nextBlinkAt = clock + duration + 0.11 + 0.06 * random.next();
    return;
  }
  nextBlinkAt = clock + 1.7 + 2.4 * random.next();
}

double AvatarModel::eyeOpen() const {
  const double base = std::clamp(1 - 0.14 * weight(AvatarMood::thinking), 0.75, 1.0);
  if (blinkStart < 0) return base;
  const double t = clampTo((clock - blinkStart) / blinkDuration, 0, 1);
  double a = 0;
  if (t < 0.32) {
    const double u = t / 0.32;
    a = 1 - u * u * (3 - 2 * u);
  } else if (t >= 0.44) {
    const double d = 1 - (t - 0.44) / 0.56;
    a = 1 - std::pow(d, 2.2);
  }
  return std::clamp(base * a, 0.0, 1.0);
}

void AvatarModel::snap() {
  for (int m = 0; m < kAvatarMoods; ++m) moodWeights[std::size_t(m)] = m == int(mood) ? 1 : 0;
  const bool thinking = mood == AvatarMood::thinking, listening = mood == AvatarMood::listening;
  gazeTargetX = gazeX = thinking ? 0.68 : 0;
  gazeTargetY = gazeY = thinking ? -0.68 : 0;
  headTurn = 0.52 * gazeX;
  headNod = 0.42 * gazeY;
  headTilt = listening ? 0.045 : thinking ? -0.04 : 0;
  energy = thinking ? 0.16 : 0;
  perk = listening ? 0.22 : thinking ? -0.15 : 0;
  const auto level = _level();
  mouthOpen = mood == AvatarMood::speaking && level ? 0.14 + 0.86 * *level : 0;
  pulse = level ? *level : 0.5;
  blinkStart = -1;
  Q_EMIT changed();
}

void AvatarModel::onMoodChanged() { nextGazeAt = clock; }
