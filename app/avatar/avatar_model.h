#pragma once

// The assistant's avatar: its animation model, the shared drawing routines of
// its characters, one painter per character and the view that hosts them.
// Uses core, state (the current kind) and ui (reduced motion).

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

enum class AvatarMood { idle, listening, thinking, speaking, working };
constexpr int kAvatarMoods = 5;

// "idle", "listening", "thinking", "speaking", "working"; anything else is idle.
AvatarMood avatarMoodFrom(const QString& name);

// A seedable uniform source in [0, 1).
class AvatarRandom {
 public:
  explicit AvatarRandom(std::uint64_t seed);
  // Seeded from the system.
  AvatarRandom();
  double next();

 private:
  std::uint64_t _s[4];
};

// The eased animation state one avatar view steps every frame; painters read
// its fields. Notifies `changed` after every `advance` and `snap`.
class AvatarModel : public QObject {
  Q_OBJECT
 public:
  explicit AvatarModel(QObject* parent = nullptr);
  explicit AvatarModel(std::uint64_t seed, QObject* parent = nullptr);

  AvatarRandom random;
  AvatarMood mood = AvatarMood::idle;
  std::optional<double> voiceLevel;
  double clock = 0;
  double wallClock = 0;
  std::array<double, kAvatarMoods> moodWeights{1, 0, 0, 0, 0};
  double mouthOpen = 0;
  double gazeX = 0, gazeY = 0;
  double headTurn = 0, headNod = 0, headTilt = 0;
  double energy = 0, perk = 0;
  double gazeTargetX = 0, gazeTargetY = 0;
  double nextGazeAt = 0.85;
  int gazeCount = 0;
  double nextBlinkAt = 1.8;
  double blinkStart = -1;
  double lastBlinkEnd = -2;
  double blinkDuration = 0.21;
  double pulse = 0;

  double weight(AvatarMood m) const { return moodWeights[std::size_t(m)]; }

  // One step: `dt` the clamped frame time (0..0.05 s), `raw` the unclamped one.
  void advance(double dt, double raw);
  // Holds the pose still for `seconds` of wall time: the clock stays, the
  // scheduled blink and glance come that much sooner.
  void holdStill(double seconds);
  // Jumps to the current mood's resting pose and cuts a running blink.
  void snap();
  // Pulls the next gaze pick to now.
  void onMoodChanged();
  // How far the eyes are open, 0..1: thinking squint and blink.
  double eyeOpen() const;

 Q_SIGNALS:
  void changed();

 private:
  void _startBlink(double duration = 0.21, bool allowDouble = true);
  void _pickNextGaze();
  // The level clamped to 0..1 (NaN as 0), or none.
  std::optional<double> _level() const;
};
