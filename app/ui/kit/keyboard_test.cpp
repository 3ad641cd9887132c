#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/keyboard.h"
#include "ui/ui_test_util.h"

using namespace std::chrono_literals;

namespace {

// A window with an entry, a read-only entry, a button and a terminal-like consumer.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    readOnly->setReadOnly(true);
    setKeyboardConsumer(terminal);
    for (QWidget* w : QList<QWidget*>{edit, readOnly, button, terminal}) layout->addWidget(w);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus(nullptr);
  }
  void focus(QWidget* w) {
    if (w) {
      w->setFocus();
    } else if (QWidget* f = QApplication::focusWidget()) {
      f->clearFocus();
    }
    QCoreApplication::processEvents();
  }

  QWidget window;
  QLineEdit* edit = new QLineEdit;
  QLineEdit* readOnly = new QLineEdit;
  QPushButton* button = new QPushButton("Кнопка");
  QWidget* terminal = new QWidget;
  QPushButton* inside = new QPushButton("В терминале", terminal);
  uitest::FakeKeyboard keyboard;
};

TEST_F(Keyboard, CtrlQClosesTheWindowFromAnyFocus) {
  for (QWidget* w : QList<QWidget*>{edit, button, nullptr}) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus(w);
    if (window.findChildren<QShortcut*>().isEmpty()) closeOnQuitKey(&window);
    QTest::keyClick(w ? w : &window, Qt::Key_Q);
    EXPECT_TRUE(window.isVisible()) << "a plain Q types";
    QTest::keyClick(w ? w : &window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
  }
}

// The ring shows for focus the keyboard brought, never after a click: not when code then
// hands the focus on with a keyboard's reason, nor round a view clicked while it shows.
TEST_F(Keyboard, TheFocusRingShowsForKeysNotForClicks) {
  auto* feed = new QWidget;
  feed->setFocusPolicy(Qt::StrongFocus);
  feed->setMinimumHeight(80);
  showKeyboardFocusRing(feed);
  auto* tap = new AppButton("Ответить", [] {});
  window.layout()->addWidget(feed);
  window.layout()->addWidget(tap);
  QCoreApplication::processEvents();
  auto* ring = feed->findChild<QWidget*>(QStringLiteral("keyboard-focus-ring"));
  ASSERT_TRUE(ring);

  QTest::mouseClick(feed, Qt::LeftButton);
  ASSERT_TRUE(feed->hasFocus());
  EXPECT_FALSE(focusRingShown(feed));
  EXPECT_FALSE(ring->isVisible());
  for (const Qt::FocusReason why : {Qt::TabFocusReason, Qt::ShortcutFocusReason}) {
    tap->setFocus(why);
    EXPECT_FALSE(tap->focusShown()) << why;
    feed->setFocus(why);
    EXPECT_FALSE(ring->isVisible()) << why;
  }

  // A key in the focused view shows it; Tab brings it with the focus; a click hides it again.
  QTest::keyClick(feed, Qt::Key_Down);
  EXPECT_TRUE(focusRingShown(feed));
  QTest::keyClick(feed, Qt::Key_Tab);
  ASSERT_TRUE(tap->hasFocus());
  EXPECT_TRUE(tap->focusShown());
  feed->setFocus(Qt::BacktabFocusReason);
  EXPECT_TRUE(ring->isVisible());
  EXPECT_TRUE(focusRingShown(feed));
  QTest::mouseClick(feed, Qt::LeftButton);
  EXPECT_FALSE(focusRingShown(feed));
  EXPECT_FALSE(lastInputWasKey());
}

