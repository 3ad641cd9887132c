#include "feed/feed_place.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "feed/feed_anchor_test_util.h"

namespace {

using namespace std::chrono_literals;
using feedtest::Feed;
using feedtest::message;
using feedtest::messagesOf;
using vtest::runTask;

vtest::FakeChat serverChat(int count) {
  vtest::FakeChat chat;
  for (int i = 1; i <= count; ++i)
    chat.messages.push_back(vtest::FakeJson{{"id", "m" + std::to_string(i)},
                                            {"seq", i},
                                            {"role", i % 2 ? "user" : "assistant"},
                                            {"text", "text " + std::to_string(i)}});
  chat.updatedAt = "2026-01-02T00:00:00Z";
  return chat;
}

// A chat screen's place keeping over a real feed view and session.
struct Screen {
  explicit Screen(AppState& s) : state(s), feed(&s.messages) {
    feed::PlaceFacts facts;
    facts.rebuild = [this] {
      ++rebuilds;
      feed.build();
    };
    facts.unreadFrom = [this] { return feed.unreadFrom; };
    facts.setUnreadFrom = [this](const std::optional<QString>& id) { feed.unreadFrom = id; };
    facts.highlightId = [this] { return highlight; };
    facts.setHighlightId = [this](const std::optional<QString>& id) { highlight = id; };
    facts.shownChatId = [this] { return state.currentThreadId(); };
    facts.awayChanged = [this](const feed::AwayState& a) { away.push_back(a); };
    place = std::make_unique<feed::FeedPlace>(&feed.view, &s, std::move(facts), &feed.watch);
    place->wait = [this](std::chrono::milliseconds ms) -> QCoro::Task<> {
      if (ms < 1s) {
        ++shortWaits;
        co_return;
      }
      auto latch = std::make_shared<platform::Latch>();
      highlightWaits.push_back(latch);
      co_await latch->wait();
    };
    feed.watch.scheduleAwaySync = [this] { place->_scheduleAwaySync(); };
    feed.watch.toLatest = [this] { place->_toLatest(); };
    feed.chatId = s.currentThreadId().value_or(QString());
    feed.build();
  }
  ~Screen() {
    // Lets paused highlight timers end while their screen is still here.
    for (auto& l : highlightWaits) l->set();
  }

  // Frames until the programmatic scroll is over.
  bool settle(int frames = 500) {
    for (int i = 0; i < frames && place->_autoScrolling; ++i) feed.view.layoutNow();
    feed.view.layoutNow();
    return !place->_autoScrolling;
  }

