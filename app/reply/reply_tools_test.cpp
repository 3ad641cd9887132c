#include "reply/reply_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include <cmath>
#include <limits>

#include "ui/kit/mac_menu.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using feed::LeftOnlyDrag;
using feed::PointerKind;
using feed::SentState;
using feed::SwipeState;
using Decision = LeftOnlyDrag::Decision;

std::string u(const QString& s) { return s.toStdString(); }

// Five tools whose presses are written to `log`.
std::vector<feed::ToolEntry> fiveTools(QStringList& log) {
  std::vector<feed::ToolEntry> tools;
  const QStringList icons{"copy", "undo-2", "pencil", "bookmark", "eye-off"};
  for (const QString& icon : icons)
    tools.push_back({icon, "label " + icon, [&log, icon] { log << icon; }});
  return tools;
}

// A plain rectangle of a fixed size that counts its paints.
std::shared_ptr<feed::PaintedBlock> box(QSizeF size, QColor color, int* paints = nullptr,
                                        QString key = QString()) {
  return std::make_shared<feed::PaintedBlock>(
      [size](qreal) { return size; },
      [color, paints](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        if (paints) ++*paints;
        p.fillRect(r, color);
      },
      [key](QPointF pt, QSizeF s) -> std::optional<feed::Hit> {
        if (key.isEmpty() || !QRectF(QPointF(), s).contains(pt)) return std::nullopt;
        feed::Hit h;
        h.key = key;
        h.rect = QRectF(QPointF(), s);
        return h;
      });
}

feed::PaintEnv envAt(std::optional<QPointF> mouse = {}) {
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  env.mouse = mouse;
  return env;
}

// ---- Tool bar -------------------------------------------------------------------

TEST(ReplyActionBar, SlotsForWidths) {
  const qreal inf = std::numeric_limits<qreal>::infinity();
  const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
  struct Case {
    const char* name;
    int count;
    qreal width;
    int want;
  };
  const Case cases[] = {
      {"5 in 150: 2 and more", 5, 150, 3}, {"5 in 239: 3 and more", 5, 239, 4},
      {"5 in 240: exactly all", 5, 240, 5}, {"5 in 300: all", 5, 300, 6},
      {"unbounded: all", 5, inf, 5},       {"not a number: all", 5, nan, 5},
      {"1 under 48: still 1", 1, 30, 1},   {"negative width: 1", 3, -10, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(feed::replyBarSlots(c.count, c.width), c.want) << c.name;
}

TEST(ReplyActionBar, LaysOutButtonsAndRunsThemWithTheirAnchor) {
  QStringList log;
  feed::ReplyActionBarBlock bar(fiveTools(log), /*end=*/true);

  bar.size(150);
  EXPECT_EQ(bar.shownCount(), 2);
  EXPECT_TRUE(bar.hasMore());
  ASSERT_EQ(bar.buttonRects().size(), 3u);
  // Aligned to the end of the width it is given.
  EXPECT_EQ(bar.buttonRects().back(), QRectF(102, 0, 48, 48));
  auto more = bar.hitTest(QPointF(120, 24));
  ASSERT_TRUE(more);
  EXPECT_EQ(u(more->key), "tool-more");
  EXPECT_EQ(u(more->tooltip), "Ещё действия");
  auto second = bar.hitTest(QPointF(80, 24));
  ASSERT_TRUE(second);
  EXPECT_EQ(u(second->key), "tool-undo-2");
  EXPECT_EQ(u(second->tooltip), "label undo-2");
  EXPECT_FALSE(bar.hitTest(QPointF(3, 24)));  // the free start of the bar

  second->press(QPoint(), QRect(10, 20, 48, 48));
  EXPECT_EQ(log, QStringList{"undo-2"});

  EXPECT_EQ(bar.size(300), QSizeF(300, 48));
  EXPECT_EQ(bar.shownCount(), 5);
  EXPECT_FALSE(bar.hasMore());
  EXPECT_EQ(bar.size(std::numeric_limits<qreal>::infinity()), QSizeF(240, 48));
  EXPECT_EQ(bar.shownCount(), 5);

  std::vector<feed::ToolEntry> one{{"copy", "Копировать", [&log] { log << "one"; }}};
  feed::ReplyActionBarBlock single(std::move(one));
  single.size(30);
  EXPECT_EQ(single.shownCount(), 1);
  EXPECT_FALSE(single.hasMore());
  ASSERT_TRUE(single.hitTest(QPointF(24, 24)));
}

class ReplyActionMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(600, 400);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override { AppTheme::uninstall(); }

  // Presses "more" on a 150 px bar shown on the window.
  MacMenuPopover* openMore(const std::shared_ptr<feed::ReplyActionBarBlock>& bar) {
    bar->size(150);
    bar->place(&window, QRectF(0, 0, 150, 48));
    auto hit = bar->hitTest(QPointF(120, 24));
    if (!hit || !hit->press) return nullptr;
    const QRect anchor(window.mapToGlobal(QPoint(96, 100)), QSize(48, 48));
    hit->press(anchor.center(), anchor);
    QCoreApplication::processEvents();
    return uitest::openMenu(window);
  }

  QWidget window;
};

TEST_F(ReplyActionMenu, HoldsTheHiddenToolsAndRunsThePickedOne) {
  QStringList log;
  auto bar = std::make_shared<feed::ReplyActionBarBlock>(fiveTools(log), false);
  MacMenuPopover* menu = openMore(bar);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->rowViews().size(), 3);
  // Just under the button.
  EXPECT_EQ(menu->cardGeometry().topLeft(), QPoint(96, 152));
  menu->pick(1);
  uitest::settle();
  EXPECT_EQ(log, QStringList{"bookmark"});
}

