// The session beside the app's life: background and foreground, the link,
// the notice line.

#include <gtest/gtest.h>

#include "held_route.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;

class LifecycleTest : public AppStateTest {};

// The task overview's flight is the state's: dispose aborts it at the server.
TEST_F(LifecycleTest, DisposeAbortsTheTaskOverviewsFlightAtTheServer) {
  auto& state = makeState();
  vtest::HeldRoute held(server, "GET", "/v1/tasks/overview");
  AppStatePeer::prefetchTasksOverview(state);
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  state.dispose();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
}

TEST_F(LifecycleTest, NetworkNoticesWaitForTheForegroundAndGoWhenTheLinkReturns) {
  auto& state = makeState();
  int notified = 0;
  QObject::connect(&state, &AppState::changed, [&] { ++notified; });
  const QString slow = QStringLiteral("Сервер долго не отвечает. Попробуйте ещё раз");

  state.paused();
  state.say(slow, FailureKind::offline);
  EXPECT_TRUE(state.notice.isEmpty()) << "dropped in the background";
  EXPECT_EQ(state.noticeSerial, 0);
  state.say(QStringLiteral("Чат удалён навсегда"));
  EXPECT_EQ(state.noticeSerial, 1) << "other notices still show";

  runTask(state.resumed());
  state.say(slow, FailureKind::offline);
  state.say(slow, FailureKind::offline);
  EXPECT_EQ(state.noticeSerial, 3) << "the same text twice is two notices";

  notified = 0;
  AppStatePeer::_linkDown(state);
  AppStatePeer::_linkDown(state);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(state.linkIsDown);
  AppStatePeer::_linkUp(state, true);
  EXPECT_FALSE(state.linkIsDown);
  EXPECT_TRUE(state.notice.isEmpty());
  EXPECT_FALSE(state.noticeBad);

  // A good notice, or a bad one of another kind, stays.
  state.say(slow);
  AppStatePeer::_linkUp(state, true);
  EXPECT_EQ(state.notice, slow);
  state.say(slow, FailureKind::other);
  AppStatePeer::_linkUp(state, true);
  EXPECT_EQ(state.notice, slow);
}

TEST_F(LifecycleTest, ResumingMarksTheOpenChatForReloadOnlyWhenItMayBeStale) {
  struct Case {
    const char* name;
    bool streaming, kept, failed;
    bool marked;
  } cases[] = {
      {"streaming a fresh copy", true, false, false, false},
      {"streaming a kept copy", true, true, false, true},
      {"last load failed", true, false, true, true},
      {"no reply followed", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& state = makeState();
    state.currentThread = chatRow("c1");
    state.liveTurn = c.streaming ? Json{{"id", "t1"}} : Json();
    AppStatePeer::showingKept(state) = c.kept;
    state.messagesFailed = c.failed;
    state.paused();
    auto resume = state.resumed();
    // The mark is set before the refresh is awaited.
    EXPECT_EQ(AppStatePeer::reloadMark(state).has_value(), c.marked);
    if (c.marked) {
      EXPECT_EQ(*AppStatePeer::reloadMark(state),
                std::make_pair(QStringLiteral("c1"), AppStatePeer::openGen(state)));
    }
    state.liveTurn = Json();
    runTask(std::move(resume));
  }
}

TEST_F(LifecycleTest, TheResumeWaiterReleasesEveryWaiterOnceAndNeverHoldsAClosedSession) {
  auto& state = makeState();
  runTask(AppStatePeer::_waitResumed(state));  // in the foreground: at once

  state.paused();
  int released = 0;
  auto wait = [&]() -> QCoro::Task<> {
    co_await AppStatePeer::_waitResumed(state);
    ++released;
  };
  auto a = platform::Completion::start(wait());
  auto b = platform::Completion::start(wait());
  vtest::spin(10ms);
  EXPECT_EQ(released, 0);
  runTask(state.resumed());
  EXPECT_TRUE(a->finished() && b->finished());
  EXPECT_EQ(released, 2);

  state.paused();
  auto c = platform::Completion::start(wait());
  state.dispose();
  EXPECT_TRUE(c->finished()) << "disposal releases the waiter";
  runTask(AppStatePeer::_waitResumed(state));
}

TEST_F(LifecycleTest, ACatchUpThatGetsNoAccountStaysPending) {
  auto& state = makeState();
  chats->setMe(FakeJson::array());
  auto catchUp = AppStatePeer::_catchUp(state);
  EXPECT_THROW(runTask(std::move(catchUp)), ApiError);
  EXPECT_TRUE(AppStatePeer::catchUpPending(state));
  EXPECT_TRUE(state.me.is_null());

  chats->setMe({{"id", "anna"}});
  runTask(AppStatePeer::_catchUp(state));
  EXPECT_FALSE(AppStatePeer::catchUpPending(state));
  EXPECT_EQ(jsonString(state.me, "id"), QStringLiteral("anna"));
  EXPECT_TRUE(prefs->contains(meKey()));
}

TEST_F(LifecycleTest, SavedPreferencesAreWrittenAndRemovedWithoutWaiting) {
  auto& state = makeState();
  AppStatePeer::_savePref(state, QStringLiteral("kavri.model.c1"), QStringLiteral("m1"));
  EXPECT_EQ(prefs->getString("kavri.model.c1"), QStringLiteral("m1"));
  AppStatePeer::_savePref(state, QStringLiteral("kavri.model.c1"), std::nullopt);
  EXPECT_FALSE(prefs->contains("kavri.model.c1"));
}

}  // namespace
