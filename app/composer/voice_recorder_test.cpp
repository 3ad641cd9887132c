#include "composer/voice_recorder.h"
#include "composer/mic_input.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>

#include "private_pulse.h"
#include "run_task.h"

namespace {

using namespace std::chrono_literals;

TEST(VoiceGesture, MovesWhileHolding) {
  struct Step {
    QPointF at;
    VoiceMove answer;
    VoicePhase phase;
    qreal left, up;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"cancel wins over lock", {{{80, 20}, VoiceMove::cancel, VoicePhase::idle, 120, 80}}},
      {"lock", {{{170, 40}, VoiceMove::lock, VoicePhase::locked, 30, 60}}},
      {"right and down stay at 0", {{{260, 150}, VoiceMove::none, VoicePhase::holding, 0, 0}}},
      {"just under the thresholds", {{{100.5, 40.5}, VoiceMove::none, VoicePhase::holding, 99.5, 59.5}}},
      {"exactly 100 left", {{{100, 100}, VoiceMove::cancel, VoicePhase::idle, 100, 0}}},
      {"nothing after lock",
       {{{200, 40}, VoiceMove::lock, VoicePhase::locked, 0, 60}, {{0, 0}, VoiceMove::none, VoicePhase::locked, 0, 60}}},
      {"nothing after cancel",
       {{{50, 100}, VoiceMove::cancel, VoicePhase::idle, 150, 0}, {{200, 0}, VoiceMove::none, VoicePhase::idle, 150, 0}}},
  };
  for (const auto& c : cases) {
    VoiceGesture g;
    g.down({200, 100});
    for (const auto& s : c.steps) {
      EXPECT_EQ(g.move(s.at), s.answer) << c.name;
      EXPECT_EQ(g.phase, s.phase) << c.name;
      EXPECT_DOUBLE_EQ(g.left, s.left) << c.name;
      EXPECT_DOUBLE_EQ(g.up, s.up) << c.name;
    }
  }
}

TEST(VoiceGesture, IdleMovesAndRebase) {
  VoiceGesture g;
  EXPECT_EQ(g.move({0, 0}), VoiceMove::none);
  EXPECT_FALSE(g.rebase());  // not holding
  EXPECT_FALSE(g.rebasePending);

  g.down({200, 100});
  g.move({170, 80});  // 30 left, 20 up
  EXPECT_TRUE(g.rebase());
  // The layout moved the button: the first move keeps the drags wherever it is.
  EXPECT_EQ(g.move({500, 400}), VoiceMove::none);
  EXPECT_DOUBLE_EQ(g.left, 30);
  EXPECT_DOUBLE_EQ(g.up, 20);
  EXPECT_FALSE(g.rebasePending);
  // Later moves measure from the new origin (530, 420).
  EXPECT_EQ(g.move({480, 420}), VoiceMove::none);
  EXPECT_DOUBLE_EQ(g.left, 50);
  EXPECT_DOUBLE_EQ(g.up, 0);
  // A new press forgets a pending re-base.
  g.rebase();
  g.down({10, 10});
  EXPECT_FALSE(g.rebasePending);
  EXPECT_EQ(g.move({-90, 10}), VoiceMove::cancel);
  g.reset();
  EXPECT_EQ(g.phase, VoicePhase::idle);
  EXPECT_EQ(g.left, 0);
}