TEST_F(ReplyActionMenu, APickAfterTheBarIsGoneRunsNothing) {
  QStringList log;
  auto bar = std::make_shared<feed::ReplyActionBarBlock>(fiveTools(log), false);
  MacMenuPopover* menu = openMore(bar);
  ASSERT_NE(menu, nullptr);
  bar.reset();
  menu->pick(0);
  uitest::settle();
  EXPECT_TRUE(log.isEmpty());
}

// ---- Hover tools --------------------------------------------------------------

TEST(HoverTools, ToolsShowAndTakeHitsOnlyUnderThePointer) {
  int childPaints = 0, toolPaints = 0;
  auto tools = box(QSizeF(96, 48), Qt::blue, &toolPaints, "tool-copy");
  feed::HoverToolsBlock hover(box(QSizeF(200, 40), Qt::gray, &childPaints, "bubble"), tools, true);
  // The hidden tools keep their space, at the end.
  EXPECT_EQ(hover.size(500), QSizeF(200, 88));

  QImage image = uitest::canvas(200, 88);
  QPainter p(&image);
  hover.paint(p, QPointF(), envAt());
  EXPECT_EQ(toolPaints, 0);
  EXPECT_EQ(childPaints, 1);
  EXPECT_FALSE(hover.hitTest(QPointF(150, 60)));  // a tap without a mouse pointer
  ASSERT_TRUE(hover.hitTest(QPointF(10, 10)));

  hover.paint(p, QPointF(), envAt(QPointF(10, 10)));
  EXPECT_EQ(toolPaints, 1);
  auto hit = hover.hitTest(QPointF(150, 60));
  ASSERT_TRUE(hit);
  EXPECT_EQ(u(hit->key), "tool-copy");
  EXPECT_EQ(hit->rect, QRectF(104, 40, 96, 48));

  // Pointer gone: hidden again at once.
  hover.paint(p, QPointF(), envAt(QPointF(300, 10)));
  EXPECT_EQ(toolPaints, 1);
  EXPECT_FALSE(hover.hitTest(QPointF(150, 60)));
}

// ---- Pull to reply ------------------------------------------------------------

// A state with a driven clock that counts replies and haptic ticks.
struct Pull {
  qint64 now = 1000;
  int replies = 0, ticks = 0;
  SwipeState s;
  Pull() {
    s.clock = [this] { return now; };
    s.onReply = [this] { ++replies; };
    s.haptic = [this] { ++ticks; };
  }
  void pull(qreal total, qreal step = 5) {
    for (qreal done = 0; done < std::abs(total); done += step) s.nudge(total < 0 ? -step : step);
  }
  void at(qint64 ms) {
    now = 1000 + ms;
    s.advance();
  }
};

