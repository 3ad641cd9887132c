#include "chat/chat_pull.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <stdexcept>

#include "platform/async.h"
#include "chat/chat_header.h"
#include "chat/chat_screen_test_fixture.h"
#include "ui/blocks/feed_view.h"
#include "chat_state_peer.h"

namespace {

using namespace std::chrono_literals;

// Reloads that wait for the test to end them.
struct Reloads {
  int started = 0;
  bool fail = false;
  platform::Latch gate;

  static QCoro::Task<> run(Reloads* r) {
    ++r->started;
    co_await r->gate.wait();
    if (r->fail) throw std::runtime_error("reload failed");
  }
  ChatPullController::Reload fn() {
    return [this] { return run(this); };
  }
};

// Runs a task nobody awaits.
void detach(QCoro::Task<> task) {
  [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

TEST(ChatPull, HeaderDragArmsAtFiftySixWithOneTickAndReleaseRefreshes) {
  ChatPullController pull;
  Reloads reloads;
  pull.beginHeaderPull();
  for (int i = 0; i < 8; ++i) pull.updateHeaderPull(10);  // 80 px of drag
  EXPECT_DOUBLE_EQ(pull.distance(), 56);
  EXPECT_TRUE(pull.armed());
  EXPECT_EQ(pull.hapticTicks(), 1);
  detach(pull.endHeaderPull(reloads.fn()));
  EXPECT_EQ(reloads.started, 1);
  EXPECT_TRUE(pull.refreshing());
  EXPECT_DOUBLE_EQ(pull.distance(), 44);
  EXPECT_FALSE(pull.armed());
  EXPECT_FALSE(pull.headerPulling());

  // A pull while it refreshes does nothing.
  pull.beginHeaderPull();
  pull.updateHeaderPull(200);
  pull.beginListPull();
  pull.setFromList(90);
  EXPECT_DOUBLE_EQ(pull.distance(), 44);
  EXPECT_FALSE(pull.listPulling());
  EXPECT_EQ(pull.hapticTicks(), 1);

  reloads.gate.set();
  EXPECT_FALSE(pull.refreshing());
  EXPECT_DOUBLE_EQ(pull.distance(), 0);
}

TEST(ChatPull, ShortPullsAndTheLimit) {
  struct Case {
    const char* name;
    bool header;
    qreal input, distance;
    bool refreshes;
  } cases[] = {
      {"header 70 px", true, 70, 49, false},
      {"header 200 px stops at 96", true, 200, 96, true},
      {"feed overscroll 70 px", false, 70, 52.5, false},
      {"feed overscroll 90 px", false, 90, 67.5, true},
  };
  for (const auto& c : cases) {
    ChatPullController pull;
    Reloads reloads;
    reloads.gate.set();
    int changes = 0;
    QObject::connect(&pull, &ChatPullController::changed, [&] { ++changes; });
    if (c.header) {
      pull.beginHeaderPull();
      pull.updateHeaderPull(c.input);
    } else {
      pull.beginListPull();
      pull.updateListPull(ChatPullController::kListShare * c.input);
    }
    EXPECT_DOUBLE_EQ(pull.distance(), c.distance) << c.name;
    const int before = changes;
    detach(c.header ? pull.endHeaderPull(reloads.fn()) : pull.endListPull(reloads.fn()));
    EXPECT_EQ(reloads.started, c.refreshes ? 1 : 0) << c.name;
    EXPECT_DOUBLE_EQ(pull.distance(), 0) << c.name;  // the indicator goes away
    EXPECT_GT(changes, before) << c.name;
  }
}

TEST(ChatPull, MovingBackDisarmsWithoutATick) {
  ChatPullController pull;
  ChatPullRefresh view(&pull, nullptr);
  int haptics = 0;
  pull.haptic = [&] { ++haptics; };
  pull.beginListPull();
  pull.setFromList(70);
  EXPECT_TRUE(pull.armed());
  EXPECT_EQ(haptics, 1);
  pull.updateListPull(-0.75 * 20);  // scrolled back by 20 px
  EXPECT_DOUBLE_EQ(pull.distance(), 55);
  EXPECT_FALSE(pull.armed());
  EXPECT_EQ(haptics, 1);
  // The indicator follows the pull: shift 0.55 × 55 − 24, opacity the progress.
  EXPECT_TRUE(view.shown());
  EXPECT_FALSE(view.spinning());
  EXPECT_NEAR(view.shift(), 0.55 * 55 - 24, 1e-9);
  EXPECT_NEAR(view.opacity(), 55.0 / 64, 1e-9);
  EXPECT_NEAR(view.turn(), 55.0 / 64 * 0.75, 1e-9);
  pull.setFromList(1);
  EXPECT_FALSE(view.shown());
  // Arming again ticks again; a header pull clears the feed pull.
  pull.setFromList(64);
  EXPECT_EQ(haptics, 2);
  pull.beginHeaderPull();
  EXPECT_FALSE(pull.listPulling());
  EXPECT_DOUBLE_EQ(pull.distance(), 0);
  pull.setFromList(80);
  EXPECT_DOUBLE_EQ(pull.distance(), 0);
}

TEST(ChatPull, BusyShowsTheSpinnerAndAFailedReloadStillResets) {
  ChatPullController pull;
  ChatPullRefresh view(&pull, nullptr);
  EXPECT_FALSE(view.shown());
  view.setBusy(true);
  EXPECT_TRUE(view.shown());
  EXPECT_TRUE(view.spinning());
  EXPECT_DOUBLE_EQ(view.shift(), 4);
  EXPECT_DOUBLE_EQ(view.opacity(), 1);
  view.setBusy(false);
  EXPECT_FALSE(view.shown());

  Reloads reloads;
  reloads.fail = true;
  pull.beginListPull();
  pull.setFromList(96);
  detach(pull.endListPull(reloads.fn()));
  EXPECT_TRUE(view.spinning());
  reloads.gate.set();
  EXPECT_FALSE(pull.refreshing());
  EXPECT_DOUBLE_EQ(pull.distance(), 0);
  EXPECT_FALSE(view.shown());
}

// ---- On the chat screen ----------------------------------------------------------------

class ChatPullScreenTest : public chattest::ChatScreenTest {
 protected:
  void open(AppState& s, const char* id) {
    vtest::runTask(s.openThread(apptest::chatRow(id)));
    vtest::spin(0ms);
    screen->build();
    screen->feedRows()->layoutNow();
  }
  std::size_t loads() const { return server.requestCount("/v1/threads/c1/messages"); }
};

TEST_F(ChatPullScreenTest, DraggingTheHeaderEmptyAreaReloadsTheChat) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  ChatHeader* header = screen->headerView();
  ASSERT_TRUE(header);
  ASSERT_TRUE(screen->pullView());
  const std::size_t before = loads();
  // An empty spot of the band: nothing there but plain containers.
  std::optional<QPoint> spot;
  for (int x = 4; x < header->width() && !spot; x += 4) {
    const QPoint p(x, header->height() / 2);
    QWidget* w = header->childAt(p);
    if (!w || std::string_view(w->metaObject()->className()) == "QWidget") spot = p;
  }
  ASSERT_TRUE(spot);
  const QPoint at = *spot;
  QWidget* under = header->childAt(at) ? header->childAt(at) : header;
  QTest::mousePress(under, Qt::LeftButton, {}, under->mapFrom(header, at));
  ASSERT_TRUE(header->pulling());
  for (int i = 1; i <= 8; ++i) QTest::mouseMove(header, at + QPoint(0, 10 * i));
  ChatPullController* pull = ChatStatePeer::_pullController(*screen);
  EXPECT_DOUBLE_EQ(pull->distance(), 56);
  EXPECT_TRUE(pull->armed());
  EXPECT_TRUE(screen->pullView()->isVisible());
  QTest::mouseRelease(header, Qt::LeftButton, {}, at + QPoint(0, 80));
  EXPECT_TRUE(eventually([&] { return !pull->refreshing() && loads() > before; }));
  EXPECT_DOUBLE_EQ(pull->distance(), 0);
}

TEST_F(ChatPullScreenTest, WheelingPastTheOldestEndPullsAndRestReleases) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  feed::FeedView* feed = screen->feedRows();
  feed->jumpTo(feed->maxOffset());
  ChatPullController* pull = ChatStatePeer::_pullController(*screen);
  const std::size_t before = loads();
  const QPointF at(feed->viewport()->width() / 2.0, feed->viewport()->height() / 2.0);
  const auto wheel = [&](int dy) {
    QWheelEvent e(at, feed->viewport()->mapToGlobal(at), QPoint(0, dy), QPoint(0, dy * 3), Qt::NoButton,
                  Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(feed->viewport(), &e);
  };
  wheel(70);
  EXPECT_DOUBLE_EQ(pull->distance(), 52.5);
  EXPECT_TRUE(pull->listPulling());
  feed->finishScroll();
  EXPECT_DOUBLE_EQ(pull->distance(), 0);
  EXPECT_FALSE(pull->refreshing());
  // Far enough this time; scrolling back a little first takes from the pull.
  wheel(100);
  wheel(-8);
  EXPECT_DOUBLE_EQ(pull->distance(), 69);
  EXPECT_TRUE(pull->armed());
  feed->finishScroll();
  EXPECT_TRUE(eventually([&] { return !pull->refreshing() && loads() > before; }));
}

}  // namespace
