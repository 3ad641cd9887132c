#include "avatar/assistant_avatar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <algorithm>
#include <vector>
#include <QApplication>
#include <chrono>
#include <typeinfo>

#include "avatar/avatar_kinds.h"
#include "avatar/frog_painter.h"
#include "state/assistant_hub.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

// A shown window holding one avatar that runs on a clock the test moves.
struct Host {
  QWidget window;
  AssistantAvatar* avatar;
  std::chrono::microseconds now{0};

  explicit Host(bool reduced = false) {
    if (reduced) AppMotion::setDisableAnimations(&window, true);
    avatar = new AssistantAvatar(96, &window);
    avatar->setClock([this] { return now; });
    window.resize(200, 200);
    window.show();
  }
  // Moves the clock by `step` and runs one frame.
  void step(std::chrono::microseconds by) {
    now += by;
    avatar->frame();
  }
};

TEST(AssistantAvatarView, StepsClampAndSkipBadTime) {
  Host h;
  ASSERT_TRUE(h.avatar->running());
  h.step(16ms);
  EXPECT_NEAR(h.avatar->model().clock, 0.016, 1e-9);
  h.step(1h);  // one long frame: 0.05 s at most
  EXPECT_NEAR(h.avatar->model().clock, 0.066, 1e-9);
  EXPECT_NEAR(h.avatar->model().wallClock, 3600.016, 1e-6);
  h.now -= 10s;  // backwards: nothing moves
  h.avatar->frame();
  EXPECT_NEAR(h.avatar->model().clock, 0.066, 1e-9);
  h.step(20ms);
  EXPECT_NEAR(h.avatar->model().clock, 0.086, 1e-9);
}

// An idle avatar at rest holds its pose without frames until its next blink
// or glance, is back to full rate for them and for a new mood, and shows each
// step it takes. The frame ending a rest comes a step after the blink or the
// glance began and shows it under way.
TEST(AssistantAvatarView, RestsBetweenBlinksAndGlances) {
  Host h;
  std::vector<int> during, around;
  const auto frameImage = [&] { return h.avatar->grab().toImage(); };
  QImage before = frameImage();
  bool redrawn = true;
  int rests = 0;
  for (int i = 0; i < 400; ++i) {
    const AvatarModel& m = h.avatar->model();
    const int ms = h.avatar->frameMs();
    const double clock = m.clock;
    const int glances = m.gazeCount;
    const bool forBlink = m.nextBlinkAt <= m.nextGazeAt;
    h.step(std::chrono::milliseconds(ms));
    if (ms > 16) {
      ++rests;
      EXPECT_NEAR(m.clock, clock + 0.032, 1e-9) << "the pose moved during a rest of " << ms << " ms";
      EXPECT_TRUE(m.gazeCount > glances || m.blinkStart >= 0) << "a rest of " << ms << " ms ended before its blink or glance";
      if (forBlink) {
        EXPECT_GE(m.clock - m.blinkStart, 0.014) << "the blink began a step before its first frame";
        EXPECT_LT(m.eyeOpen(), 0.9);
      }
    }
    (m.blinkStart >= 0 ? during : around).push_back(h.avatar->frameMs());
    if (i % 50 == 0) {
      const QImage now = frameImage();
      redrawn = redrawn && now != before;
      before = now;
    }
  }
  EXPECT_GT(rests, 10);
  ASSERT_FALSE(during.empty());
  EXPECT_TRUE(std::all_of(during.begin(), during.end(), [](int ms) { return ms == 16; }));
  EXPECT_TRUE(redrawn);
  h.avatar->setMood(AvatarMood::speaking);
  EXPECT_EQ(h.avatar->frameMs(), 16);
  for (int i = 0; i < 100; ++i) {
    h.step(16ms);
    EXPECT_EQ(h.avatar->frameMs(), 16);
  }
}