TEST(SwipeToReply, ShortPullSpringsBackWithoutAReply) {
  Pull r;
  r.pull(-40);
  EXPECT_EQ(r.s.offset(), -40);
  EXPECT_FALSE(r.s.armed());
  r.s.dragEnd();
  EXPECT_EQ(r.replies, 0);
  EXPECT_TRUE(r.s.springing());
  // Ease-out cubic from −40: −40 · (1 − t)³.
  r.at(50);
  EXPECT_NEAR(r.s.offset(), -40 * std::pow(0.75, 3), 1e-9);
  r.at(100);
  EXPECT_NEAR(r.s.offset(), -5, 1e-9);
  r.at(199);
  EXPECT_LT(r.s.offset(), 0);
  r.at(200);
  EXPECT_EQ(r.s.offset(), 0);
  EXPECT_FALSE(r.s.needsFrames());
}

TEST(SwipeToReply, LongPullTicksOnceRepliesOnceAndStopsAt68) {
  Pull r;
  r.pull(-45);
  EXPECT_EQ(r.ticks, 0);
  r.pull(-5);
  EXPECT_EQ(r.ticks, 1);  // at −50
  EXPECT_TRUE(r.s.armed());
  r.pull(-10);
  r.pull(-40);
  EXPECT_EQ(r.s.offset(), -68);
  EXPECT_EQ(r.ticks, 1);
  r.s.dragEnd();
  EXPECT_EQ(r.replies, 1);
  EXPECT_FALSE(r.s.armed());
  EXPECT_FALSE(r.s.fired());  // ready for the next pull
  r.at(200);
  EXPECT_EQ(r.s.offset(), 0);

  // Past 50 and back to 30 before letting go: no reply.
  Pull back;
  back.pull(-60);
  back.pull(30);
  EXPECT_EQ(back.s.offset(), -30);
  EXPECT_FALSE(back.s.armed());
  back.s.dragEnd();
  EXPECT_EQ(back.replies, 0);
}

TEST(SwipeToReply, NewDragStopsTheSpringWhereItIs) {
  Pull r;
  r.pull(-40);
  r.s.dragEnd();
  r.at(100);
  r.s.dragStart();
  r.at(150);
  EXPECT_NEAR(r.s.offset(), -5, 1e-9);
  r.s.nudge(std::numeric_limits<qreal>::quiet_NaN());
  r.s.nudge(-std::numeric_limits<qreal>::infinity());
  EXPECT_NEAR(r.s.offset(), -5, 1e-9);  // garbage moves are ignored
}

