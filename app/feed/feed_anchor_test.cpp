#include "feed/feed_anchor.h"

#include <gtest/gtest.h>

#include <QHash>
#include <vector>

#include "feed/feed_anchor_test_util.h"

namespace {

using feed::FeedAnchor;
using feedtest::Feed;
using feedtest::message;
using feedtest::messagesOf;

// Rows at set far edges, a position and the steps queued for after a frame.
class Geometry : public feed::FeedGeometry {
 public:
  bool hasPosition() const override { return position; }
  qreal offset() const override { return at; }
  qreal maxOffset() const override { return max; }
  qreal viewportHeight() const override { return viewport; }
  void jumpTo(qreal o) override {
    jumps.push_back(o);
    jumpedWhileJumping = anchor && anchor->jumping;
    at = o;
  }
  void animateTo(qreal o, std::chrono::milliseconds, std::function<void()> done) override {
    at = o;
    if (done) done();
  }
  std::optional<qreal> farEdge(const QString& key) const override {
    auto it = edges.constFind(key);
    return it == edges.cend() ? std::nullopt : std::optional<qreal>(*it);
  }
  std::optional<QRectF> rowRect(const QString&) const override { return std::nullopt; }
  qreal listHeight() const override { return max + viewport; }
  QStringList laidOutKeys() const override { return edges.keys(); }
  void afterFrame(std::function<void()> step) override { steps.push_back(std::move(step)); }
  void requestFrame() override {}

  void frame() {
    auto run = std::move(steps);
    steps.clear();
    for (auto& s : run) s();
  }

