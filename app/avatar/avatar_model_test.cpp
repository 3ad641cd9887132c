#include "avatar/avatar_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kFrame = 1.0 / 60;

// Steps `m` by whole frames until its clock reaches `until`.
void runTo(AvatarModel& m, double until, double step = kFrame) {
  while (m.clock + 1e-12 < until) m.advance(std::min(step, until - m.clock), std::min(step, until - m.clock));
}

TEST(AvatarModel, FreshModelAndFirstGlance) {
  AvatarModel m(7);
  EXPECT_EQ(m.eyeOpen(), 1);
  EXPECT_EQ(m.moodWeights[0], 1);
  for (int i = 1; i < kAvatarMoods; ++i) EXPECT_EQ(m.moodWeights[std::size_t(i)], 0);
  runTo(m, 0.84);
  EXPECT_EQ(m.gazeCount, 0);
  runTo(m, 0.86);
  EXPECT_EQ(m.gazeCount, 1);
  EXPECT_GE(m.gazeTargetX, -0.92);
  EXPECT_LE(m.gazeTargetX, -0.62);
}

TEST(AvatarModel, SeedsRepeat) {
  AvatarModel a(99), b(99);
  runTo(a, 6);
  runTo(b, 6);
  EXPECT_EQ(a.gazeTargetX, b.gazeTargetX);
  EXPECT_EQ(a.nextBlinkAt, b.nextBlinkAt);
  EXPECT_EQ(a.headTilt, b.headTilt);
}

TEST(AvatarModel, BlinkCurve) {
  AvatarModel m(3);
  m.nextGazeAt = 1e9;  // no gaze-shift blink in the way
  runTo(m, 1.8, 0.01);
  ASSERT_GE(m.blinkStart, 0);
  ASSERT_DOUBLE_EQ(m.blinkDuration, 0.21);
  const double start = m.blinkStart;
  struct Case {
    double at, open;
  };
  for (const Case& c : {Case{0.0672, 0}, Case{0.08, 0}, Case{0.0924, 0}, Case{0.21, 1}}) {
    m.clock = start + c.at;
    EXPECT_NEAR(m.eyeOpen(), c.open, 1e-9) << c.at;
  }
  m.clock = start + 0.05;
  EXPECT_GT(m.eyeOpen(), 0);
  m.clock = start + 0.15;
  EXPECT_GT(m.eyeOpen(), 0);
  EXPECT_LT(m.eyeOpen(), 1);
  // The step after the blink's length ends it.
  m.clock = start + 0.205;
  m.advance(0.01, 0.01);
  EXPECT_LT(m.blinkStart, 0);
  EXPECT_DOUBLE_EQ(m.lastBlinkEnd, m.clock);
}

TEST(AvatarModel, ThinkingSettlesTheSquint) {
  AvatarModel m(11);
  m.mood = AvatarMood::thinking;
  m.onMoodChanged();
  for (int i = 0; i < 60 * 8; ++i) {
    m.advance(kFrame, kFrame);
    if (m.gazeCount) {
      EXPECT_GE(m.gazeTargetY, -0.86);
      EXPECT_LE(m.gazeTargetY, -0.58);
    }
  }
  m.blinkStart = -1;
  EXPECT_NEAR(m.eyeOpen(), 0.86, 1e-6);
}

TEST(AvatarModel, WorkingGlanceTable) {
  AvatarModel m(5);
  m.mood = AvatarMood::working;
  m.onMoodChanged();
  int seen = 0;
  while (m.gazeCount < 16) {
    const int before = m.gazeCount;
    m.advance(kFrame, kFrame);
    if (m.gazeCount == before) continue;
    ++seen;
    if (m.gazeCount % 5 == 0)
      EXPECT_EQ(m.gazeTargetX, 0) << m.gazeCount;
    else if (m.gazeCount % 2)
      EXPECT_GT(m.gazeTargetX, 0) << m.gazeCount;
    else
      EXPECT_LT(m.gazeTargetX, 0) << m.gazeCount;
  }
  EXPECT_EQ(seen, 16);
}