// A small idle avatar's blinks and glances step at 25 frames a second; any
// other mood is back at the full rate.
TEST(AssistantAvatarView, ASmallIdleAvatarStepsAtALowerRate) {
  Host h;
  h.avatar->setSize(46);
  int moving = 0, rests = 0;
  for (int i = 0; i < 300; ++i) {
    const int ms = h.avatar->frameMs();
    EXPECT_TRUE(ms == 16 || ms >= 40) << ms;
    (ms == 40 ? moving : ms > 40 ? rests : moving) += 1;
    h.step(std::chrono::milliseconds(ms));
  }
  EXPECT_GT(moving, 50);
  EXPECT_GT(rests, 10);
  h.avatar->setMood(AvatarMood::thinking);
  for (int i = 0; i < 50; ++i) {
    h.step(16ms);
    EXPECT_EQ(h.avatar->frameMs(), 16);
  }
}

// On an opaque backdrop the avatar paints it and is opaque (its frames repaint
// it alone); a see-through colour leaves it see-through.
TEST(AssistantAvatarView, AnOpaqueBackdropIsPaintedUnderTheFrame) {
  Host h;
  const struct {
    QColor colour;
    bool opaque;
  } cases[] = {{QColor(0x20, 0x40, 0x60), true}, {QColor(0x20, 0x40, 0x60, 128), false}, {QColor(), false}};
  for (const auto& c : cases) {
    h.avatar->setBackdrop(c.colour);
    EXPECT_EQ(h.avatar->testAttribute(Qt::WA_OpaquePaintEvent), c.opaque) << c.colour.name(QColor::HexArgb).toStdString();
    const QImage shot = h.avatar->grab().toImage();
    if (c.opaque) {
      EXPECT_EQ(shot.pixelColor(0, 0), c.colour);  // a corner the character leaves free
    }
  }
  h.avatar->setBackdrop(std::nullopt);
  EXPECT_FALSE(h.avatar->testAttribute(Qt::WA_OpaquePaintEvent));
}

// Counts what reaches a widget: its paints, and the update requests that were
// posted to it (a repaint sends one at once).
struct Deliveries : QObject {
  int paints = 0, updates = 0;
  bool posted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    paints += e->type() == QEvent::Paint;
    updates += posted && e->type() == QEvent::UpdateRequest;
    return false;
  }
  void runPosted() {
    posted = true;
    QApplication::sendPostedEvents();
    posted = false;
  }
};

// A frame shows its step in one paint from the tick itself, the frame that
// ends a rest too (it steps the model twice): it posts no update, which would
// cost a second pass of the loop and a repaint through the backing store.
TEST(AssistantAvatarView, AFramePaintsOnceAndPostsNothing) {
  for (const qreal side : {46.0, 96.0}) {
    Host h;
    h.avatar->setSize(side);
    h.avatar->setBackdrop(QColor(0xf4, 0xf1, 0xea));
    uitest::settle();
    Deliveries seen;
    h.avatar->installEventFilter(&seen);
    h.window.installEventFilter(&seen);
    int rests = 0, drawn = 0;
    for (int i = 0; i < 300; ++i) {
      const int ms = h.avatar->frameMs();
      rests += ms > 40;
      seen.paints = seen.updates = 0;
      h.step(std::chrono::milliseconds(ms));
      seen.runPosted();
      EXPECT_EQ(seen.updates, 0) << "frame " << i << " after " << ms << " ms at " << side << " px";
      EXPECT_LE(seen.paints, 1) << "frame " << i << " at " << side << " px";
      drawn += seen.paints;
    }
    EXPECT_GT(rests, 5) << side;
    EXPECT_GT(drawn, 100) << side;
  }
}

TEST(AssistantAvatarView, HiddenFreezesWithoutSnapAndResumes) {
  Host h;
  for (int i = 0; i < 70; ++i) h.step(16ms);  // past the first glance
  const double clock = h.avatar->model().clock, gaze = h.avatar->model().gazeX;
  ASSERT_NE(gaze, 0);
  h.avatar->hide();
  EXPECT_FALSE(h.avatar->running());
  h.step(16ms);
  EXPECT_EQ(h.avatar->model().clock, clock);
  EXPECT_EQ(h.avatar->model().gazeX, gaze);  // frozen, not snapped
  h.avatar->show();
  EXPECT_TRUE(h.avatar->running());
  h.step(5s);  // the first step after a pause is small
  EXPECT_LE(h.avatar->model().clock, clock + 0.05 + 1e-9);
  EXPECT_GT(h.avatar->model().clock, clock);
}

