#include "ui/blocks/feed_view.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include <QDir>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "ui/accessible_events_test_util.h"
#include "ui/ui_test_util.h"

namespace feed {
namespace {

std::string u(const QString& s) { return s.toStdString(); }

// A block whose height comes from the scene by key; counts its layouts and
// remembers where it was placed.
class ProbeBlock : public Block {
 public:
  ProbeBlock(QString key, const QHash<QString, qreal>* heights, QHash<QString, int>* layouts)
      : _key(std::move(key)), _heights(heights), _layouts(layouts) {}

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    p.fillRect(QRectF(at, lastSize()), env.mouse ? QColor(200, 220, 255) : QColor(230, 230, 230));
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    auto* self = const_cast<ProbeBlock*>(this);
    if (const QRectF knob(40, 0, 30, 20); knob.contains(point)) {
      Hit hit;
      hit.key = QStringLiteral("knob-") + _key;
      hit.rect = knob;
      hit.press = [self](QPoint, QRect) { ++self->presses; };
      hit.dragX = [self](qreal dx) { self->dragged += dx; };
      hit.dragEnd = [self] { ++self->dragEnds; };
      return hit;
    }
    if (const QRectF picture(600, 0, 80, 30); picture.contains(point)) {
      Hit hit;
      hit.key = QStringLiteral("picture-") + _key;
      hit.rect = picture;
      hit.zoom = [self](qreal dy) {
        self->zoomed += dy;
        return true;
      };
      return hit;
    }
    const QRectF tool(0, 0, 30, 20);
    if (!tool.contains(point)) return std::nullopt;
    Hit hit;
    hit.key = QStringLiteral("tool-") + _key;
    hit.tooltip = QStringLiteral("Копировать");
    hit.rect = tool;
    hit.press = [self](QPoint global, QRect anchor) {
      self->pressedAt = global;
      self->anchorRect = anchor;
      ++self->presses;
    };
    return hit;
  }
  QString plainText() const override { return _key; }
  void place(QWidget*, const std::optional<QRectF>& rect) override { places.push_back(rect); }

  std::vector<std::optional<QRectF>> places;
  QPoint pressedAt;
  QRect anchorRect;
  int presses = 0, dragEnds = 0;
  qreal dragged = 0, zoomed = 0;

 protected:
  QSizeF layout(qreal width) override {
    ++(*_layouts)[_key];
    return QSizeF(width, _heights->value(_key, 40));
  }

 private:
  QString _key;
  const QHash<QString, qreal>* _heights;
  QHash<QString, int>* _layouts;
};

std::shared_ptr<FeedList> listOf(int n, const QString& prefix = QStringLiteral("m")) {
  auto list = std::make_shared<FeedList>();
  list->width = 700;
  list->pad = 20;
  for (int i = 0; i < n; ++i)
    list->entries.push_back({prefix + QString::number(i), FeedEntryKind::message, i});
  return list;
}

TEST(FeedListPositions, EveryKeyAtItsPlaceAndATwiceListedOneAtItsLast) {
  EXPECT_EQ(FeedList{}.indexOf("m0"), -1);
  auto list = listOf(1000);
  list->entries.push_back({"m7", FeedEntryKind::message, 1000});
  for (int i = 0; i < 1000; ++i) {
    if (i == 7) continue;
    ASSERT_EQ(list->indexOf("m" + QString::number(i)), i);
  }
  EXPECT_EQ(list->indexOf("m7"), 1000);
  EXPECT_EQ(list->indexOf("m1000"), -1);
  EXPECT_EQ(list->indexOf(""), -1);
}

class FeedViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    view = std::make_unique<FeedView>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RowSource source;
    source.make = [this](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
      ++makes[e.key];
      if (old && keepOld) return old;
      return std::make_shared<ProbeBlock>(e.key, &heights, &layouts);
    };
    source.estimate = [this](const FeedEntry&, qreal) { return estimate; };
    source.initialHeight = [this](const FeedEntry& e) -> std::optional<qreal> {
      if (fresh.contains(e.key)) return -12.0;
      return std::nullopt;
    };
    source.onGrow = [this](const FeedEntry& e, qreal delta, qreal h) {
      log << QStringLiteral("grow %1 %2 %3").arg(e.key).arg(delta).arg(h);
      grown += delta;
    };
    source.onSize = [this](const FeedEntry& e, qreal h) {
      log << QStringLiteral("size %1 %2").arg(e.key).arg(h);
    };
    source.attached = [this](const FeedEntry& e) { log << "attach " + e.key; };
    source.detached = [this](const QString& key) { log << "detach " + key; };
    view->setSource(std::move(source));
    view->resize(600, 400);
    view->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    view.reset();
    uitest::settle();
    AppTheme::uninstall();
  }

  void show(std::shared_ptr<FeedList> list, ChatFeedView::Frame frame = {}) {
    view->setList(std::move(list), std::move(frame));
    view->layoutNow();
  }
  // Shown in an active window and painted once, so that its rows have their nodes.
  void showActive(std::shared_ptr<FeedList> list) {
    show(std::move(list));
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->viewport()->repaint();
  }
  ProbeBlock* probe(const QString& key) { return dynamic_cast<ProbeBlock*>(view->rowBlock(key)); }
  qreal screenTop(const QString& key) {
    auto r = view->rowOnScreen(key);
    EXPECT_TRUE(r) << u(key) << " is not laid out";
    return r ? r->top() : -1;
  }
  // Logged lines that start with `what`.
  QStringList logged(const QString& what) const {
    QStringList out;
    for (const QString& line : log)
      if (line.startsWith(what)) out << line;
    return out;
  }

  std::unique_ptr<FeedView> view;
  QHash<QString, qreal> heights;
  QHash<QString, int> layouts, makes;
  QSet<QString> fresh;
  QStringList log;
  qreal estimate = 40, grown = 0;
  bool keepOld = true;
};

TEST_F(FeedViewTest, ReversedWithTheNewestRowAtTheBottom) {
  show(listOf(20));
  const qreal vh = view->viewportHeight();
  ASSERT_GT(vh, 100);
  EXPECT_TRUE(view->hasPosition());
  EXPECT_EQ(view->offset(), 0);
  EXPECT_EQ(view->listHeight(), 20 * 52);
  EXPECT_EQ(view->maxOffset(), 20 * 52 - vh);
  // Offset 0: the last entry sits on the bottom edge, older ones above it.
  EXPECT_EQ(view->rowOnScreen("m19")->bottom(), vh - 6);
  EXPECT_EQ(screenTop("m18"), screenTop("m19") - 52);
  EXPECT_EQ(view->visibleKeys().last(), "m19");
  EXPECT_EQ(*view->farEdge("m19"), 46);
  EXPECT_EQ(view->rowRect("m19")->top(), 20 * 52 - 46);
  // The column is centred and each row padded at the sides.
  const QRectF col = view->columnRect();
  EXPECT_EQ(col.width(), std::min<qreal>(700, view->viewport()->width()));
  EXPECT_EQ(view->rowOnScreen("m19")->left(), col.left() + 20);
  EXPECT_EQ(view->rowOnScreen("m19")->width(), col.width() - 40);

  // The oldest end: the first entry at the top.
  view->jumpTo(1e9);
  view->layoutNow();
  EXPECT_EQ(view->offset(), view->maxOffset());
  EXPECT_EQ(view->visibleKeys().first(), "m0");
  EXPECT_EQ(screenTop("m0"), 6);
  EXPECT_EQ(view->rowTexts(0, 2), QStringList({"m0", "m1", "m2"}));

  // Content shorter than the viewport rests on the bottom edge.
  show(listOf(3, QStringLiteral("s")));
  EXPECT_EQ(view->maxOffset(), 0);
  EXPECT_EQ(view->offset(), 0);
  EXPECT_EQ(view->rowOnScreen("s2")->bottom(), vh - 6);
  EXPECT_EQ(view->visibleKeys(), QStringList({"s0", "s1", "s2"}));
}

