#include "chat/drawer/app_drawer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/peer_test_util.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

// A narrow window filled by a drawer; the main content has a button at the left edge and a
// field, the panel a button. The drawer's animation runs only when the test advances it.
class AppDrawerTest : public ::testing::Test {
 protected:
  void SetUp() override { make(390, 700); }

  void make(int width, int height) {
    window = std::make_unique<QWidget>();
    window->resize(width, height);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    drawer = new AppDrawer(&controller, window.get());
    layout->addWidget(drawer);
    auto* main = new QWidget;
    main->setAutoFillBackground(true);
    edgeButton = new AppButton(QStringLiteral("Край"), [this] { ++edgeTaps; }, AppButtonKind::secondary,
                               AppButtonSize::md, main);
    edgeButton->setGeometry(0, 300, 120, 40);
    field = new QLineEdit(main);
    field->setGeometry(150, 100, 200, 30);
    drawer->setMain(main);
    auto* panel = new QWidget;
    panelButton = new AppButton(QStringLiteral("Чат"), [this] { ++panelTaps; }, AppButtonKind::secondary,
                                AppButtonSize::md, panel);
    panelButton->setGeometry(20, 200, 200, 40);
    drawer->setPanel(panel);
    drawer->state()->setManualTime(true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    uitest::settle();
  }

  AppDrawerState& s() { return *drawer->state(); }
  void finish() { s().advance(1000ms); }

  // QTest hands a widget's events to that widget alone: aim them as the window would, at the
  // widget under the point, and keep later ones on the pressed widget until the release.
  void press(QPoint at, int ms = 10) {
    grabbed = window->childAt(at);
    if (!grabbed) grabbed = window.get();
    QTest::mousePress(grabbed, Qt::LeftButton, {}, grabbed->mapFrom(window.get(), at), ms);
  }
  void move(QPoint at, int ms) { QTest::mouseMove(grabbed, grabbed->mapFrom(window.get(), at), ms); }
  void release(QPoint at, int ms) {
    QTest::mouseRelease(grabbed, Qt::LeftButton, {}, grabbed->mapFrom(window.get(), at), ms);
    grabbed = nullptr;
    uitest::settle();
  }
  void tap(QPoint at) {
    press(at);
    release(at, 20);
  }
  // A pointer gesture along x at one height, each step `ms` after the last; the release comes
  // `restMs` after the last move.
  void swipe(const QList<int>& xs, int y, int ms, int restMs) {
    press(QPoint(xs.first(), y));
    for (qsizetype i = 1; i < xs.size(); ++i) move(QPoint(xs[i], y), ms);
    release(QPoint(xs.last(), y), restMs);
  }

  void save(const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window->grab().save(uitest::artifactDir() + QStringLiteral("/drawer_") + name + QStringLiteral(".png"));
  }

  AppDrawerController controller;
  std::unique_ptr<QWidget> window;
  AppDrawer* drawer = nullptr;
  AppButton* edgeButton = nullptr;
  AppButton* panelButton = nullptr;
  QLineEdit* field = nullptr;
  QPointer<QWidget> grabbed;
  int edgeTaps = 0, panelTaps = 0;
};

TEST_F(AppDrawerTest, OpensAndClosesAlongItsCurvesTellingOnlyFlagChanges) {
  QSignalSpy changed(&controller, &AppDrawerController::changed);
  save(QStringLiteral("closed"));
  EXPECT_FALSE(drawer->scrim()->isVisible());
  EXPECT_FALSE(drawer->panelFrame()->isVisible());

  controller.open();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(controller.isOpen());
  EXPECT_FALSE(controller.openedByDrag());
  EXPECT_TRUE(s().showing());
  s().advance(150ms);
  EXPECT_DOUBLE_EQ(s().value(), 0.5);
  const qreal t = curves::sheetOpen().valueForProgress(0.5);
  EXPECT_DOUBLE_EQ(s().curved(), t);
  EXPECT_EQ(drawer->panelFrame()->x(), qRound(-340 * (1 - t)));
  EXPECT_EQ(drawer->panelFrame()->width(), 340);
  EXPECT_TRUE(drawer->scrim()->isVisible());
  save(QStringLiteral("half"));
  s().advance(150ms);
  EXPECT_EQ(s().value(), 1);
  EXPECT_EQ(drawer->panelFrame()->x(), 0);
  EXPECT_EQ(changed.count(), 1) << "the run itself changes no flag";
  save(QStringLiteral("open"));

  controller.close();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_TRUE(s().showing()) << "still sliding out";
  s().advance(90ms);
  EXPECT_DOUBLE_EQ(s().value(), 0.5);
  EXPECT_DOUBLE_EQ(s().curved(), curves::emphasizedAccelerate().valueForProgress(0.5));
  s().advance(90ms);
  EXPECT_TRUE(s().dismissed());
  EXPECT_FALSE(s().showing());
  EXPECT_FALSE(drawer->panelFrame()->isVisible());
  EXPECT_FALSE(drawer->scrim()->isVisible());

  controller.close();
  EXPECT_EQ(changed.count(), 2) << "closing a closed drawer tells nobody";

  // A new call during a run turns it from where it is.
  controller.open();
  s().advance(150ms);
  controller.close();
  s().advance(45ms);
  EXPECT_DOUBLE_EQ(s().value(), 0.25);
  EXPECT_DOUBLE_EQ(s().curved(), curves::sheetOpen().valueForProgress(0.25))
      << "the curve of a run started from rest holds until the next rest";
  finish();
  EXPECT_FALSE(s().showing());
}

TEST_F(AppDrawerTest, PanelWidthFollowsTheWindow) {
  struct Case {
    int window;
    qreal panel;
  } cases[] = {{300, 264}, {500, 340}, {390, 340}, {386, 339.68}};
  for (const auto& c : cases) {
    window->resize(c.window, 600);
    uitest::settle();
    EXPECT_DOUBLE_EQ(drawer->panelWidth(), c.panel) << c.window;
  }
}

TEST_F(AppDrawerTest, ReleasesSettleByFlingOrByHowFarOpen) {
  // Edge drags start inside the 24 px strip; the panel is 340 wide.
  struct Case {
    const char* name;
    bool startOpen;
    QList<int> xs;
    int stepMs, restMs;
    bool open;
  } cases[] = {
      {"slow to exactly half closes", false, {5, 25, 100, 175}, 50, 100, false},
      {"slow just past half opens", false, {5, 25, 100, 176}, 50, 100, true},
      {"short fast fling right opens", false, {5, 20, 30, 40}, 10, 5, true},
      {"fast fling left closes though almost open", true, {300, 285, 275, 265}, 10, 5, false},
      {"slow small drag left stays open", true, {300, 285, 270}, 50, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.startOpen) {
      controller.open();
      finish();
    }
    swipe(c.xs, 450, c.stepMs, c.restMs);
    EXPECT_FALSE(s().dragging());
    EXPECT_EQ(controller.isOpen(), c.open);
    EXPECT_EQ(controller.openedByDrag(), c.open);
    finish();
    EXPECT_EQ(s().value(), c.open ? 1 : 0);
    EXPECT_EQ(drawer->panelFrame()->isVisible(), c.open);
    controller.close();
    finish();
  }
  EXPECT_EQ(edgeTaps, 0);
  EXPECT_EQ(panelTaps, 0);
}

TEST_F(AppDrawerTest, ADragFollowsThePointerAndReportsAsItGoes) {
  QSignalSpy changed(&controller, &AppDrawerController::changed);
  press(QPoint(4, 320));
  move(QPoint(20, 320), 20);
  move(QPoint(89, 320), 20);
  EXPECT_TRUE(s().dragging());
  EXPECT_DOUBLE_EQ(s().value(), 85.0 / 340);
  EXPECT_TRUE(controller.isOpen());
  EXPECT_TRUE(controller.openedByDrag());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(drawer->panelFrame()->isVisible());
  // Back past the start: value 0, hidden at once, reported closed.
  move(QPoint(0, 320), 20);
  EXPECT_EQ(s().value(), 0);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_FALSE(s().showing());
  EXPECT_FALSE(drawer->scrim()->isVisible());
  EXPECT_EQ(changed.count(), 2);
  release(QPoint(0, 320), 100);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_EQ(edgeTaps, 0) << "the button under the edge let go of the press";

  // A cancelled drag settles by position only.
  s().startDragGesture();
  s().dragBy(200);
  s().cancelDragGesture();
  EXPECT_TRUE(controller.isOpen());
  s().cancelDragGesture();  // not dragging: nothing
  finish();
  EXPECT_EQ(s().value(), 1);
  s().endDragGesture(-5000);  // not dragging: nothing
  EXPECT_TRUE(controller.isOpen());
}

TEST_F(AppDrawerTest, TapsReachTheContentAtTheEdgeAndTheScrimCloses) {
  // A click in the edge strip is still the content's.
  tap(QPoint(10, 320));
  EXPECT_EQ(edgeTaps, 1);
  EXPECT_FALSE(controller.isOpen());
  // Up and down at the edge is not a drawer drag.
  swipe({10, 12, 14}, 200, 20, 100);
  swipe({10, 11, 12, 13}, 200, 20, 100);
  press(QPoint(10, 200));
  move(QPoint(12, 260), 20);
  move(QPoint(60, 265), 20);
  release(QPoint(60, 265), 100);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_EQ(s().value(), 0);

  controller.open();
  finish();
  // The panel's own button still takes a click; the scrim takes a tap and closes.
  tap(QPoint(100, 220));
  EXPECT_EQ(panelTaps, 1);
  EXPECT_TRUE(controller.isOpen());
  tap(QPoint(370, 320));
  EXPECT_FALSE(controller.isOpen());
  finish();
  EXPECT_EQ(edgeTaps, 1);

  // Screen readers see the scrim as a close button.
  controller.open();
  finish();
  auto* a = dynamic_cast<KitAccessible*>(drawer->scrim());
  ASSERT_NE(a, nullptr);
  const KitSemantics sem = a->semantics();
  EXPECT_EQ(sem.role, QAccessible::Button);
  EXPECT_EQ(sem.name, QStringLiteral("Закрыть список чатов"));
  ASSERT_EQ(sem.actions.size(), 1);
  sem.actions.first().second();
  EXPECT_FALSE(controller.isOpen());
}

TEST_F(AppDrawerTest, TheContentTakesNoFocusWhileThePanelShows) {
  field->setFocus();
  EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
  controller.open();
  EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(field->hasFocus());
  finish();
  controller.close();
  EXPECT_EQ(field->focusPolicy(), Qt::NoFocus) << "until the panel has gone";
  finish();
  EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
  EXPECT_FALSE(drawer->panelFrame()->isVisible());
}

TEST_F(AppDrawerTest, ControllersAttachDetachAndReadClosedAlone) {
  AppDrawerController lone;
  QSignalSpy loneChanged(&lone, &AppDrawerController::changed);
  lone.open();
  lone.close();
  EXPECT_FALSE(lone.isOpen());
  EXPECT_FALSE(lone.openedByDrag());
  EXPECT_EQ(loneChanged.count(), 0);

  controller.open();
  finish();
  drawer->setController(&lone);
  EXPECT_EQ(controller.state(), nullptr);
  EXPECT_FALSE(controller.isOpen()) << "the old controller reads closed";
  EXPECT_TRUE(lone.isOpen());
  lone.close();
  EXPECT_EQ(loneChanged.count(), 1);
  controller.open();  // detached: nothing
  EXPECT_FALSE(lone.isOpen());

  // The widgets are only lent: taken back whole and parentless.
  QWidget* main = drawer->main();
  QWidget* panel = drawer->panel();
  std::unique_ptr<QWidget> m(drawer->takeMain()), p(drawer->takePanel());
  EXPECT_EQ(m.get(), main);
  EXPECT_EQ(p.get(), panel);
  EXPECT_EQ(m->parent(), nullptr);
  EXPECT_EQ(p->parent(), nullptr);
  EXPECT_EQ(drawer->takeMain(), nullptr);
  EXPECT_EQ(edgeButton->parent(), m.get());

  window.reset();
  EXPECT_EQ(lone.state(), nullptr) << "a destroyed drawer detaches";
  EXPECT_FALSE(lone.isOpen());
}

// ---- The real pointer on an X display

TEST_F(AppDrawerTest, PeerChild) {
  if (qEnvironmentVariableIsEmpty("VELMORA_DRAWER_PEER_CHILD")) GTEST_SKIP() << "run by the xdotool peer";
  drawer->state()->setManualTime(false);
  window->setWindowTitle(QStringLiteral("drawer-peer"));
  window->setGeometry(0, 0, 390, 700);
  window->activateWindow();
  vtest::spinUntil([&] { return window->isActiveWindow(); }, 10s);
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    if (line == QStringLiteral("origin")) {
      const QPoint o = drawer->mapToGlobal(QPoint(0, 0));
      return QString::number(o.x()) + u' ' + QString::number(o.y());
    }
    if (line == QStringLiteral("state")) {
      return QStringLiteral("open=%1 drag=%2 rest=%3")
          .arg(int(controller.isOpen()))
          .arg(int(controller.openedByDrag()))
          .arg(int(!s().animating() && !s().dragging()));
    }
    if (line == QStringLiteral("taps")) return QString::number(edgeTaps);
    return QStringLiteral("?");
  });
  commands.run();
}