  AppState& state;
  Feed feed;
  std::unique_ptr<feed::FeedPlace> place;
  std::optional<QString> highlight;
  std::vector<feed::AwayState> away;
  std::vector<std::shared_ptr<platform::Latch>> highlightWaits;
  int rebuilds = 0, shortWaits = 0;
};

class FeedPlaceTest : public apptest::AppStateTest {
 protected:
  // A chat with these messages shown, without the server.
  AppState& shown(Json messages) {
    auto& s = makeState();
    s.currentThread = Json{{"id", "c1"}};
    s.messages = std::move(messages);
    return s;
  }
  // The chat c1 opened from the server, its newest page shown.
  AppState& opened(int count) {
    chats->putChat("c1", serverChat(count));
    auto& s = makeState();
    s.me = Json{{"id", "anna"}, {"chat_bundle", 1}};
    runTask(s.openThread(apptest::chatRow("c1")));
    return s;
  }
};

TEST_F(FeedPlaceTest, KeptPlaceReopensAtTheSameRow) {
  auto& s = shown(messagesOf(100));
  QString key;
  qreal top = 0;
  {
    Screen left(s);
    left.feed.view.jumpTo(800);
    left.feed.view.layoutNow();
    left.place->_keepPlace(QStringLiteral("c1"));
    ASSERT_TRUE(AppStatePeer::places(s).contains(QStringLiteral("c1")));
    key = AppStatePeer::places(s)[QStringLiteral("c1")].key;
    top = AppStatePeer::places(s)[QStringLiteral("c1")].top;
    // The top-most row in view, cut by the upper edge at most.
    EXPECT_LE(top, feed::kGap);
    EXPECT_GT(top, -Feed::kRow);
    EXPECT_NEAR(left.feed.screenTop(key), top, 0.01);
  }
  Screen back(s);
  back.place->_openPlace();
  ASSERT_TRUE(back.settle());
  EXPECT_NEAR(back.feed.screenTop(key), top, 1);
  EXPECT_NEAR(back.feed.view.offset(), 800, 1);

  // Left at the newest end: no place, it reopens there.
  back.feed.view.jumpTo(30);
  back.feed.view.layoutNow();
  back.place->_keepPlace(QStringLiteral("c1"));
  EXPECT_FALSE(AppStatePeer::places(s).contains(QStringLiteral("c1")));
  back.feed.view.jumpTo(600);
  back.place->_openPlace();
  ASSERT_TRUE(back.settle());
  EXPECT_EQ(back.feed.view.offset(), 0);
}

TEST_F(FeedPlaceTest, UnreadLineStandsAtThirtyPercent) {
  auto& s = shown(messagesOf(100));
  AppStatePeer::unreadFromSeq(s) = 59;  // m59 is the user's; the first unread reply is m60
  Screen screen(s);
  screen.place->_openPlace();
  EXPECT_EQ(screen.feed.unreadFrom, QStringLiteral("m60"));
  EXPECT_FALSE(AppStatePeer::unreadFromSeq(s));
  ASSERT_TRUE(screen.settle());
  EXPECT_NEAR(screen.feed.screenTop(QStringLiteral("unread-line")), 0.3 * 600, 1);
}

TEST_F(FeedPlaceTest, OpenedFromANoticeJumpsToTheLastReply) {
  auto& s = shown(messagesOf(99));  // m99 is the user's
  s.openedFromAssistantNotice = true;
  AppStatePeer::places(s).insert(QStringLiteral("c1"), {QStringLiteral("m20"), 0});
  Screen screen(s);
  screen.place->_openPlace();
  EXPECT_FALSE(s.openedFromAssistantNotice);
  EXPECT_EQ(screen.highlight, QStringLiteral("m98"));
  ASSERT_TRUE(screen.settle());
  EXPECT_EQ(screen.feed.view.offset(), 0);  // as near 30 % as the newest end allows
}

TEST_F(FeedPlaceTest, UnreadReplyOlderThanThePageLoadsOlderFirst) {
  auto& s = opened(100);  // m61..m100 shown
  ASSERT_TRUE(s.moreOlder);
  AppStatePeer::unreadFromSeq(s) = 30;
  Screen screen(s);
  screen.place->_openPlace();
  EXPECT_TRUE(screen.place->_placeNeedsOlder);
  ASSERT_TRUE(eventually([&] { return screen.feed.unreadFrom.has_value(); }));
  EXPECT_EQ(screen.feed.unreadFrom, QStringLiteral("m30"));
  EXPECT_FALSE(screen.place->_placeNeedsOlder);
  ASSERT_TRUE(screen.settle());
  EXPECT_NEAR(screen.feed.screenTop(QStringLiteral("unread-line")), 180, 1);
}

TEST_F(FeedPlaceTest, FocusFarUpLoadsPagesAndHighlights) {
  auto& s = opened(300);  // m261..m300 shown, pages of 40
  Screen screen(s);
  s.focusId = QStringLiteral("m70");
  screen.place->_toFocus();
  ASSERT_TRUE(eventually([&] { return screen.highlight.has_value(); }));
  EXPECT_EQ(screen.highlight, QStringLiteral("m70"));
  EXPECT_FALSE(s.focusId);
  EXPECT_EQ(s.messages.size(), 240u);  // five pages up, and no more
  ASSERT_TRUE(screen.settle());
  EXPECT_NEAR(screen.feed.screenTop(QStringLiteral("m70")), 180, 1);

  // The highlight lives for its 3 s.
  ASSERT_EQ(screen.highlightWaits.size(), 1u);
  const int rebuilds = screen.rebuilds;
  screen.highlightWaits[0]->set();
  EXPECT_FALSE(screen.highlight);
  EXPECT_EQ(screen.rebuilds, rebuilds + 1);
}

TEST_F(FeedPlaceTest, FocusOnAMissingMessageEnds) {
  auto& s = opened(100);
  Screen screen(s);
  s.focusId = QStringLiteral("gone");
  screen.place->_toFocus();
  ASSERT_TRUE(eventually([&] { return !s.focusId; }));
  EXPECT_EQ(s.messages.size(), 100u);
  EXPECT_FALSE(s.moreOlder);
  EXPECT_FALSE(screen.highlight);

  // Loads that bring nothing: it gives up after 40 in a row.
  s.moreOlder = true;
  s.loadingOlder = true;  // each load ends at once with nothing
  s.focusId = QStringLiteral("gone");
  screen.shortWaits = 0;
  screen.place->_toFocus();
  ASSERT_TRUE(eventually([&] { return !s.focusId; }));
  EXPECT_EQ(screen.shortWaits, 40);
  s.loadingOlder = false;

  // A failed load keeps the target for a retry.
  s.moreOlder = true;
  s.olderError = QStringLiteral("нет сети");
  s.focusId = QStringLiteral("gone");
  screen.place->_toFocus();
  EXPECT_EQ(s.focusId, QStringLiteral("gone"));
}

TEST_F(FeedPlaceTest, ScrollEndsWhenSomethingNewerComes) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> change;
  };
  const Case cases[] = {
      {"a new focus request", [](Screen& sc) { ++sc.state.focusSerial; }},
      {"another programmatic scroll", [](Screen& sc) { ++sc.place->_scrollSeq; }},
      {"a new message list", [](Screen& sc) { ++AppStatePeer::messagesRevision(sc.state); }},
      {"another chat",
       [](Screen& sc) {
         sc.state.currentThread = Json{{"id", "c2"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = shown(messagesOf(200));
    Screen screen(s);
    screen.place->_scrollTo(QStringLiteral("m10"), [](qreal v) { return 0.3 * v; }, feed::FeedPlace::kAttempts);
    for (int i = 0; i < 3; ++i) screen.feed.view.layoutNow();
    const qreal at = screen.feed.view.offset();
    EXPECT_GT(at, 0);  // paging up
    c.change(screen);
    const bool mine = c.name != std::string("another programmatic scroll");
    screen.feed.view.layoutNow();
    screen.feed.view.layoutNow();
    EXPECT_EQ(screen.feed.view.offset(), at);
    // Only the scroll that is still current clears the flag.
    EXPECT_EQ(screen.place->_autoScrolling, !mine);
  }
}

TEST_F(FeedPlaceTest, AwayStateCountsNewRepliesBelow) {
  auto& s = shown(messagesOf(100));
  AppStatePeer::places(s).insert(QStringLiteral("c1"), {QStringLiteral("m50"), 10});
  Screen screen(s);
  screen.feed.view.jumpTo(301);
  screen.feed.view.layoutNow();
  screen.place->_watchAway();
  ASSERT_FALSE(screen.away.empty());
  EXPECT_EQ(screen.away.back(), (feed::AwayState{true, 0, true, false}));
  EXPECT_EQ(screen.place->_awayAnchorId(), QStringLiteral("m100"));

  // Two replies and the user's own message arrive meanwhile.
  s.messages.push_back(message("r1"));
  s.messages.push_back(message("u1", "user"));
  s.messages.push_back(message("r2"));
  screen.feed.build();
  screen.place->_scheduleAwaySync();
  screen.feed.view.layoutNow();
  EXPECT_EQ(screen.place->_newBelow(), 2);
  EXPECT_EQ(screen.away.back(), (feed::AwayState{true, 2, true, false}));

  // To the newest end: 250 ms, and the kept place is forgotten.
  qint64 now = 1000;
  screen.feed.view.setAnimationClock([&] { return now; });
  screen.place->_toLatest();
  EXPECT_TRUE(screen.place->_autoScrolling);
  now += 200;
  screen.feed.view.layoutNow();
  EXPECT_GT(screen.feed.view.offset(), 0);
  EXPECT_TRUE(AppStatePeer::places(s).contains(QStringLiteral("c1")));
  now += 50;
  screen.feed.view.layoutNow();
  EXPECT_EQ(screen.feed.view.offset(), 0);
  EXPECT_FALSE(screen.place->_autoScrolling);
  EXPECT_FALSE(AppStatePeer::places(s).contains(QStringLiteral("c1")));
  screen.place->_watchAway();
  EXPECT_EQ(screen.away.back(), (feed::AwayState{false, 0, false, false}));
}

}  // namespace