TEST_F(FeedViewTest, MakesOnlyTheRowsWithinTheExtent) {
  show(listOf(10'000));
  const qreal vh = view->viewportHeight();
  // The viewport and 750 px beyond it: all made rows lie there, none else.
  const int within = int(std::ceil((vh + 750) / 52));
  EXPECT_LE(view->rowsMade(), within + 1);
  EXPECT_GE(view->rowsMade(), within - 1);
  EXPECT_EQ(view->laidOutKeys().last(), "m9999");
  EXPECT_EQ(view->listHeight(), 10'000 * 52);

  // In the middle: the rows around the view are made, the bottom ones dropped.
  log.clear();
  view->jumpTo(5000 * 52);
  view->layoutNow();
  const QStringList laid = view->laidOutKeys();
  ASSERT_FALSE(laid.isEmpty());
  for (const QString& key : laid) {
    const qreal edge = *view->farEdge(key);
    EXPECT_GT(edge, view->offset() - 750) << u(key);
    EXPECT_LT(edge - 40, view->offset() + vh + 750 + 52) << u(key);
  }
  EXPECT_TRUE(log.contains("detach m9999"));
  EXPECT_FALSE(view->laidOut("m9999"));
  EXPECT_EQ(view->rowBlock("m9999"), nullptr);
  EXPECT_LE(int(laid.size()), int(std::ceil((vh + 1500) / 52)) + 1);
  // Dropped rows count with their measured heights.
  EXPECT_EQ(view->listHeight(), 10'000 * 52);

  // Search hits lay out further.
  auto searching = listOf(10'000);
  searching->searchHits = true;
  show(searching);
  EXPECT_GT(int(view->laidOutKeys().size()), within + 10);
}

TEST_F(FeedViewTest, FindsVisibleRowsAtBothEndsOfALongList) {
  show(listOf(10'000));
  const qreal vh = view->viewportHeight();
  const int rowsInView = int(std::ceil(vh / 52));
  QStringList keys = view->visibleKeys();
  ASSERT_GE(keys.size(), rowsInView);
  EXPECT_EQ(keys.last(), "m9999");
  EXPECT_EQ(keys.first(), "m" + QString::number(10'000 - keys.size()));
  // A point in the top row and one in the bottom row.
  EXPECT_EQ(view->hitAt(view->rowOnScreen("m9999")->topLeft() + QPointF(5, 5))->key, "tool-m9999");

  view->jumpTo(view->maxOffset());
  view->layoutNow();
  keys = view->visibleKeys();
  EXPECT_EQ(keys.first(), "m0");
  EXPECT_EQ(keys.last(), "m" + QString::number(keys.size() - 1));
  EXPECT_EQ(view->hitAt(QPointF(view->rowOnScreen("m0")->left() + 5, 10))->key, "tool-m0");
  EXPECT_FALSE(view->hitAt(QPointF(view->rowOnScreen("m0")->left() + 5, 2)))
      << "the gap above the top row";
}

TEST_F(FeedViewTest, MeasuredRowsBelowTheViewportDoNotMoveWhatIsInView) {
  // Every row is 100 px tall but counts as 40 until it is laid out.
  auto list = listOf(400);
  for (const auto& e : list->entries) heights[e.key] = 100;
  show(list);
  view->jumpTo(6000);
  view->layoutNow();
  const qreal start = view->offset();

  // Each step brings estimated rows into the extent below the viewport; what
  // is in view moves by the scroll alone.
  for (int step = 0; step < 8; ++step) {
    const QString key = view->visibleKeys()[1];
    const qreal y = screenTop(key);
    QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(0, -300),
                      QPoint(0, -360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    view->layoutNow();
    EXPECT_EQ(screenTop(key), y - 300) << step;
  }
  EXPECT_GT(view->offset(), start - 8 * 300) << "the offset took the measured rows";

  // Rows that appear far below the reader shift the offset by what they count.
  const QString key = view->visibleKeys()[1];
  const qreal y = screenTop(key);
  const qreal at = view->offset();
  auto more = listOf(400);
  more->entries.push_back({"new1", FeedEntryKind::message, 400});
  more->entries.push_back({"new2", FeedEntryKind::message, 401});
  show(more);
  EXPECT_EQ(view->offset(), at + 2 * 52);
  EXPECT_EQ(screenTop(key), y);
  EXPECT_FALSE(view->laidOut("new1"));
  // And ones that vanish there, the other way.
  show(list);
  EXPECT_EQ(view->offset(), at);
  EXPECT_EQ(screenTop(key), y);
}

TEST_F(FeedViewTest, DroppedRowsKeepTheirMeasuredHeightForTheirWidthAcrossLists) {
  // Rows are 100 px tall and estimated at 40.
  auto list = listOf(200);
  for (const auto& e : list->entries) heights[e.key] = 100;
  show(list);
  ASSERT_TRUE(view->laidOut("m199"));
  view->jumpTo(view->maxOffset());
  view->layoutNow();
  ASSERT_FALSE(view->laidOut("m199"));
  EXPECT_EQ(view->countedRect("m199")->height(), 100);
  EXPECT_EQ(view->countedRect("m100")->height(), 40) << "never laid out";

  // A list that moves every entry: the heights follow their keys.
  auto moved = std::make_shared<FeedList>(*list);
  moved->entries.insert(moved->entries.begin(), {"first", FeedEntryKind::message, 0});
  moved->entries.push_back({"last", FeedEntryKind::message, 201});
  show(moved);
  EXPECT_EQ(view->countedRect("m199")->height(), 100);

  // Another width estimates again; back at the measured one, the measure holds
  // without a layout.
  const int layoutsBefore = layouts["m199"];
  const QSize size = view->size();
  view->resize(size.width() - 120, size.height());
  view->layoutNow();
  EXPECT_EQ(view->countedRect("m199")->height(), 40);
  view->resize(size);
  view->layoutNow();
  EXPECT_EQ(view->countedRect("m199")->height(), 100);
  EXPECT_EQ(view->countedRect("m100")->height(), 40);
  EXPECT_EQ(layouts["m199"], layoutsBefore);
}

TEST_F(FeedViewTest, OddHeightsAreBounded) {
  struct Case {
    qreal estimate, height;
    qreal counted;  // what the row takes once laid out
  };
  const Case cases[] = {
      {std::nan(""), 40, 52},
      {-30, 1e9, 1e6 + 12},
      {1e300, std::numeric_limits<qreal>::infinity(), 12},
      {std::numeric_limits<qreal>::infinity(), -5, 12},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const QString key = "odd" + QString::number(++n);
    estimate = c.estimate;
    heights[key] = c.height;
    auto list = listOf(3);
    list->entries.push_back({key, FeedEntryKind::message, 3});
    list->width = std::nan("");
    show(list);
    EXPECT_TRUE(std::isfinite(view->listHeight()));
    EXPECT_EQ(view->rowOnScreen(key)->height() + 12, c.counted);
    EXPECT_EQ(view->columnRect().width(), view->viewport()->width());
  }
}

TEST_F(FeedViewTest, AtTheNewestEndNewRowsPushTheContentUp) {
  show(listOf(30));
  const qreal y = screenTop("m29");
  auto more = listOf(31);
  show(more);
  EXPECT_EQ(view->offset(), 0);
  EXPECT_EQ(screenTop("m30"), y);
  EXPECT_EQ(screenTop("m29"), y - 52);
}

TEST_F(FeedViewTest, ReportsGrowthLikeAGrowReporter) {
  struct Step {
    qreal height;
    QStringList want;  // size and grow lines of the live row
  };
  fresh.insert("live");
  auto list = listOf(5);
  list->entries.push_back({"live", FeedEntryKind::live});
  heights["live"] = 40;
  const Step steps[] = {
      {40, {"size live 40", "grow live 52 40"}},  // appeared with −12
      {40, {"size live 40"}},                     // laid out again, same height
      {55, {"size live 55", "grow live 15 55"}},
      {30, {"size live 30", "grow live -25 30"}},
  };
  bool first = true;
  for (const Step& s : steps) {
    log.clear();
    heights["live"] = s.height;
    if (first)
      show(list);
    else {
      view->rowBlock("live")->markDirty();
      view->layoutNow();
    }
    QStringList got;
    for (const QString& line : log)
      if (line.contains(" live")) got << line;
    QStringList want = s.want;
    if (first) want.prepend("attach live");
    EXPECT_EQ(got, want) << s.height;
    first = false;
  }
  // The other rows, made without an initial height, reported no growth; the
  // callbacks ran in row order.
  log.clear();
  show(listOf(5, QStringLiteral("x")));
  EXPECT_TRUE(logged("grow").isEmpty());
  EXPECT_EQ(logged("attach"),
            QStringList({"attach x0", "attach x1", "attach x2", "attach x3", "attach x4"}));
  // Rows that left the list are told first.
  EXPECT_LT(log.lastIndexOf(QRegularExpression("detach .*")),
            log.indexOf(QRegularExpression("attach .*")));
  EXPECT_TRUE(log.contains("detach live"));
}

TEST_F(FeedViewTest, RemadeRowsKeepTheirHeightForGrowth) {
  keepOld = false;  // every build makes a new block, like a streaming reply
  auto list = listOf(3);
  show(list);
  log.clear();
  heights["m2"] = 70;
  show(list);
  EXPECT_EQ(logged("grow"), QStringList({"grow m2 30 70"}));
  EXPECT_TRUE(logged("attach").isEmpty()) << "a new block of a row is not a new row";

  // Returned old blocks keep their layout.
  keepOld = true;
  const int before = view->layoutsRun();
  show(list);
  EXPECT_EQ(makes["m2"], 3);
  EXPECT_EQ(view->layoutsRun(), before);
}

TEST_F(FeedViewTest, ASwitchOfThemeMakesTheMadeRowsAnewAndNoOthers) {
  // Blocks hold the colours they were built with: the rows kept keep the old theme's.
  show(listOf(10'000));
  const QStringList laid = view->laidOutKeys();
  ASSERT_FALSE(laid.isEmpty());
  QHash<QString, const Block*> before;
  for (const QString& key : laid) before.insert(key, view->rowBlock(key));
  const qreal height = view->listHeight();
  const auto madeSoFar = [this] {
    int n = 0;
    for (int m : std::as_const(makes)) n += m;
    return n;
  };
  const int made = madeSoFar();

  for (const Brightness b : {Brightness::dark, Brightness::light}) {
    SCOPED_TRACE(b == Brightness::dark ? "dark" : "light");
    AppTheme::install(kavriTheme(b));
    view->layoutNow();
    for (const QString& key : laid) {
      EXPECT_NE(view->rowBlock(key), before.value(key)) << u(key);
      before.insert(key, view->rowBlock(key));
    }
    EXPECT_EQ(view->laidOutKeys(), laid);
    EXPECT_EQ(view->listHeight(), height);
  }
  EXPECT_EQ(madeSoFar() - made, 2 * int(laid.size()));

  // The same theme again, or a pass without a switch, keeps every block.
  AppTheme::install(kavriTheme(Brightness::light));
  view->layoutNow();
  show(listOf(10'000));
  for (const QString& key : laid) EXPECT_EQ(view->rowBlock(key), before.value(key)) << u(key);
}

TEST_F(FeedViewTest, AdjustOffsetHoldsAReaderAndTheBottomFollows) {
  // An anchor like the screen's: adds the reported growth unless at the bottom.
  std::vector<std::array<qreal, 4>> asked;
  view->adjustOffset = [&](qreal oldOffset, qreal newOffset, qreal min, qreal max) {
    asked.push_back({oldOffset, newOffset, min, max});
    const qreal shift = std::exchange(grown, 0);
    return newOffset <= 48 ? newOffset : newOffset + shift;
  };
  struct Case {
    QString prefix;
    qreal offset;
    bool anchored;
    bool still;  // the text in view stays where it was
  };
  const Case cases[] = {
      {"a", 1000, true, true},
      {"b", 40, true, false},
      {"c", 1000, false, false},  // no adjustOffset: the offset stays, the content moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u(c.prefix));
    if (!c.anchored) view->adjustOffset = nullptr;
    const QString last = c.prefix + "39";
    heights[last] = 400;  // tall enough to lie in the extent 1,000 px up
    show(listOf(40, c.prefix));
    view->jumpTo(c.offset);
    view->layoutNow();
    grown = 0;
    asked.clear();
    const QString key = view->visibleKeys().first();
    const qreal y = screenTop(key);
    heights[last] = 520;
    view->rowBlock(last)->markDirty();
    view->layoutNow();
    if (c.anchored) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0][0], c.offset);
      EXPECT_EQ(asked[0][1], c.offset);
      EXPECT_EQ(asked[0][2], 0);
      EXPECT_EQ(asked[0][3], view->maxOffset());
    }
    EXPECT_EQ(view->offset(), c.still ? c.offset + 120 : c.offset);
    EXPECT_EQ(screenTop(key), c.still ? y : y - 120);
  }
}

TEST_F(FeedViewTest, ADirtyBlockLaysOutOnlyItsRow) {
  show(listOf(20));
  const int before = view->layoutsRun();
  view->layoutNow();
  EXPECT_EQ(view->layoutsRun(), before) << "nothing changed, nothing laid out";
  layouts.clear();
  heights["m15"] = 90;
  view->rowBlock("m15")->markDirty();
  view->layoutNow();
  EXPECT_EQ(layouts, (QHash<QString, int>{{"m15", 1}}));
  EXPECT_EQ(view->rowOnScreen("m15")->height(), 90);
  // A repaint-only mark lays nothing out.
  view->rowBlock("m14")->markDirty(false);
  view->layoutNow();
  EXPECT_EQ(layouts, (QHash<QString, int>{{"m15", 1}}));
  // A new width lays out every made row again.
  view->resize(500, 400);
  QCoreApplication::processEvents();
  view->layoutNow();
  EXPECT_EQ(layouts.value("m14"), 1);
  EXPECT_EQ(layouts.value("m15"), 2);
}

TEST_F(FeedViewTest, PlacesLiveWidgetsOnlyWhileVisible) {
  show(listOf(60));
  ProbeBlock* shown = probe("m59");
  ASSERT_TRUE(shown);
  ASSERT_FALSE(shown->places.empty());
  ASSERT_TRUE(shown->places.back());
  EXPECT_EQ(*shown->places.back(), *view->rowOnScreen("m59"));
  // Laid out in the extent but out of view: never placed.
  ProbeBlock* hidden = probe(view->laidOutKeys().first());
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->places.empty());

  // Scrolled up a little: out of view, still made, its place taken away.
  view->jumpTo(300);
  view->layoutNow();
  ASSERT_EQ(probe("m59"), shown);
  EXPECT_FALSE(shown->places.back());
  view->jumpTo(0);
  view->layoutNow();
  EXPECT_TRUE(shown->places.back());
  EXPECT_EQ(*shown->places.back(), *view->rowOnScreen("m59"));
}

TEST_F(FeedViewTest, HoverPressAndTooltipReachTheRowsTargets) {
  show(listOf(20));
  ProbeBlock* block = probe("m19");
  const QRectF r = *view->rowOnScreen("m19");
  const QPoint onTool = (r.topLeft() + QPointF(10, 10)).toPoint();
  const QPoint offTool = (r.topLeft() + QPointF(100, 10)).toPoint();
  QWidget* vp = view->viewport();
  auto mouse = [&](QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent ev(type, at, vp->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &ev);
  };

  mouse(QEvent::MouseMove, onTool);
  EXPECT_EQ(view->hoverKey(), "tool-m19");
  EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
  mouse(QEvent::MouseMove, offTool);
  EXPECT_EQ(view->hoverKey(), "");
  EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);

  // A press counts when released over the same target.
  mouse(QEvent::MouseButtonPress, onTool);
  mouse(QEvent::MouseButtonRelease, offTool);
  EXPECT_EQ(block->presses, 0);
  mouse(QEvent::MouseButtonPress, onTool);
  mouse(QEvent::MouseButtonRelease, onTool);
  EXPECT_EQ(block->presses, 1);
  EXPECT_EQ(block->pressedAt, vp->mapToGlobal(onTool));
  EXPECT_EQ(block->anchorRect, QRect(vp->mapToGlobal(r.topLeft().toPoint()), QSize(30, 20)));

  // A drag from a target that moves with the pointer (a thumb) neither clicks nor selects.
  const QPoint onKnob = (r.topLeft() + QPointF(50, 10)).toPoint();
  auto drag = [&](QPoint at) {
    QMouseEvent ev(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &ev);
  };
  mouse(QEvent::MouseButtonPress, onKnob);
  drag(onKnob + QPoint(30, 0));
  drag(onKnob + QPoint(20, 40));
  EXPECT_EQ(block->dragEnds, 0);
  mouse(QEvent::MouseButtonRelease, onKnob + QPoint(20, 40));
  EXPECT_EQ(block->dragged, 20);
  EXPECT_EQ(block->dragEnds, 1) << "the target hears the release";
  EXPECT_EQ(block->presses, 1);
  EXPECT_FALSE(view->hasSelection());

  QHelpEvent help(QEvent::ToolTip, onTool, vp->mapToGlobal(onTool));
  QCoreApplication::sendEvent(vp, &help);
  EXPECT_TRUE(help.isAccepted());
  EXPECT_EQ(u(QToolTip::text()), "Копировать");
  QToolTip::hideText();
  QHelpEvent none(QEvent::ToolTip, offTool, vp->mapToGlobal(offTool));
  QCoreApplication::sendEvent(vp, &none);
  EXPECT_FALSE(none.isAccepted());
}

TEST_F(FeedViewTest, OnlyCtrlWithTheWheelZoomsATargetThePlainWheelScrollsPast) {
  show(listOf(200));
  view->jumpTo(1000);
  view->layoutNow();
  const QString key = view->visibleKeys()[2];
  auto* probe = dynamic_cast<ProbeBlock*>(view->rowBlock(key));
  ASSERT_TRUE(probe);
  // Each turn over the same row's picture, wherever the row stands now.
  auto wheel = [&](Qt::KeyboardModifiers modifiers) {
    const QPointF over = view->rowOnScreen(key)->topLeft() + QPointF(620, 10);
    ASSERT_EQ(view->hitAt(over)->key, "picture-" + key);
    QWheelEvent ev(over, view->mapToGlobal(over), {}, QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                   false);
    QCoreApplication::sendEvent(view->viewport(), &ev);
    view->layoutNow();
  };
  const qreal start = view->offset();
  wheel(Qt::NoModifier);
  EXPECT_EQ(probe->zoomed, 0);
  EXPECT_EQ(view->offset(), start + QApplication::wheelScrollLines() * 20);
  const qreal scrolled = view->offset();
  wheel(Qt::ControlModifier);
  EXPECT_GT(probe->zoomed, 0);
  EXPECT_EQ(view->offset(), scrolled);
}

TEST_F(FeedViewTest, WheelBarAndKeysMoveTheOffsetToBothEnds) {
  show(listOf(200));
  QSignalSpy moved(view.get(), &FeedView::offsetChanged);
  QSignalSpy ended(view.get(), &FeedView::scrollEnded);
  qreal heard = -1;
  view->scrolled([&](qreal o) { heard = o; });
  auto wheel = [&](QPoint angle, QPoint pixels = {}) {
    QWheelEvent ev(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), pixels, angle, Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &ev);
    view->layoutNow();
  };
  // A notch up shows older rows: the lines of the platform setting, 20 px each.
  wheel(QPoint(0, 120));
  EXPECT_EQ(view->offset(), QApplication::wheelScrollLines() * 20);
  EXPECT_EQ(heard, view->offset());
  EXPECT_EQ(moved.count(), 1);
  wheel(QPoint(0, -120), QPoint(0, -7));  // pixel deltas win
  EXPECT_EQ(view->offset(), QApplication::wheelScrollLines() * 20 - 7);
  EXPECT_TRUE(view->scrolling());
  view->finishScroll();
  EXPECT_EQ(ended.count(), 1);
  view->finishScroll();
  EXPECT_EQ(ended.count(), 1) << "one end per scroll";

  for (int i = 0; i < 400 && view->offset() < view->maxOffset(); ++i) wheel(QPoint(0, 120));
  EXPECT_EQ(view->offset(), view->maxOffset());
  EXPECT_EQ(view->visibleKeys().first(), "m0");
  for (int i = 0; i < 400 && view->offset() > 0; ++i) wheel(QPoint(0, -120));
  EXPECT_EQ(view->offset(), 0);

  // The bar runs the other way: its bottom is the newest end.
  QScrollBar* bar = view->verticalScrollBar();
  EXPECT_EQ(bar->maximum(), qRound(view->maxOffset()));
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(0);
  view->layoutNow();
  EXPECT_EQ(view->offset(), view->maxOffset());
  bar->setValue(bar->maximum() - 500);
  view->layoutNow();
  EXPECT_NEAR(view->offset(), 500, 1);

  const qreal page = 0.9 * view->viewportHeight();
  struct Key {
    Qt::Key key;
    std::function<qreal(qreal)> want;
  };
  const Key keys[] = {
      {Qt::Key_PageUp, [&](qreal o) { return o + page; }},
      {Qt::Key_PageDown, [&](qreal o) { return o - page; }},
      {Qt::Key_Up, [](qreal o) { return o + 20; }},
      {Qt::Key_Down, [](qreal o) { return o - 20; }},
      {Qt::Key_Home, [&](qreal) { return view->maxOffset(); }},
      {Qt::Key_End, [](qreal) { return 0; }},
  };
  for (const Key& k : keys) {
    const qreal want = k.want(view->offset());
    QTest::keyClick(view.get(), k.key);
    view->layoutNow();
    EXPECT_NEAR(view->offset(), want, 1e-6) << k.key;
  }
}

TEST_F(FeedViewTest, AnimatesWithADrivenClockAndEndsOnInterruption) {
  qint64 now = 1000;
  view->setAnimationClock([&] { return now; });
  show(listOf(200));
  int done = 0;
  view->animateTo(2000, std::chrono::milliseconds(250), [&] { ++done; });
  view->layoutNow();
  EXPECT_EQ(view->offset(), 0);
  now += 125;
  view->layoutNow();
  EXPECT_GT(view->offset(), 1000) << "eases out: ahead of the straight line halfway";
  EXPECT_LT(view->offset(), 2000);
  EXPECT_EQ(done, 0);
  now += 125;
  view->layoutNow();
  EXPECT_EQ(view->offset(), 2000);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(view->animating());
  now += 100;
  view->layoutNow();
  EXPECT_EQ(done, 1);

  // A jump ends it where it is; done still runs.
  view->animateTo(0, std::chrono::milliseconds(250), [&] { ++done; });
  now += 50;
  view->layoutNow();
  view->jumpTo(1500);
  EXPECT_EQ(done, 2);
  EXPECT_FALSE(view->animating());
  now += 300;
  view->layoutNow();
  EXPECT_EQ(view->offset(), 1500);
}

TEST_F(FeedViewTest, StepsRunAfterTheNextPassAndItsCallbacks) {
  QStringList order;
  view->setSource([&] {
    RowSource s;
    s.make = [&](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
      return old ? old : std::make_shared<ProbeBlock>(e.key, &heights, &layouts);
    };
    s.onSize = [&](const FeedEntry& e, qreal) { order << "size " + e.key; };
    return s;
  }());
  view->afterFrame([&] {
    order << "step 1";
    view->afterFrame([&] { order << "step 3"; });
  });
  view->afterFrame([&] { order << "step 2"; });
  view->setList(listOf(2), {});
  view->layoutNow();
  EXPECT_EQ(order, QStringList({"size m0", "size m1", "step 1", "step 2"}));
  view->layoutNow();
  EXPECT_EQ(order.last(), "step 3");

  // A hidden view still runs its steps on the next turn of the event loop.
  view->hide();
  bool ran = false;
  view->afterFrame([&] { ran = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
}

TEST_F(FeedViewTest, PaintsRowsWithHighlightsInOnePass) {
  const auto& t = AppTokens::of(view.get());
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  const QStringList texts = {
      "Привет! Как дела?",
      "Это длинный ответ, который переносится на несколько строк, чтобы было видно, как блок "
      "текста раскладывается по ширине колонки и не вылезает за её края.",
      "Короткое",
      "Выделенное сообщение",
      "Найденное сообщение",
  };
  for (int i = 0; i < texts.size(); ++i)
    list->entries.push_back({"t" + QString::number(i), FeedEntryKind::message, i});
  RowSource s;
  s.make = [&](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
    if (old) return old;
    return std::make_shared<TextBlock>(texts[e.message], AppText::body(), t.text);
  };
  view->setSource(std::move(s));
  ChatFeedView::Frame frame;
  frame.highlightId = QStringLiteral("t3");
  frame.searchHits = {QStringLiteral("t4")};
  show(list, frame);
  const QImage image = view->grab().toImage();
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  image.save(uitest::artifactDir() + "/feed_view.png");
  // A message reads as text, word by word.
  QAccessibleInterface* message = view->accessibleInterface(QStringLiteral("t0/message"));
  ASSERT_TRUE(message && message->textInterface());
  QAccessibleTextInterface* text = message->textInterface();
  EXPECT_EQ(text->characterCount(), int(texts[0].size()));
  EXPECT_EQ(text->text(0, -1), texts[0]);
  int from = -1, to = -1;
  EXPECT_EQ(text->textAtOffset(9, QAccessible::WordBoundary, &from, &to), QStringLiteral("Как"));
  EXPECT_EQ(text->text(100, 200), QString()) << "out of range: nothing";
  // The highlighted and found rows have their backgrounds beside the text.
  auto besideText = [&](const QString& key) {
    const QRectF r = *view->rowOnScreen(key);
    return image.pixelColor(QPointF(r.right() + 4, r.center().y()).toPoint());
  };
  const QColor plain = besideText("t2");
  EXPECT_NE(besideText("t3"), plain);
  EXPECT_NE(besideText("t4"), plain);
  EXPECT_NE(besideText("t3"), besideText("t4"));
  EXPECT_EQ(view->rowTexts(0, 1), QStringList({texts[0], texts[1]}));
}

// A message of two blocks: the break between them ends the first line, so that a line read
// out neither starts with it nor loses its last character, and Down goes to the second block.
TEST_F(FeedViewTest, TheLinesOfAMessageOfBlocksEndAtTheirBreaks) {
  const auto& t = AppTokens::of(view.get());
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  list->entries.push_back({"b0", FeedEntryKind::message, 0});
  RowSource s;
  s.make = [&](const FeedEntry&, const BlockPtr& old) -> BlockPtr {
    if (old) return old;
    auto column = std::make_shared<ColumnBlock>(Cross::start, 8);
    column->add(std::make_shared<TextBlock>(QStringLiteral("Итоги"), AppText::body(), t.text));
    column->add(std::make_shared<TextBlock>(QStringLiteral("Два три."), AppText::body(), t.text));
    return column;
  };
  view->setSource(std::move(s));
  showActive(list);
  if (HasFatalFailure()) return;
  uitest::AccessibleEvents events;
  view->focusRow(QStringLiteral("b0"));
  uitest::settle();
  QAccessibleInterface* message = view->accessibleInterface(QStringLiteral("b0/message"));
  ASSERT_TRUE(message && message->textInterface());
  QAccessibleTextInterface* text = message->textInterface();
  int from = -1, to = -1;
  EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &from, &to), QStringLiteral("Итоги\n"));
  EXPECT_EQ(text->textAtOffset(5, QAccessible::LineBoundary, &from, &to), QStringLiteral("Итоги\n"));
  QTest::keyClick(view.get(), Qt::Key_Down);
  EXPECT_EQ(text->cursorPosition(), 6);
  EXPECT_EQ(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &from, &to),
            QStringLiteral("Два три."));
  QTest::keyClick(view.get(), Qt::Key_Up);
  EXPECT_EQ(text->cursorPosition(), 0);
}

// A jump far down drops the nodes of the rows left behind, the focused one too: a reader hears
// of the view before that node goes, then of the new one (Orca reads a focus against the last,
// and says nothing when the last one no longer answers).
TEST_F(FeedViewTest, AJumpAwayTellsTheViewBeforeTheFocusedNodeGoes) {
  const auto& t = AppTokens::of(view.get());
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  for (int i = 0; i < 300; ++i) list->entries.push_back({"m" + QString::number(i), FeedEntryKind::message, i});
  RowSource s;
  s.make = [&](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
    if (old) return old;
    return std::make_shared<TextBlock>(QStringLiteral("Сообщение номер %1").arg(e.message), AppText::body(), t.text);
  };
  view->setSource(std::move(s));
  showActive(list);
  if (HasFatalFailure()) return;
  uitest::AccessibleEvents events;
  view->focusRow(QStringLiteral("m299"));
  view->setFocus(Qt::TabFocusReason);
  uitest::settle();
  QAccessibleInterface* old = view->accessibleInterface(QStringLiteral("m299/message"));
  ASSERT_TRUE(old);
  const QAccessible::Id oldId = QAccessible::uniqueId(old);
  events.clear();
  // The chat's Ctrl+Home: to the oldest end, and the focus to the first message, not painted yet.
  QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
  view->focusRow(QStringLiteral("m0"));
  for (int i = 0; i < 4; ++i) uitest::settle();
  view->viewport()->repaint();
  uitest::settle();
  ASSERT_EQ(QAccessible::accessibleInterface(oldId), nullptr) << "the row left behind is no longer made";
  QStringList told;
  QAccessibleInterface* own = QAccessible::queryAccessibleInterface(view.get());
  for (const auto& e : events.of(QAccessible::Focus)) told << (e.node == own ? QStringLiteral("view") : e.name);
  ASSERT_GE(told.size(), 2) << told.join(" | ").toStdString();
  EXPECT_EQ(told.back(), QStringLiteral("Сообщение номер 0")) << told.join(" | ").toStdString();
  EXPECT_EQ(told[told.size() - 2], QStringLiteral("view")) << told.join(" | ").toStdString();
}

TEST_F(FeedViewTest, AFocusedMessageIsToldLastAndReadsByItsCaretAndLines) {
  const auto& t = AppTokens::of(view.get());
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  const QStringList texts = {
      "Один два три",
      "Это длинный ответ, который переносится на несколько строк, чтобы было видно, как блок "
      "текста раскладывается по ширине колонки и не вылезает за её края.",
  };
  for (int i = 0; i < texts.size(); ++i) list->entries.push_back({"t" + QString::number(i), FeedEntryKind::message, i});
  RowSource s;
  s.make = [&](const FeedEntry& e, const BlockPtr& old) -> BlockPtr {
    if (old) return old;
    return std::make_shared<TextBlock>(texts[e.message], AppText::body(), t.text);
  };
  view->setSource(std::move(s));
  showActive(list);
  if (HasFatalFailure()) return;

  // The view's own focus event comes first; the message's is the last word.
  view->focusRow(QStringLiteral("t0"));
  view->clearFocus();
  uitest::settle();
  uitest::AccessibleEvents events;
  view->setFocus(Qt::TabFocusReason);
  uitest::settle();
  QAccessibleInterface* message = view->accessibleInterface(QStringLiteral("t0/message"));
  ASSERT_TRUE(message && message->textInterface());
  const auto focus = events.of(QAccessible::Focus);
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().node, message) << focus.back().name.toStdString();
  EXPECT_TRUE(message->state().focused);

  // Left and Right move its caret, with Ctrl by words, and say so.
  QAccessibleTextInterface* text = message->textInterface();
  EXPECT_EQ(text->cursorPosition(), 0);
  events.clear();
  QTest::keyClick(view.get(), Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(text->cursorPosition(), 5);
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_EQ(text->cursorPosition(), 6);
  QTest::keyClick(view.get(), Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(text->cursorPosition(), 5);
  QTest::keyClick(view.get(), Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_Left);
  EXPECT_EQ(text->cursorPosition(), 0) << "the start holds";
  const auto moved = events.of(QAccessible::TextCaretMoved);
  ASSERT_EQ(moved.size(), 5u);
  EXPECT_EQ(moved.front().node, message);
  EXPECT_EQ(view->focusedNodeKey(), QStringLiteral("t0/message"));
  // Items at the caret, the text's end too (where Qt's own walk never ends).
  int s0 = -1, e0 = -1;
  const struct {
    int offset;
    QAccessible::TextBoundaryType type;
    const char* item;
  } items[] = {
      {0, QAccessible::WordBoundary, "Один"},   {12, QAccessible::WordBoundary, "три"},
      {40, QAccessible::WordBoundary, "три"},   {5, QAccessible::CharBoundary, "д"},
      {12, QAccessible::CharBoundary, "и"},     {3, QAccessible::SentenceBoundary, "Один два три"},
      {12, QAccessible::NoBoundary, "Один два три"},
  };
  for (const auto& c : items)
    EXPECT_EQ(text->textAtOffset(c.offset, c.type, &s0, &e0), QString::fromUtf8(c.item)) << c.offset << ' ' << c.type;
  EXPECT_EQ(text->textAfterOffset(0, QAccessible::WordBoundary, &s0, &e0), QStringLiteral(" "));
  EXPECT_EQ(text->textBeforeOffset(0, QAccessible::WordBoundary, &s0, &e0), QString());
  EXPECT_EQ(s0, -1);
  // A reader sets the caret; another message reads from its own start.
  text->setCursorPosition(9);
  EXPECT_EQ(text->cursorPosition(), 9);
  QAccessibleInterface* other = view->accessibleInterface(QStringLiteral("t1/message"));
  ASSERT_TRUE(other && other->textInterface());
  EXPECT_EQ(other->textInterface()->cursorPosition(), 0);

  // Lines are the painted ones, and each character has its place on screen.
  QAccessibleTextInterface* reply = other->textInterface();
  int from = -1, to = -1;
  const QString first = reply->textAtOffset(0, QAccessible::LineBoundary, &from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_GT(to, 10);
  EXPECT_LT(to, reply->characterCount()) << "the reply wraps";
  EXPECT_EQ(first, texts[1].left(to));
  int from2 = -1, to2 = -1;
  reply->textAfterOffset(0, QAccessible::LineBoundary, &from2, &to2);
  EXPECT_EQ(from2, to);
  EXPECT_GT(to2, from2);
  reply->textBeforeOffset(from2, QAccessible::LineBoundary, &from, &to);
  EXPECT_EQ(from, 0);
  const QRect c0 = reply->characterRect(0), c3 = reply->characterRect(3), below = reply->characterRect(from2);
  ASSERT_FALSE(c0.isEmpty());
  EXPECT_TRUE(other->rect().contains(c0.center()));
  EXPECT_GT(c3.left(), c0.left());
  EXPECT_GT(below.top(), c0.top());
  EXPECT_EQ(reply->offsetAtPoint(c3.center()), 3);
  EXPECT_EQ(reply->characterRect(reply->characterCount()), QRect()) << "out of range: none";

  // While a reader listens, Down and Up walk the painted lines of the message, each with a
  // caret event, and go on to the next (previous) message from its last (first) line.
  view->focusRow(QStringLiteral("t1"));
  uitest::settle();
  const int lines = [&] {
    int n = 0;
    for (int at = 0; at < reply->characterCount(); ++n) reply->textAtOffset(at, QAccessible::LineBoundary, &from, &at);
    return n;
  }();
  ASSERT_GE(lines, 2);
  events.clear();
  QList<int> starts;
  for (int i = 1; i < lines; ++i) {
    QTest::keyClick(view.get(), Qt::Key_Down);
    starts << reply->cursorPosition();
  }
  EXPECT_EQ(starts.first(), from2) << "the second line's start";
  EXPECT_EQ(events.of(QAccessible::TextCaretMoved).size(), std::size_t(lines - 1));
  EXPECT_EQ(view->focusedNodeKey(), QStringLiteral("t1/message"));
  QTest::keyClick(view.get(), Qt::Key_Up);
  EXPECT_EQ(reply->cursorPosition(), lines > 2 ? starts[starts.size() - 2] : 0);
  for (int i = 0; i < lines; ++i) QTest::keyClick(view.get(), Qt::Key_Up);
  EXPECT_EQ(view->focusedNodeKey(), QStringLiteral("t0/message")) << "on past the first line";
}

}  // namespace
}  // namespace feed

namespace feed {
namespace {

// Two marks side by side: each notes a node under the same key and is a hover
// target that logs its enter and exit.
class MarksBlock : public Block {
 public:
  MarksBlock(QString row, QStringList* log) : _row(std::move(row)), _log(log) {}
  void paint(QPainter&, QPointF, const PaintEnv& env) const override {
    for (int i = 0; i < 2; ++i) {
      AccessibleNode node;
      node.key = QStringLiteral("mark");
      node.name = QStringLiteral("Метка %1").arg(i);
      node.press = [this, i] { *_log << QStringLiteral("press %1 %2").arg(i).arg(_row); };
      env.noteAccessible(std::move(node), _mark(i));
    }
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    for (int i = 0; i < 2; ++i) {
      if (!_mark(i).contains(point)) continue;
      Hit hit;
      hit.key = QStringLiteral("mark-%1-%2").arg(i).arg(_row);
      hit.rect = _mark(i);
      hit.enter = [this, i](QWidget* view, QPoint global) {
        *_log << QStringLiteral("enter %1 %2").arg(i).arg(_row);
        lastEnter = {view, global};
      };
      hit.exit = [this, i] { *_log << QStringLiteral("exit %1 %2").arg(i).arg(_row); };
      return hit;
    }
    return std::nullopt;
  }
  mutable std::pair<QWidget*, QPoint> lastEnter;

 protected:
  QSizeF layout(qreal width) override { return {width, 40}; }

 private:
  static QRectF _mark(int i) { return QRectF(10 + 60 * i, 10, 40, 20); }
  QString _row;
  QStringList* _log;
};

TEST(FeedViewNodes, PaintedPartsAreNodesAndTargetsAreEnteredAndLeft) {
  QStringList log;
  auto view = std::make_unique<FeedView>();
  QHash<QString, std::shared_ptr<MarksBlock>> blocks;
  RowSource source;
  source.make = [&](const FeedEntry& e, const BlockPtr&) -> BlockPtr {
    auto& b = blocks[e.key];
    if (!b) b = std::make_shared<MarksBlock>(e.key, &log);
    return b;
  };
  source.estimate = [](const FeedEntry&, qreal) { return 40.0; };
  view->setSource(std::move(source));
  view->resize(600, 400);
  view->show();
  uitest::settle();
  auto list = listOf(2, QStringLiteral("r"));
  view->setList(list, {});
  view->layoutNow();
  view->viewport()->repaint();

  EXPECT_EQ(view->accessibleKeys(),
            (QStringList{"r0/message", "r0/mark", "r0/mark#2", "r1/message", "r1/mark", "r1/mark#2"}));
  QAccessibleInterface* port = QAccessible::queryAccessibleInterface(view->viewport());
  ASSERT_TRUE(port);
  QAccessibleInterface* second = view->accessibleInterface(QStringLiteral("r0/mark#2"));
  QAccessibleInterface* message = view->accessibleInterface(QStringLiteral("r0/message"));
  ASSERT_TRUE(second && message);
  EXPECT_EQ(message->child(message->indexOfChild(second)), second);
  EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("Метка 1"));
  EXPECT_EQ(second->parent(), message);
  EXPECT_EQ(message->parent(), port);
  const QRectF row = *view->rowOnScreen(QStringLiteral("r0"));
  EXPECT_EQ(second->rect(), QRect(view->viewport()->mapToGlobal((row.topLeft() + QPointF(70, 10)).toPoint()),
                                  QSize(40, 20)));
  EXPECT_EQ(port->childAt(second->rect().center().x(), second->rect().center().y()), second);
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(log, QStringList{"press 1 r0"});
  log.clear();

  // Moving over the marks enters and leaves them in turn.
  QWidget* vp = view->viewport();
  auto move = [&](QPointF at) {
    QMouseEvent ev(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &ev);
  };
  move(row.topLeft() + QPointF(20, 20));
  EXPECT_EQ(blocks["r0"]->lastEnter, std::make_pair(vp, vp->mapToGlobal((row.topLeft() + QPointF(20, 20)).toPoint())));
  move(row.topLeft() + QPointF(80, 20));
  move(row.topLeft() + QPointF(300, 20));
  move(row.topLeft() + QPointF(20, 20));
  move(row.topLeft() + QPointF(300, 20));
  EXPECT_EQ(log, (QStringList{"enter 0 r0", "exit 0 r0", "enter 1 r0", "exit 1 r0", "enter 0 r0", "exit 0 r0"}));

  // A row that leaves takes its nodes and their interfaces.
  const QAccessible::Id id = QAccessible::uniqueId(second);
  auto rest = std::make_shared<FeedList>();
  rest->width = list->width;
  rest->entries.push_back(list->entries[1]);
  view->setList(rest, {});
  view->layoutNow();
  view->viewport()->repaint();
  EXPECT_EQ(view->accessibleKeys(), (QStringList{"r1/message", "r1/mark", "r1/mark#2"}));
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);

  // The view's end leaves the hovered target.
  log.clear();
  const QRectF other = *view->rowOnScreen(QStringLiteral("r1"));
  move(other.topLeft() + QPointF(20, 20));
  view.reset();
  EXPECT_EQ(log, (QStringList{"enter 0 r1", "exit 0 r1"}));
}

}  // namespace
}  // namespace feed

namespace feed {
namespace {

// A slider and a pager noted by one painted part: their values, steps and keys.
class SliderBlock : public Block {
 public:
  explicit SliderBlock(QStringList* log) : _log(log) {}
  void paint(QPainter&, QPointF, const PaintEnv& env) const override {
    AccessibleNode slider;
    slider.key = QStringLiteral("bar");
    slider.role = QAccessible::Slider;
    slider.name = QStringLiteral("Положение");
    slider.value = QStringLiteral("0:50 из 1:40");
    slider.increase = [this] { *_log << QStringLiteral("up"); };
    slider.decrease = [this] { *_log << QStringLiteral("down"); };
    env.noteAccessible(std::move(slider), QRectF(10, 10, 200, 20));
    AccessibleNode pages;
    pages.key = QStringLiteral("pages");
    pages.role = QAccessible::Grouping;
    pages.keys = [this](const QKeyEvent& e) {
      if (e.key() != Qt::Key_Right) return false;
      *_log << QStringLiteral("page");
      return true;
    };
    env.noteAccessible(std::move(pages), QRectF(10, 40, 200, 40));
  }

 protected:
  QSizeF layout(qreal width) override { return {width, 90}; }

 private:
  QStringList* _log;
};

TEST(FeedViewNodes, SlidersStepAndStopsTakeTheirKeys) {
  QStringList log;
  auto view = std::make_unique<FeedView>();
  auto block = std::make_shared<SliderBlock>(&log);
  RowSource source;
  source.make = [&](const FeedEntry&, const BlockPtr&) -> BlockPtr { return block; };
  source.estimate = [](const FeedEntry&, qreal) { return 90.0; };
  view->setSource(std::move(source));
  view->resize(600, 400);
  view->show();
  uitest::settle();
  view->setList(listOf(1, QStringLiteral("r")), {});
  view->layoutNow();
  view->viewport()->repaint();

  QAccessibleInterface* bar = view->accessibleInterface(QStringLiteral("r0/bar"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->role(), QAccessible::Slider);
  EXPECT_EQ(bar->text(QAccessible::Value), QStringLiteral("0:50 из 1:40"));
  EXPECT_EQ(bar->actionInterface()->actionNames(),
            (QStringList{QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()}));
  bar->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  bar->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_EQ(log, (QStringList{"up", "down"}));
  log.clear();

  // Tab reaches the slider, whose arrows step it; a press on the pager gives it the keys.
  view->setFocus();
  view->focusRow(QStringLiteral("r0"));
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(view->focusedNodeKey(), QStringLiteral("r0/bar"));
  QTest::keyClick(view.get(), Qt::Key_Right);
  QTest::keyClick(view.get(), Qt::Key_Left);
  EXPECT_EQ(log, (QStringList{"up", "down"}));
  log.clear();
  const QRectF row = *view->rowOnScreen(QStringLiteral("r0"));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, (row.topLeft() + QPointF(50, 60)).toPoint());
  EXPECT_EQ(view->focusedNodeKey(), QStringLiteral("r0/pages"));
  QTest::keyClick(view.get(), Qt::Key_Right);
  QTest::keyClick(view.get(), Qt::Key_Left);
  EXPECT_EQ(log, QStringList{"page"}) << "keys it does not take pass on";
}

}  // namespace
}  // namespace feed

namespace feed {
namespace {

// A card's header as replies paint it: an icon button named only for assistive technology
// and two targets given by position (one with a tooltip, one with a given name).
class CardHeaderBlock : public Block {
 public:
  explicit CardHeaderBlock(QStringList* log) : _log(log) {
    _copy = std::make_shared<PressBlock>(std::make_shared<SpaceBlock>(QSizeF(32, 32)), QStringLiteral("copy"),
                                         QString(), [log](QPoint, QRect) { *log << QStringLiteral("copy"); });
    _copy->setName(QStringLiteral("Копировать код"));
    adopt(*_copy);
  }
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    _copy->notePainted(env);
    _copy->paint(p, at, env);
    noteTargets(*this, env, {_target(0), _target(1)}, {QString(), QStringLiteral("Открыть в браузере")});
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    for (int i = 0; i < 2; ++i) {
      if (!_target(i).contains(point)) continue;
      Hit hit;
      hit.key = QStringLiteral("t%1").arg(i);
      hit.rect = _target(i);
      hit.tooltip = i == 0 ? QStringLiteral("Таблица") : QString();
      hit.press = [this, i](QPoint global, QRect anchor) {
        *_log << QStringLiteral("t%1 %2").arg(i).arg(anchor.contains(global) ? "at" : "off");
      };
      return hit;
    }
    return _copy->hitTest(point);
  }

 protected:
  QSizeF layout(qreal width) override {
    _copy->size(32);
    return {width, 40};
  }

 private:
  static QRectF _target(int i) { return QRectF(60 + 80 * i, 4, 60, 30); }
  std::shared_ptr<PressBlock> _copy;
  QStringList* _log;
};

// Every button of a card has a name and a Press action, and Tab walks them left to right.
TEST(FeedViewNodes, CardButtonsAreNamedPressableStopsInReadingOrder) {
  QStringList log;
  auto view = std::make_unique<FeedView>();
  auto block = std::make_shared<CardHeaderBlock>(&log);
  RowSource source;
  source.make = [&](const FeedEntry&, const BlockPtr&) -> BlockPtr { return block; };
  source.estimate = [](const FeedEntry&, qreal) { return 40.0; };
  view->setSource(std::move(source));
  view->resize(600, 400);
  view->show();
  uitest::settle();
  view->setList(listOf(1, QStringLiteral("r")), {});
  view->layoutNow();
  view->viewport()->repaint();

  struct Want {
    const char* key;
    const char* name;
    const char* logged;
  };
  for (const Want& w : {Want{"r0/copy", "Копировать код", "copy"}, Want{"r0/t0", "Таблица", "t0 at"},
                        Want{"r0/t1", "Открыть в браузере", "t1 at"}}) {
    SCOPED_TRACE(w.key);
    QAccessibleInterface* node = view->accessibleInterface(QString::fromUtf8(w.key));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(w.name));
    ASSERT_TRUE(node->actionInterface());
    EXPECT_EQ(node->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    log.clear();
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(log, QStringList{QString::fromUtf8(w.logged)});
  }

  view->setFocus();
  view->focusRow(QStringLiteral("r0"));
  QStringList walked;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(view.get(), Qt::Key_Tab);
    walked << view->focusedNodeKey();
  }
  EXPECT_EQ(walked, (QStringList{"r0/copy", "r0/t0", "r0/t1"}));
  log.clear();
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_EQ(log, QStringList{"t1 at"});

  // The focused message replaced by another at its place (a regenerated reply): the new one
  // has the focus, not the bare feed.
  auto again = listOf(1, QStringLiteral("new"));
  view->setList(again, {});
  view->layoutNow();
  view->viewport()->repaint();
  EXPECT_EQ(view->focusedRow(), QStringLiteral("new0"));
  EXPECT_EQ(view->focusedNodeKey(), QStringLiteral("new0/message"));
}

}  // namespace
}  // namespace feed

namespace feed {
namespace {

// A reply's parts as its blocks note them: a paragraph with its link, a card
// holding a button, and a table of values.
class ReplyPartsBlock : public Block {
 public:
  void paint(QPainter&, QPointF, const PaintEnv& env) const override {
    for (const char* words : {"Смотрите сайт", "Наш сайт тут"}) {
      AccessibleNode text;
      text.key = QStringLiteral("text");
      text.role = QAccessible::Paragraph;
      text.name = QString::fromUtf8(words);
      env.noteAccessible(std::move(text), QRectF(0, 0, 300, 20));
    }
    AccessibleNode link;
    link.key = QStringLiteral("link");
    link.role = QAccessible::Link;
    link.name = QStringLiteral("сайт");
    link.description = QStringLiteral("https://site.example");
    link.press = [] {};
    env.noteAccessible(std::move(link), QRectF(150, 0, 20, 20));
    const std::size_t mark = env.accessibleMark();
    AccessibleNode open;
    open.key = QStringLiteral("open");
    open.name = QStringLiteral("Открыть");
    open.press = [] {};
    env.noteAccessible(std::move(open), QRectF(10, 40, 80, 20));
    AccessibleNode card;
    card.key = QStringLiteral("card");
    card.role = QAccessible::Grouping;
    card.name = QStringLiteral("Карточка");
    env.noteAccessibleAround(std::move(card), QRectF(0, 30, 300, 40), mark);
    AccessibleNode values;
    values.key = QStringLiteral("values");
    values.role = QAccessible::Table;
    values.name = QStringLiteral("Значения");
    values.table = table;
    env.noteAccessible(std::move(values), QRectF(0, 80, 300, 60));
  }
  QString plainText() const override { return QStringLiteral("Смотрите сайт\n\nНаш сайт тут\n\nКарточка"); }
  std::shared_ptr<AccessibleTable> table = std::make_shared<AccessibleTable>(
      AccessibleTable{{"День", "Заявки"}, {{"пн", "4"}, {"вт", "7"}, {"ср"}}});

 protected:
  QSizeF layout(qreal width) override { return {width, 150}; }
};

TEST(FeedViewNodes, AMessageHoldsItsPartsInReadingOrderAndATableItsCells) {
  auto view = std::make_unique<FeedView>();
  auto block = std::make_shared<ReplyPartsBlock>();
  RowSource source;
  source.make = [&](const FeedEntry&, const BlockPtr&) -> BlockPtr { return block; };
  source.estimate = [](const FeedEntry&, qreal) { return 150.0; };
  view->setSource(std::move(source));
  view->resize(600, 400);
  view->show();
  uitest::settle();
  view->setList(listOf(1, QStringLiteral("r")), {});
  view->layoutNow();
  view->viewport()->repaint();

  QAccessibleInterface* port = QAccessible::queryAccessibleInterface(view->viewport());
  QAccessibleInterface* message = view->accessibleInterface(QStringLiteral("r0/message"));
  ASSERT_TRUE(port && message);
  EXPECT_EQ(port->child(port->indexOfChild(message)), message);
  EXPECT_EQ(message->parent(), port);
  // The message's children in reading order; the card's button is the card's.
  QStringList children;
  for (int i = 0; i < message->childCount(); ++i) {
    QAccessibleInterface* c = message->child(i);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent(), message);
    EXPECT_EQ(message->indexOfChild(c), i);
    // A heading and a paragraph read as their text alone, with no name to say it twice.
    const bool text = c->role() == QAccessible::Heading || c->role() == QAccessible::Paragraph;
    if (text) {
      EXPECT_EQ(c->text(QAccessible::Name), QString());
    }
    children << (text ? c->textInterface()->text(0, c->textInterface()->characterCount())
                      : c->text(QAccessible::Name));
  }
  EXPECT_EQ(children, (QStringList{"Смотрите сайт", "Наш сайт тут", "сайт", "Карточка", "Значения"}));
  QAccessibleInterface* card = message->child(3);
  ASSERT_EQ(card->childCount(), 1);
  QAccessibleInterface* open = card->child(0);
  EXPECT_EQ(open->text(QAccessible::Name), QStringLiteral("Открыть"));
  EXPECT_EQ(open->parent(), card);
  EXPECT_EQ(port->childAt(open->rect().center().x(), open->rect().center().y()), open);
  // The keyboard still walks the link and the button.
  EXPECT_EQ(view->accessibleKeys(),
            (QStringList{"r0/message", "r0/text", "r0/text#2", "r0/link", "r0/card", "r0/open", "r0/values"}));

  // The message reads its whole text; the link says where it stands in it:
  // in its own paragraph, not at the same word of the one before.
  ASSERT_TRUE(message->textInterface());
  EXPECT_EQ(message->textInterface()->text(0, -1), block->plainText());
  QAccessibleHyperlinkInterface* link = message->child(2)->hyperlinkInterface();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->anchorTarget(), QStringLiteral("https://site.example"));
  EXPECT_EQ(link->startIndex(), 19);
  EXPECT_EQ(message->textInterface()->text(link->startIndex(), link->endIndex()), QStringLiteral("сайт"));

  // The table: rows × columns of the values, a short row read as empty cells.
  QAccessibleInterface* values = message->child(4);
  QAccessibleTableInterface* table = values->tableInterface();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->columnCount(), 2);
  EXPECT_EQ(table->columnDescription(1), QStringLiteral("Заявки"));
  QAccessibleInterface* cell = table->cellAt(1, 1);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("7"));
  EXPECT_EQ(cell->role(), QAccessible::Cell);
  EXPECT_EQ(cell->parent(), values);
  EXPECT_EQ(table->cellAt(2, 1)->text(QAccessible::Name), QString());
  EXPECT_EQ(table->cellAt(3, 0), nullptr);
  ASSERT_TRUE(cell->tableCellInterface());
  EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 1);
  const QList<QAccessibleInterface*> heads = cell->tableCellInterface()->columnHeaderCells();
  ASSERT_EQ(heads.size(), 1);
  EXPECT_EQ(heads[0]->text(QAccessible::Name), QStringLiteral("Заявки"));
  EXPECT_EQ(values->childCount(), 8);  // the header row, then the cells
  EXPECT_EQ(heads[0]->role(), QAccessible::ColumnHeader);
  EXPECT_EQ(values->child(1), heads[0]);
  EXPECT_EQ(values->child(5), cell);

  // The row gone, its cells go with their table.
  const QAccessible::Id id = QAccessible::uniqueId(cell);
  view->setList(std::make_shared<FeedList>(), {});
  view->layoutNow();
  view->viewport()->repaint();
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
  EXPECT_EQ(view->accessibleChildren(QString()), QStringList());
}

}  // namespace
}  // namespace feed