TEST(SwipeToReply, TrackpadNudgeRule) {
  const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
  struct Case {
    QPointF delta;
    std::optional<qreal> want;
  };
  const Case cases[] = {
      {{10, 0}, -10}, {{-10, 3}, 10}, {{4, 4}, -4},          {{3.9, 0}, std::nullopt},
      {{10, 12}, std::nullopt},       {{nan, 0}, std::nullopt}, {{0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = feed::trackpadReplyNudge(c.delta);
    EXPECT_EQ(got, c.want) << c.delta.x() << "," << c.delta.y();
  }
}

TEST(SwipeToReply, TrackpadRepliesDuringTheSwipeOnceAndSpringsBackAfter180ms) {
  Pull r;
  // Only left-moving, mostly horizontal scrolls of 4 px or more count.
  EXPECT_FALSE(r.s.trackpad(QPointF(-20, 0)));
  EXPECT_FALSE(r.s.trackpad(QPointF(3, 0)));
  EXPECT_FALSE(r.s.trackpad(QPointF(10, 30)));
  EXPECT_EQ(r.s.offset(), 0);
  EXPECT_FALSE(r.s.trackpadPending());

  for (int i = 0; i < 5; ++i) {
    r.now += 10;
    EXPECT_TRUE(r.s.trackpad(QPointF(10, 0)));
  }
  EXPECT_EQ(r.s.offset(), -50);
  EXPECT_EQ(r.replies, 1);  // during the swipe
  EXPECT_EQ(r.ticks, 1);
  r.now += 10;
  r.s.trackpad(QPointF(30, 0));
  EXPECT_EQ(r.s.offset(), -68);
  EXPECT_EQ(r.replies, 1);
  const qint64 last = r.now;

  r.now = last + 179;
  r.s.advance();
  EXPECT_EQ(r.s.offset(), -68);
  EXPECT_FALSE(r.s.springing());
  r.now = last + 180;
  r.s.advance();
  EXPECT_EQ(r.replies, 1);  // the end does not reply again
  EXPECT_TRUE(r.s.springing());
  // The spring runs from the end of the pull, even when the frame comes late.
  r.now = last + 280;
  r.s.advance();
  EXPECT_NEAR(r.s.offset(), -68 * 0.125, 1e-9);
  r.now = last + 380;
  r.s.advance();
  EXPECT_EQ(r.s.offset(), 0);
  EXPECT_FALSE(r.s.needsFrames());
}

TEST(SwipeToReply, LeftOnlyDragDecisions) {
  struct Case {
    const char* name;
    PointerKind kind;
    std::optional<qreal> slop;
    bool active;
    std::vector<QPointF> moves;
    Decision want;
  };
  const Case cases[] = {
      {"right 7 px at rest, slop 18", PointerKind::touch, {}, false, {{4, 0}, {3, 0}}, Decision::rejected},
      {"right 6 px at rest waits", PointerKind::touch, {}, false, {{6, 0}}, Decision::undecided},
      {"slop 8: right limit 4", PointerKind::touch, 8, false, {{5, 0}}, Decision::rejected},
      {"pulled row pushed back right", PointerKind::touch, {}, true, {{10, 0}, {9, 1}}, Decision::accepted},
      {"left past the slop", PointerKind::touch, {}, false, {{-10, 2}, {-9, 1}}, Decision::accepted},
      {"left within the slop waits", PointerKind::touch, {}, false, {{-18, 0}}, Decision::undecided},
      {"vertical with a small left wobble", PointerKind::touch, {}, false, {{-3, 5}, {-2, 8}, {0, 6}},
       Decision::rejected},
      {"diagonal left beats vertical", PointerKind::touch, {}, false, {{-20, 19}}, Decision::accepted},
      {"pen uses the device slop", PointerKind::pen, 30, false, {{-25, 0}}, Decision::undecided},
      {"mouse is never taken", PointerKind::mouse, {}, false, {{-40, 0}}, Decision::undecided},
  };
  for (const Case& c : cases) {
    LeftOnlyDrag drag;
    drag.isActive = [&c] { return c.active; };
    EXPECT_EQ(drag.addPointer(c.kind, c.slop), c.kind != PointerKind::mouse) << c.name;
    Decision got = Decision::undecided;
    for (QPointF m : c.moves) got = drag.move(m);
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(LeftOnlyDrag::slopFor(PointerKind::mouse), 1);
  EXPECT_EQ(LeftOnlyDrag::slopFor(PointerKind::touch, -3), 18);  // a garbage slop reads as none

  // Decided once per pointer; a new pointer starts over.
  LeftOnlyDrag drag;
  drag.addPointer(PointerKind::touch);
  EXPECT_EQ(drag.move({8, 0}), Decision::rejected);
  EXPECT_EQ(drag.move({-60, 0}), Decision::rejected);
  drag.addPointer(PointerKind::touch);
  EXPECT_EQ(drag.pending(), QPointF());
  EXPECT_EQ(drag.move({-19, 0}), Decision::accepted);
}

// A swipeable row 300 × 60 with a driven clock.
struct Row {
  qint64 now = 0;
  int replies = 0, frames = 0;
  std::shared_ptr<feed::SwipeBlock> block;
  explicit Row(QColor color = QColor(230, 230, 230)) {
    block = std::make_shared<feed::SwipeBlock>(box(QSizeF(300, 60), color, nullptr, "bubble"), [this] { ++replies; });
    block->state().clock = [this] { return now; };
    block->wantFrame = [this] { ++frames; };
    block->size(300);
  }
  void drag(qreal dx, qreal step = -5) {
    for (qreal x = step; std::abs(x) <= std::abs(dx); x += step) block->touchMove(QPointF(100 + x, 30));
  }
};

QColor pixel(const feed::SwipeBlock& block, QPoint at) {
  QImage image = uitest::canvas(300, 60);
  QPainter p(&image);
  block.paint(p, QPointF(), envAt());
  p.end();
  return image.pixelColor(at);
}

TEST(SwipeToReply, RowFollowsATouchPullAndShowsTheIndicator) {
  Row row;
  const AppTokens& t = AppTokens::light();
  ASSERT_TRUE(row.block->touchBegin(QPointF(100, 30)));
  row.drag(-60);
  EXPECT_EQ(row.block->state().offset(), -60);
  EXPECT_TRUE(row.block->state().armed());
  // The circle's lower part, off the icon: accent while armed.
  const QPoint circle(300 - 8 - 17, 30 + 13);
  EXPECT_EQ(uitest::css(pixel(*row.block, circle)), uitest::css(t.accent));
  // The child moved with it: its hits too.
  auto hit = row.block->hitTest(QPointF(230, 30));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rect, QRectF(-60, 0, 300, 60));
  EXPECT_FALSE(row.block->hitTest(QPointF(250, 30)));

  row.block->touchEnd();
  EXPECT_EQ(row.replies, 1);
  EXPECT_EQ(row.frames, 1);
  row.now = 200;
  row.block->frame();
  EXPECT_EQ(row.block->state().offset(), 0);
  EXPECT_EQ(row.frames, 1);  // nothing left to animate

  // Not armed: the surface colour, faded with the progress.
  ASSERT_TRUE(row.block->touchBegin(QPointF(100, 30)));
  row.drag(-30);
  EXPECT_NE(uitest::css(pixel(*row.block, circle)), uitest::css(t.accent));
  row.block->touchEnd();
  EXPECT_EQ(row.replies, 1);
}

TEST(SwipeToReply, MouseRightwardAndDisabledNeverMoveTheRow) {
  Row row;
  EXPECT_FALSE(row.block->touchBegin(QPointF(100, 30), PointerKind::mouse));
  row.drag(-60);
  EXPECT_EQ(row.block->state().offset(), 0);

  ASSERT_TRUE(row.block->touchBegin(QPointF(100, 30)));
  EXPECT_EQ(row.block->touchMove(QPointF(107, 30)), Decision::rejected);
  row.drag(-60);
  EXPECT_EQ(row.block->state().offset(), 0);
  row.block->touchEnd();

  // Qt's pixel delta follows the fingers: negative x pulls left.
  EXPECT_FALSE(row.block->trackpadScroll(QPointF(20, 0)));
  EXPECT_TRUE(row.block->trackpadScroll(QPointF(-20, 0)));
  EXPECT_EQ(row.block->state().offset(), -20);
  row.block->setDisabled(true);
  EXPECT_EQ(row.block->state().offset(), 0);
  EXPECT_FALSE(row.block->trackpadScroll(QPointF(-20, 0)));
  EXPECT_FALSE(row.block->touchBegin(QPointF(100, 30)));
  EXPECT_EQ(row.replies, 0);

  feed::SwipeBlock off(box(QSizeF(10, 10), Qt::gray), [] {}, /*enabled=*/false);
  EXPECT_FALSE(off.trackpadScroll(QPointF(-60, 0)));
}

TEST(SwipeToReply, AReplyThatDropsTheRowIsSafe) {
  std::shared_ptr<feed::SwipeBlock> block;
  int replies = 0;
  block = std::make_shared<feed::SwipeBlock>(box(QSizeF(100, 20), Qt::gray), [&] {
    ++replies;
    block.reset();
  });
  block->wantFrame = [] {};
  block->size(100);
  for (int i = 0; i < 6 && block; ++i) block->trackpadScroll(QPointF(-10, 0));
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(block, nullptr);
}

// ---- Delivery mark ------------------------------------------------------------

TEST(SentMark, StatesIconsLabelsAndColours) {
  const AppTokens& t = AppTokens::light();
  const QColor white(Qt::white);
  QColor muted = white;
  muted.setAlphaF(0.78);
  struct Case {
    SentState state;
    const char* icon;
    qreal size;
    const char* label;
    QColor color, onAccent;
  };
  const Case cases[] = {
      {SentState::sending, "clock", 13, "Отправляется", t.text3, muted},
      {SentState::accepted, "check", 14, "Доставлено", t.text3, muted},
      {SentState::taken, "check-check", 14, "Взято в работу", t.accent, white},
      {SentState::failed, "circle-alert", 14, "Не отправилось", t.red, white},
  };
  for (const Case& c : cases) {
    feed::SentMarkBlock mark("12:05", c.state);
    feed::SentMarkBlock accent("12:05", c.state, true);
    EXPECT_EQ(u(feed::sentStateIcon(c.state)), c.icon);
    EXPECT_EQ(mark.iconSize(), c.size) << c.icon;
    EXPECT_EQ(uitest::css(mark.iconColor(t)), uitest::css(c.color)) << c.icon;
    EXPECT_EQ(uitest::css(accent.iconColor(t)), uitest::css(c.onAccent)) << c.icon;
    EXPECT_EQ(uitest::css(accent.timeColor(t)), uitest::css(muted));
    mark.size(400);
    auto hit = mark.hitTest(QPointF(2, 2));
    ASSERT_TRUE(hit);
    EXPECT_EQ(u(hit->tooltip), c.label);
    EXPECT_FALSE(hit->press);
  }
  // Minimal width: the time, 3 px and the icon; the icon alone without a time.
  feed::SentMarkBlock timed("12:05", SentState::taken), bare("", SentState::taken);
  const QSizeF withTime = timed.size(400), alone = bare.size(400);
  EXPECT_EQ(alone, QSizeF(14, 14));
  EXPECT_GT(withTime.width(), 14 + 3 + 20);
  EXPECT_LT(withTime.width(), 100);
}

TEST(SentMark, StateOfAStoredMessage) {
  const QHash<QString, bool> flags{{"m1", false}, {"m2", true}, {"7", false}};
  struct Case {
    const char* message;
    SentState want;
  };
  const Case cases[] = {
      {R"({"id":"m1","sending":true})", SentState::sending},
      {R"({"id":"m1"})", SentState::accepted},
      {R"({"id":"m2"})", SentState::taken},
      {R"({"id":"m3"})", SentState::taken},
      {R"({"id":7})", SentState::accepted},
      {R"({"id":"m1","sending":"yes"})", SentState::accepted},
      {R"([])", SentState::taken},
  };
  for (const Case& c : cases) EXPECT_EQ(feed::sentStateOf(jsonParse(std::string(c.message)), flags), c.want) << c.message;
}

// ---- Picture ----------------------------------------------------------------------

TEST(ReplyToolsPicture, BarSwipedRowAndMarks) {
  const AppTokens& t = AppTokens::light();
  QImage image = uitest::canvas(360, 240);
  image.fill(t.bg);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QStringList log;
  feed::ReplyActionBarBlock bar(fiveTools(log), false);
  bar.size(150);
  bar.paint(p, QPointF(10, 10), envAt(QPointF(60, 20)));  // the second button hovered

  Row row(t.bubble);
  row.block->touchBegin(QPointF(100, 30));
  row.drag(-60);
  row.block->paint(p, QPointF(40, 70), envAt());
  Row half(t.bubble);
  half.block->touchBegin(QPointF(100, 30));
  half.drag(-35);
  half.block->paint(p, QPointF(40, 140), envAt());

  qreal x = 10;
  for (SentState s : {SentState::sending, SentState::accepted, SentState::taken, SentState::failed}) {
    feed::SentMarkBlock mark("12:05", s);
    const QSizeF size = mark.size(200);
    mark.paint(p, QPointF(x, 214), envAt());
    x += size.width() + 16;
  }
  p.fillRect(QRectF(x, 206, 80, 30), t.accent);
  feed::SentMarkBlock accent("12:05", SentState::taken, true);
  accent.size(200);
  accent.paint(p, QPointF(x + 8, 214), envAt());
  p.end();
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  EXPECT_TRUE(image.save(uitest::artifactDir() + "/reply_tools.png"));
}

}  // namespace