class AppDrawerPeer : public uitest::XvfbPeer {
 protected:
  bool until(const QString& want) {
    const bool ok = vtest::spinUntil([&] {
      const auto got = ask(QStringLiteral("state"));
      return !got || *got == want;
    }, 30s) && ask(QStringLiteral("state")) == want;
    if (!ok) ADD_FAILURE() << "never reached " << want.toStdString() << ", last "
                           << ask(QStringLiteral("state")).value_or("?").toStdString();
    return ok;
  }
  // Presses at (x0, y), moves in steps of `step` px to x1 with `sleep` seconds between, releases.
  bool drag(int x0, int x1, int y, int step, const QString& sleep) {
    QStringList args{"mousemove", QString::number(ox + x0), QString::number(oy + y), "mousedown", "1"};
    const int dir = x1 > x0 ? 1 : -1;
    for (int x = x0 + dir * step; dir * (x1 - x) > 0; x += dir * step)
      args << "sleep" << sleep << "mousemove" << QString::number(ox + x) << QString::number(oy + y);
    args << "sleep" << sleep << "mousemove" << QString::number(ox + x1) << QString::number(oy + y);
    args << "mouseup" << "1";
    return xdo(args);
  }
  int ox = 0, oy = 0;
};

TEST_F(AppDrawerPeer, XdotoolDragsAndFlingsTheRealDrawer) {
  if (!have({"Xvfb", "xdotool"})) GTEST_SKIP() << "Xvfb or xdotool missing";
  if (!qEnvironmentVariableIsEmpty("VELMORA_DRAWER_PEER_CHILD")) GTEST_SKIP();
  ASSERT_TRUE(startXvfb(QStringLiteral("800x800x24")));
  ASSERT_TRUE(startChild(QStringLiteral("AppDrawerTest.PeerChild"), QStringLiteral("VELMORA_DRAWER_PEER_CHILD")));
  ASSERT_TRUE(until("open=0 drag=0 rest=1"));
  const auto origin = ask(QStringLiteral("origin"));
  ASSERT_TRUE(origin);
  ox = origin->section(u' ', 0, 0).toInt();
  oy = origin->section(u' ', 1, 1).toInt();
  // A slow drag from the edge well past half, held still before the release: open by drag.
  ASSERT_TRUE(drag(5, 260, 450, 15, "0.03"));
  ASSERT_TRUE(xdo({"sleep", "0.2"}));
  ASSERT_TRUE(until("open=1 drag=1 rest=1"));
  // A quick fling to the left on the panel closes it.
  ASSERT_TRUE(drag(250, 150, 450, 25, "0.005"));
  ASSERT_TRUE(until("open=0 drag=0 rest=1"));
  // A short quick fling from the edge opens it.
  ASSERT_TRUE(drag(5, 60, 450, 11, "0.005"));
  ASSERT_TRUE(until("open=1 drag=1 rest=1"));
  // A click on the scrim closes it.
  ASSERT_TRUE(xdo({"mousemove", QString::number(ox + 370), QString::number(oy + 450), "click", "1"}));
  ASSERT_TRUE(until("open=0 drag=0 rest=1"));
  EXPECT_EQ(ask(QStringLiteral("taps")), QStringLiteral("0"));
  ASSERT_TRUE(say("quit"));
  EXPECT_TRUE(child.waitForFinished(60000));
}

}  // namespace