  bool position = true;
  qreal at = 500, max = 5000, viewport = 600;
  QHash<QString, qreal> edges;
  std::vector<std::function<void()>> steps;
  std::vector<qreal> jumps;
  const FeedAnchor* anchor = nullptr;
  bool jumpedWhileJumping = false;
};

TEST(FeedAnchor, PhysicsAddsTheHeldMovementOrTheGrowth) {
  struct Case {
    const char* name;
    std::optional<qreal> heldNow;  // far edge of the held row at the layout; none: gone
    bool holding;
    qreal grown, newOffset, expected;
  };
  const Case cases[] = {
      {"growth while reading", std::nullopt, false, 120, 1000, 1120},
      {"growth at the newest end", std::nullopt, false, 120, 40, 40},
      {"48 px still follows", std::nullopt, false, 120, 48, 48},
      {"no change", std::nullopt, false, 0, 700, 700},
      {"held row moved; growth ignored", 650, true, 30, 1000, 950},
      {"held row gone: fallback plus growth", std::nullopt, true, 20, 1000, 960},
      {"clamped to the range", std::nullopt, false, 9000, 1000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    FeedAnchor anchor(&g);
    anchor.rowAttached(QStringLiteral("m:a"), QStringLiteral("a"));
    g.edges.insert(QStringLiteral("a"), 700);
    if (c.holding) {
      ASSERT_TRUE(anchor.hold(g, {}, -60));
    }
    if (c.heldNow)
      g.edges[QStringLiteral("a")] = *c.heldNow;
    else
      g.edges.remove(QStringLiteral("a"));
    anchor.grew(c.grown);
    EXPECT_EQ(feed::AnchoredFeedPhysics(anchor).adjust(c.newOffset, c.newOffset, 0, 5000), c.expected);
    // Both are taken once.
    EXPECT_FALSE(anchor._held);
    EXPECT_EQ(anchor._grown, 0);
  }
}

TEST(FeedAnchor, GrowthIsResetOncePerFrame) {
  Geometry g;
  FeedAnchor anchor(&g);
  anchor.grew(10);
  anchor.grew(5);
  EXPECT_EQ(anchor._grown, 15);
  EXPECT_EQ(g.steps.size(), 1u);
  g.frame();
  EXPECT_EQ(anchor._grown, 0);
  EXPECT_FALSE(anchor._resetQueued);
  anchor.grew(qQNaN());
  EXPECT_EQ(anchor._grown, 0);
}

TEST(FeedAnchor, HoldPicksTheTopMostRowOnScreen) {
  Geometry g;  // on screen: far edges 500..1100
  FeedAnchor anchor(&g);
  const QString keys[] = {"a", "b", "c", "d", "e"};
  const qreal edges[] = {1200, 900, 900, 520, 400};  // above, two at one top, low, below
  for (int i = 0; i < 5; ++i) {
    anchor.rowAttached(QStringLiteral("m:") + keys[i], keys[i]);
    g.edges.insert(keys[i], edges[i]);
  }
  ASSERT_TRUE(anchor.hold(g, {}, -10));
  EXPECT_EQ(anchor._held->key, QStringLiteral("m:b"));  // the first registered of equal tops
  EXPECT_EQ(anchor._heldAt, 900);
  EXPECT_EQ(anchor._goneShift, -10);

  ASSERT_TRUE(anchor.hold(g, {QStringLiteral("m:b"), QStringLiteral("m:c")}, 0));
  EXPECT_EQ(anchor._held->key, QStringLiteral("m:d"));

  EXPECT_FALSE(anchor.hold(g, {QStringLiteral("m:b"), QStringLiteral("m:c"), QStringLiteral("m:d")}, 0));
  g.position = false;
  EXPECT_FALSE(anchor.hold(g, {}, 0));
}

TEST(FeedAnchor, UnheldMovementJumpsAfterTheFrame) {
  for (const qreal moved : {0.5, -0.4, 3.0, -7.0}) {
    SCOPED_TRACE(moved);
    Geometry g;
    FeedAnchor anchor(&g);
    g.anchor = &anchor;
    anchor.rowAttached(QStringLiteral("m:a"), QStringLiteral("a"));
    g.edges.insert(QStringLiteral("a"), 800);
    ASSERT_TRUE(anchor.hold(g, {}, -100));
    g.edges[QStringLiteral("a")] = 800 + moved;
    g.frame();  // no layout took it
    EXPECT_FALSE(anchor._held);
    if (std::abs(moved) <= 0.5) {
      EXPECT_TRUE(g.jumps.empty());
    } else {
      EXPECT_EQ(g.jumps, std::vector<qreal>{500 + moved});
      EXPECT_TRUE(g.jumpedWhileJumping);
    }
    EXPECT_FALSE(anchor.jumping);
  }
}

TEST(FeedAnchor, LaterRowOfAKeyReplacesAndSurvivesTheOlderDetach) {
  Geometry g;
  FeedAnchor anchor(&g);
  g.edges.insert(QStringLiteral("old"), 700);
  g.edges.insert(QStringLiteral("new"), 650);
  anchor.rowAttached(QStringLiteral("m:x"), QStringLiteral("old"));
  anchor.rowAttached(QStringLiteral("m:y"), QStringLiteral("y"));
  anchor.rowAttached(QStringLiteral("m:x"), QStringLiteral("new"));
  ASSERT_EQ(anchor._reporters.size(), 2u);
  EXPECT_EQ(anchor._reporters[0].rowKey, QStringLiteral("new"));  // keeps its place
  anchor.rowDetached(QStringLiteral("old"));
  EXPECT_EQ(anchor._top(QStringLiteral("m:x")), 650);
  anchor.rowDetached(QStringLiteral("new"));
  EXPECT_EQ(anchor._top(QStringLiteral("m:x")), std::nullopt);
}

// ---- The bottom watch on its own ---------------------------------------------------

struct Watch {
  Watch() {
    watch.scheduleAwaySync = [this] { ++awayChecks; };
    watch.toLatest = [this] { ++toLatest; };
  }
  void run() {
    feed::BottomInputs in;
    in.messages = &messages;
    if (!messages.empty()) in.lastId = jsonString(messages.back(), "id");
    in.liveId = liveId;
    in.chatId = QStringLiteral("c1");
    in.retry = retry;
    in.waiting = waiting;
    watch.watch(in);
  }
  Geometry g;
  FeedAnchor anchor{&g};
  feed::BottomWatch watch{anchor};
  Json messages = messagesOf(20);
  std::optional<QString> liveId;
  bool retry = false, waiting = false;
  int awayChecks = 0, toLatest = 0;
};

TEST(BottomWatch, FirstSightMarksNothing) {
  Watch w;
  w.run();
  EXPECT_EQ(w.watch.watchedChatId, QStringLiteral("c1"));
  EXPECT_EQ(w.watch.watchedIds.size(), 16);
  EXPECT_TRUE(w.watch.watchedIds.contains(QStringLiteral("m20")));
  EXPECT_FALSE(w.watch.watchedIds.contains(QStringLiteral("m4")));
  EXPECT_TRUE(w.watch.freshIds.isEmpty());
  EXPECT_TRUE(w.g.steps.empty());
  EXPECT_EQ(w.anchor._grown, 0);
}

TEST(BottomWatch, ArrivalsAreFreshUntilTheFrameEnds) {
  Watch w;
  w.run();
  w.messages = messagesOf(120);  // 100 new ones after m20
  w.run();
  EXPECT_EQ(w.watch.freshIds.size(), 64);
  EXPECT_TRUE(w.watch.freshIds.contains(QStringLiteral("m120")));
  EXPECT_FALSE(w.watch.freshIds.contains(QStringLiteral("m56")));
  EXPECT_EQ(w.watch.freshDayIds, w.watch.freshIds);
  EXPECT_EQ(w.watch.initialHeightOf(feed::BottomRow::message, QStringLiteral("m100")), feed::kNewRow);
  EXPECT_EQ(w.watch.initialHeightOf(feed::BottomRow::message, QStringLiteral("m20")), std::nullopt);
  EXPECT_GE(w.awayChecks, 1);
  w.g.frame();
  EXPECT_TRUE(w.watch.freshIds.isEmpty());
  EXPECT_TRUE(w.watch.freshDayIds.isEmpty());
}

TEST(BottomWatch, OwnSendGoesToTheNewestEnd) {
  for (bool mine : {true, false}) {
    SCOPED_TRACE(mine);
    Watch w;
    w.run();
    w.watch.sentByMe = mine;
    w.messages.push_back(message("u1", "user"));
    w.run();
    EXPECT_FALSE(w.watch.sentByMe);
    EXPECT_EQ(w.watch.freshIds.contains(QStringLiteral("u1")), !mine);
    w.g.frame();
    EXPECT_EQ(w.toLatest, mine ? 1 : 0);
  }
}

TEST(BottomWatch, VanishedRowsShrinkTheFeed) {
  struct Case {
    const char* name;
    std::function<void(Watch&)> before, after;
    qreal shrink;
  };
  const Case cases[] = {
      {"streamed reply ends",
       [](Watch& w) {
         w.liveId = QStringLiteral("t1");
         w.run();
         w.watch.onSize(feed::BottomRow::live, {}, 300);
       },
       [](Watch& w) { w.liveId.reset(); },
       312},
      {"retry card goes",
       [](Watch& w) {
         w.retry = true;
         w.run();
         w.watch.onSize(feed::BottomRow::retry, {}, 80);
       },
       [](Watch& w) { w.retry = false; },
       92},
      {"retry card never measured", [](Watch& w) { w.retry = true; w.run(); }, [](Watch& w) { w.retry = false; }, 0},
      {"last message deleted",
       [](Watch& w) {
         w.watch.onSize(feed::BottomRow::message, QStringLiteral("m20"), 50);
         w.watch.onSize(feed::BottomRow::day, QStringLiteral("m20"), 20);
       },
       [](Watch& w) { w.messages.erase(w.messages.end() - 1); },
       50 + 12 + 20 + 12},
      {"watched message deleted above the last",
       [](Watch& w) { w.watch.onSize(feed::BottomRow::message, QStringLiteral("m18"), 50); },
       [](Watch& w) { w.messages.erase(w.messages.begin() + 17); },
       62},
      {"a new message does not shrink",
       [](Watch& w) { w.watch.onSize(feed::BottomRow::message, QStringLiteral("m18"), 50); },
       [](Watch& w) { w.messages.push_back(message("m21")); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    w.g.at = 0;  // at the newest end: the growth carries it
    w.run();
    c.before(w);
    w.g.frame();
    w.anchor._grown = 0;
    c.after(w);
    w.run();
    EXPECT_EQ(w.anchor._grown, -c.shrink);
  }
}

TEST(BottomWatch, AwayReaderHoldsARowInsteadOfShrinking) {
  Watch w;
  w.g.at = 500;
  w.liveId = QStringLiteral("t1");
  w.run();
  w.watch.onGrow(feed::BottomRow::live, {}, false, 300, 300);
  w.g.frame();
  w.anchor._grown = 0;
  w.anchor.rowAttached(QStringLiteral("m:m19"), QStringLiteral("m19"));
  w.g.edges.insert(QStringLiteral("m19"), 700);
  w.liveId.reset();
  w.run();
  ASSERT_TRUE(w.anchor._held);
  EXPECT_EQ(w.anchor._goneShift, -312);
  EXPECT_EQ(w.anchor._grown, 0);
  EXPECT_EQ(w.watch.liveHeight, 0);
}

TEST(BottomWatch, RowsReportTheirGrowthByKind) {
  Watch w;
  w.run();
  w.messages.push_back(message("m21"));
  w.run();
  // A new row's first layout: its height and the gap above it.
  w.watch.onGrow(feed::BottomRow::message, QStringLiteral("m21"), true, 112, 100);
  EXPECT_EQ(w.anchor._grown, 112);
  EXPECT_FALSE(w.watch.freshIds.contains(QStringLiteral("m21")));
  // Older rows that are neither new nor last report nothing.
  w.watch.onGrow(feed::BottomRow::message, QStringLiteral("m19"), false, 30, 70);
  w.watch.onGrow(feed::BottomRow::day, QStringLiteral("m19"), false, 30, 70);
  EXPECT_EQ(w.anchor._grown, 112);
  w.watch.onGrow(feed::BottomRow::approvals, {}, false, 8, 48);
  EXPECT_EQ(w.anchor._grown, 120);
  // Heights are kept for the watched rows only.
  w.watch.onSize(feed::BottomRow::message, QStringLiteral("m21"), 100);
  w.watch.onSize(feed::BottomRow::message, QStringLiteral("m1"), 100);
  EXPECT_TRUE(w.watch.rowHeights.contains(QStringLiteral("m:m21")));
  EXPECT_FALSE(w.watch.rowHeights.contains(QStringLiteral("m:m1")));
}

// ---- With the feed view ------------------------------------------------------------

TEST(FeedAnchorView, ReaderAwayStaysWhileTheNewestRowGrows) {
  for (const qreal start : {500.0, 40.0}) {
    SCOPED_TRACE(start);
    Feed f;
    *f.messages = messagesOf(60);
    f.build();
    f.view.jumpTo(start);
    f.view.layoutNow();
    const QString visible = start > 48 ? QStringLiteral("m50") : QStringLiteral("m59");
    const qreal before = f.screenTop(visible);
    ASSERT_FALSE(std::isnan(before));
    // The last reply grows as it streams.
    f.setHeight(QStringLiteral("m60"), 160);
    f.view.layoutNow();
    if (start > 48) {
      EXPECT_EQ(f.view.offset(), start + 120);
      EXPECT_EQ(f.screenTop(visible), before);
    } else {
      EXPECT_EQ(f.view.offset(), start);  // follows the newest text
      EXPECT_EQ(f.screenTop(visible), before - 120);
    }
  }
}

TEST(FeedAnchorView, NewRowsCountWithTheirGap) {
  Feed f;
  *f.messages = messagesOf(60);
  f.build();
  f.view.jumpTo(1000);
  f.view.layoutNow();
  const qreal before = f.screenTop(QStringLiteral("m40"));
  f.messages->push_back(message("m61"));
  f.heights.insert(QStringLiteral("m61"), 100);
  f.build();
  EXPECT_EQ(f.view.offset(), 1112);
  EXPECT_EQ(f.screenTop(QStringLiteral("m40")), before);
  EXPECT_TRUE(f.watch.freshIds.isEmpty());
}

TEST(FeedAnchorView, StreamedReplyReplacedByTheStoredOneKeepsTheText) {
  Feed f;
  *f.messages = messagesOf(60);
  f.liveId = QStringLiteral("t1");
  f.heights.insert(QStringLiteral("live-t1"), 300);
  f.build();
  f.view.jumpTo(900);
  f.view.layoutNow();
  const qreal before = f.screenTop(QStringLiteral("m45"));
  ASSERT_FALSE(std::isnan(before));
  ASSERT_EQ(f.watch.liveHeight, 300);
  // The reply ends: the live row goes and the stored reply arrives.
  f.liveId.reset();
  f.messages->push_back(message("m61"));
  f.heights.insert(QStringLiteral("m61"), 280);
  f.build();
  EXPECT_EQ(f.screenTop(QStringLiteral("m45")), before);
  EXPECT_EQ(f.view.offset(), 880);
}

}  // namespace