TEST(AvatarModel, SpeakingMouth) {
  AvatarModel m(2);
  m.mood = AvatarMood::speaking;
  m.onMoodChanged();
  double lo = 1, hi = 0;
  for (int i = 0; i < 60 * 10; ++i) {
    m.advance(kFrame, kFrame);
    if (m.clock > 2) {
      lo = std::min(lo, m.mouthOpen);
      hi = std::max(hi, m.mouthOpen);
    }
  }
  EXPECT_GE(lo, 0);
  EXPECT_LT(lo, 0.1);
  EXPECT_LE(hi, 0.84);
  EXPECT_GT(hi, 0.6);
  m.voiceLevel = 0;
  runTo(m, m.clock + 3);
  EXPECT_NEAR(m.mouthOpen, 0.14, 1e-3);
}

TEST(AvatarModel, SnapPoses) {
  struct Case {
    AvatarMood mood;
    double gazeX, headTurn, headTilt, perk, energy;
  };
  for (const Case& c : {Case{AvatarMood::thinking, 0.68, 0.3536, -0.04, -0.15, 0.16},
                        Case{AvatarMood::listening, 0, 0, 0.045, 0.22, 0},
                        Case{AvatarMood::working, 0, 0, 0, 0, 0}}) {
    AvatarModel m(1);
    runTo(m, 1.0);
    m.blinkStart = -1;
    m.nextBlinkAt = m.clock;
    m.advance(0.02, 0.02);
    m.advance(0.02, 0.02);  // inside a blink
    ASSERT_GE(m.blinkStart, 0);
    ASSERT_LT(m.eyeOpen(), 1);
    const double nextBlink = m.nextBlinkAt, clock = m.clock;
    m.mood = c.mood;
    m.snap();
    EXPECT_EQ(m.weight(c.mood), 1);
    EXPECT_NEAR(m.gazeX, c.gazeX, 1e-12);
    EXPECT_NEAR(m.headTurn, c.headTurn, 1e-12);
    EXPECT_NEAR(m.headTilt, c.headTilt, 1e-12);
    EXPECT_NEAR(m.perk, c.perk, 1e-12);
    EXPECT_NEAR(m.energy, c.energy, 1e-12);
    EXPECT_EQ(m.pulse, 0.5);
    EXPECT_NEAR(m.eyeOpen(), c.mood == AvatarMood::thinking ? 0.86 : 1, 1e-12);
    EXPECT_EQ(m.nextBlinkAt, nextBlink);
    EXPECT_EQ(m.clock, clock);
  }
}

TEST(AvatarModel, MoodChangePicksAtOnce) {
  AvatarModel m(4);
  runTo(m, 1.0);
  ASSERT_GT(m.nextGazeAt, m.clock);
  const int count = m.gazeCount;
  m.mood = AvatarMood::thinking;
  m.onMoodChanged();
  m.advance(kFrame, kFrame);
  EXPECT_EQ(m.gazeCount, count + 1);
  EXPECT_LE(m.gazeTargetY, -0.58);
}

TEST(AvatarModel, ZeroStepStillCountsWallClockAndDueWork) {
  AvatarModel m(8);
  m.clock = 0.85;
  const double turn = m.headTurn;
  int notified = 0;
  QObject::connect(&m, &AvatarModel::changed, [&] { ++notified; });
  m.advance(0, 0.3);
  EXPECT_EQ(m.headTurn, turn);
  EXPECT_EQ(m.wallClock, 0.3);
  EXPECT_EQ(m.gazeCount, 1);
  EXPECT_EQ(notified, 1);
}

TEST(AvatarModel, BadInputStaysFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  AvatarModel m(6);
  m.mood = AvatarMood::speaking;
  const double steps[][2] = {{nan, nan}, {-0.5, -0.5}, {3600, 3600}, {0.05, nan}, {0.02, -1}};
  for (double level : {nan, -5.0, 7.0}) {
    m.voiceLevel = level;
    for (const auto& s : steps) m.advance(s[0], s[1]);
    for (double v : {m.clock, m.wallClock, m.mouthOpen, m.pulse, m.gazeX, m.headTilt, m.energy, m.perk, m.eyeOpen()})
      EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(m.mouthOpen, 0);
    EXPECT_LE(m.mouthOpen, 1);
    EXPECT_GE(m.pulse, 0);
    EXPECT_LE(m.pulse, 1);
  }
  // Each step moves the clock by at most 0.05 s.
  EXPECT_LE(m.clock, 0.05 * 3 * 5 + 1e-9);
  m.snap();
  EXPECT_LE(m.mouthOpen, 1);
}

}  // namespace