TEST(AssistantAvatarView, MinimisedWindowFreezes) {
  Host h;
  h.step(16ms);
  h.window.setWindowState(Qt::WindowMinimized);
  QApplication::processEvents();
  h.step(16ms);
  EXPECT_FALSE(h.avatar->running());
  h.window.setWindowState(Qt::WindowNoState);
  QApplication::processEvents();
  EXPECT_TRUE(h.avatar->running());
}

TEST(AssistantAvatarView, ReducedMotionSnapsAndNeverTicks) {
  Host h(true);
  EXPECT_FALSE(h.avatar->running());
  h.step(16ms);
  EXPECT_EQ(h.avatar->model().clock, 0);
  h.avatar->setMood(AvatarMood::thinking);
  EXPECT_EQ(h.avatar->model().weight(AvatarMood::thinking), 1);
  EXPECT_NEAR(h.avatar->model().gazeX, 0.68, 1e-12);
  // Allowing motion again starts the ticker.
  AppMotion::setDisableAnimations(&h.window, false);
  QApplication::processEvents();
  EXPECT_TRUE(h.avatar->running());
}

TEST(AssistantAvatarView, KindChangeKeepsTheModel) {
  const QString before = currentAvatarKind().value();
  currentAvatarKind().set(QStringLiteral("frog"));
  // A still avatar (motion reduced, no frame runs) takes the new kind when it is set.
  Host h(true);
  ASSERT_FALSE(h.avatar->running());
  const AvatarModel* model = &h.avatar->model();
  const avatar::AvatarPainter* painter = &h.avatar->painter();
  int told = 0;
  QObject::connect(&currentAvatarKind(), &AvatarKindValue::changed, h.avatar, [&] { ++told; });
  currentAvatarKind().set(QStringLiteral("owl"));
  EXPECT_EQ(h.avatar->paintedKind(), QStringLiteral("owl"));
  EXPECT_EQ(&h.avatar->model(), model);
  EXPECT_NE(&h.avatar->painter(), painter);
  currentAvatarKind().set(QStringLiteral("owl"));  // the same value tells nobody
  EXPECT_EQ(told, 1);
  // A kind of its own wins, unnormalised, and a change of the current one leaves it.
  h.avatar->setKind(QStringLiteral("Cat"));
  EXPECT_EQ(h.avatar->paintedKind(), QStringLiteral("Cat"));
  EXPECT_NE(dynamic_cast<const avatar::FrogPainter*>(&h.avatar->painter()), nullptr);
  currentAvatarKind().set(QStringLiteral("fox"));
  EXPECT_EQ(h.avatar->paintedKind(), QStringLiteral("Cat"));
  currentAvatarKind().set(before);
}

TEST(AssistantAvatarView, FrozenViewSwapsPainterAtOnce) {
  Host h(true);
  ASSERT_FALSE(h.avatar->running());
  for (const char* kind : {"fox", "panda", "owl", "orb", "robot", "cat", "ghost", "frog"}) {
    h.avatar->setKind(QString::fromLatin1(kind));
    const AvatarModel& m = h.avatar->model();
    const auto expected = avatar::avatarPainter(QString::fromLatin1(kind), m, &m);
    EXPECT_EQ(typeid(h.avatar->painter()), typeid(*expected)) << kind;
  }
}

TEST(AssistantAvatarView, LevelReplacesTheRepaintTrigger) {
  Host h;
  AvatarLevel level;
  level.set(0.5);
  EXPECT_EQ(h.avatar->painter().repaint(), &h.avatar->model());
  h.avatar->setLevel(&level);
  EXPECT_EQ(h.avatar->painter().repaint(), &level);
  h.avatar->setMood(AvatarMood::speaking);
  h.step(16ms);
  EXPECT_EQ(h.avatar->model().voiceLevel, 0.5);
}

TEST(AssistantAvatarView, SizesAndAccessibility) {
  for (qreal size : {0.0, -1.0, 0.3, 10000.0, 46.0}) {
    AssistantAvatar a(size);
    EXPECT_GE(a.width(), 0);
    EXPECT_LE(a.width(), 1024);
    a.grab();  // paints without a fault
  }
  Host h;
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(h.avatar);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::Graphic);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Помощник"));
}

}  // namespace