TEST(VoiceBars, ReduceLevels) {
  const double inf = std::numeric_limits<double>::infinity();
  auto repeat = [](std::size_t n, double v) { return std::vector<double>(n, v); };
  auto pairs = [] {
    std::vector<double> s;  // quiet, loud, quiet, loud...: each bar takes the louder
    for (int i = 0; i < 48; ++i) s.insert(s.end(), {-60.0, -50.0 + i});
    return s;
  }();
  std::vector<int> ramp;
  for (int i = 0; i < 48; ++i) ramp.push_back(int(std::round(std::clamp(i / 50.0, 0.0, 1.0) * 31)));
  struct Case {
    const char* name;
    std::vector<double> levels;
    std::vector<int> bars;
  } cases[] = {
      {"one sample covers every bar", {-25}, std::vector<int>(48, 16)},
      {"0 dBFS is full", repeat(10, 0), std::vector<int>(48, 31)},
      {"-50 and quieter are 0", repeat(48, -50), std::vector<int>(48, 0)},
      {"silence and -inf are 0", {-160, -inf}, std::vector<int>(48, 0)},
      {"above 0 is clamped", {12}, std::vector<int>(48, 31)},
      {"96 samples: the louder of two", pairs, ramp},
  };
  for (const auto& c : cases) {
    const auto bars = Voice::barsOf(c.levels);
    ASSERT_TRUE(bars) << c.name;
    EXPECT_EQ(*bars, c.bars) << c.name;
  }
  EXPECT_FALSE(Voice::barsOf({}));
  // Fewer samples than bars: each sample spans whole bars, in order.
  const auto two = Voice::barsOf({-50, 0});
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[23], 0);
  EXPECT_EQ((*two)[24], 31);
  // -35 dBFS is 0.3 × 31 = 9.3; -25 dBFS is 15.5, a half rounded up.
  EXPECT_EQ((*Voice::barsOf({-35}))[0], 9);
  EXPECT_EQ((*Voice::barsOf({-25}))[0], 16);
}

TEST(VoiceLevels, NotANumberAndInfinityAreSilence) {
  EXPECT_EQ(Voice::levelOf(-std::numeric_limits<double>::infinity()), -160);
  EXPECT_EQ(Voice::levelOf(std::numeric_limits<double>::infinity()), -160);
  EXPECT_EQ(Voice::levelOf(std::nan("")), -160);
  EXPECT_EQ(Voice::levelOf(-12.5), -12.5);
}

TEST(VoiceClock, MinutesAndTwoDigitSeconds) {
  struct Case {
    std::chrono::milliseconds at;
    const char* text;
  } cases[] = {{0ms, "0:00"}, {7999ms, "0:07"}, {60s, "1:00"}, {750s, "12:30"}, {maxVoice, "15:00"}, {-5s, "0:00"},
               {6000s, "100:00"}};
  for (const auto& c : cases) EXPECT_EQ(voiceClock(c.at), c.text) << c.at.count();
}

TEST(MicTempDir, MadeUniqueAndGoneAfterDispose) {
  auto a = vtest::runTask(createMicTempDir());
  auto b = vtest::runTask(createMicTempDir());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(QFileInfo(a->path()).fileName().startsWith("velmora-voice"));
  EXPECT_EQ(a->recordPath(), a->path() + "/voice.m4a");
  QFile f(a->recordPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("abc");
  f.close();
  EXPECT_EQ(vtest::runTask(readRecordedAudio(a->recordPath())), QByteArray("abc"));
  const QString path = a->path();
  a->dispose();
  b.reset();  // the destructor disposes too
  EXPECT_TRUE(vtest::spinUntil([&] { return !QDir(path).exists(); }));

  // Missing and empty files read as nothing.
  EXPECT_FALSE(vtest::runTask(readRecordedAudio(path + "/voice.m4a")));
  auto c = vtest::runTask(createMicTempDir());
  QFile empty(c->recordPath());
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_FALSE(vtest::runTask(readRecordedAudio(c->recordPath())));
}

}  // namespace

// The recorder's Qt Multimedia side is a library beside the program: it loads
// and answers with the default input, or none on a machine without one.
TEST(MicInput, TheLibraryBesideTheProgramLoads) {
  // A private sound server gives the test a default input of its own.
  if (!vtest::privatePulse().start()) GTEST_SKIP() << "no private PulseAudio: " << vtest::privatePulse().why().toStdString();
  std::unique_ptr<MicInput> input;
  ASSERT_NO_THROW(input = openMicInput());
  ASSERT_TRUE(input) << "the private server's input";
  const MicFormat format = input->format();
  EXPECT_NE(format.sample, MicSample::unknown);
  EXPECT_GT(format.rate, 0);
  EXPECT_GT(format.channels, 0);
  // Its recordings refuse a folder that is not there, with the reason.
  QString why;
  EXPECT_FALSE(input->record(QDir::tempPath() + "/velmora-no-such-folder/voice.m4a", true, why));
  EXPECT_FALSE(why.isEmpty());
}