// A scroll view draws its ring on its viewport: a click repaints that, so the
// ring a key showed goes at once.
TEST_F(Keyboard, AClickRepaintsTheViewportTheRingLeaves) {
  struct Feed : QAbstractScrollArea {
    int paints = 0;
    bool ringPainted = false;
    void paintEvent(QPaintEvent*) override {
      ++paints;
      ringPainted = focusRingShown(this);
    }
  };
  auto* feed = new Feed;
  feed->setMinimumHeight(80);
  window.layout()->addWidget(feed);
  QCoreApplication::processEvents();
  QTest::mouseClick(feed->viewport(), Qt::LeftButton);
  QTest::keyClick(feed, Qt::Key_Down);
  QCoreApplication::processEvents();
  ASSERT_TRUE(feed->ringPainted);
  const int before = feed->paints;
  QTest::mouseClick(feed->viewport(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_GT(feed->paints, before);
  EXPECT_FALSE(feed->ringPainted);
}

TEST_F(Keyboard, EditableEntriesAndConsumersCountAsTyping) {
  EXPECT_FALSE(textFieldFocused());
  const std::pair<QWidget*, bool> cases[] = {
      {edit, true}, {readOnly, false}, {button, false}, {inside, true}};
  for (const auto& [w, want] : cases) {
    focus(w);
    ASSERT_EQ(QApplication::focusWidget(), w);
    EXPECT_EQ(textFieldFocused(), want) << w->metaObject()->className();
  }
}

TEST_F(Keyboard, GuardLetsTheInsetThroughOnlyWhileTyping) {
  KeyboardGuard guard(&window, 350ms, &keyboard);
  EXPECT_EQ(KeyboardGuard::of(inside), &guard);
  keyboard.set(300);
  EXPECT_EQ(guard.inset(), 0);
  const std::pair<QWidget*, qreal> cases[] = {
      {edit, 300}, {button, 0}, {inside, 300}, {readOnly, 0}, {nullptr, 0}};
  for (const auto& [w, want] : cases) {
    focus(w);
    EXPECT_EQ(guard.inset(), want) << (w ? w->metaObject()->className() : "nothing");
  }
  keyboard.set(0);
  focus(edit);
  EXPECT_EQ(guard.inset(), 0);
}

TEST_F(Keyboard, ResumingWithAKeyboardLeftUpIgnoresItUntilItGoesOrTypingStarts) {
  KeyboardGuard guard(&window, 350ms, &keyboard);
  keyboard.set(300);
  focus(edit);
  focus(nullptr);
  int changes = 0;
  QObject::connect(&guard, &KeyboardGuard::changed, [&] { ++changes; });

  guard.appStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(guard.stale());
  EXPECT_EQ(keyboard.hides, 0);

  guard.appStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(guard.stale());
  EXPECT_EQ(guard.inset(), 0);
  EXPECT_EQ(keyboard.hides, 1);
  EXPECT_EQ(changes, 1);
  // Typing takes the keyboard into account again.
  focus(edit);
  EXPECT_FALSE(guard.stale());
  EXPECT_EQ(guard.inset(), 300);

  // So does the keyboard going down: a later one counts once something is typed.
  focus(nullptr);
  guard.appStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(guard.stale());
  keyboard.set(0);
  EXPECT_FALSE(guard.stale());
  keyboard.set(280);
  focus(edit);
  EXPECT_EQ(guard.inset(), 280);

  // Resuming while typing leaves everything as it is.
  const int hides = keyboard.hides;
  guard.appStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(guard.stale());
  EXPECT_EQ(keyboard.hides, hides);
}

TEST_F(Keyboard, RecheckHidesAKeyboardLeftWithoutAnEntry) {
  KeyboardGuard guard(&window, 30ms, &keyboard);
  keyboard.set(300);
  focus(inside);  // a consumer types: the keyboard stays
  QTest::qWait(60);
  EXPECT_EQ(keyboard.hides, 0);
  focus(button);
  EXPECT_TRUE(guard.recheckPending());
  EXPECT_TRUE(QTest::qWaitFor([&] { return keyboard.hides == 1; }, 1000));
  EXPECT_FALSE(guard.recheckPending());
  // Once gone, the re-check asks nothing.
  keyboard.set(0);
  QTest::qWait(60);
  EXPECT_EQ(keyboard.hides, 1);
}

TEST_F(Keyboard, InsetIsTheKeyboardWhileTypingElseZero) {
  KeyboardGuard guard(&window, 350ms, &keyboard);
  KeyboardInset inset(terminal);
  QList<qreal> seen;
  QObject::connect(&inset, &KeyboardInset::changed, [&] { seen << inset.value(); });
  keyboard.set(300);
  EXPECT_EQ(inset.value(), 0);
  focus(edit);
  EXPECT_EQ(inset.value(), 300);
  focus(button);
  EXPECT_EQ(inset.value(), 0);
  EXPECT_EQ(seen, (QList<qreal>{300, 0}));
}

}  // namespace
