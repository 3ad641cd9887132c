#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include "markdown/md_parse.h"
#include "markdown/md_view.h"
#include "reply/doc_cite.h"
#include "reply/inline_copy.h"
#include "reply/markdown_cache.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "ui/blocks/feed_view.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using rich::InlineCopyHint;

// The hint's wait on a clock the test moves.
struct DrivenWait {
  core::ManualClock clock;
  void advance(std::chrono::milliseconds by) { clock.advance(by.count()); }
  int waiting() const {
    return int(std::count_if(clock.laters.begin(), clock.laters.end(),
                             [](const core::ManualClock::Later& l) { return bool(l.context); }));
  }
};

TEST(InlineCopyHint, Placement) {
  const QSize window(1000, 700);
  const struct {
    QPoint pointer;
    QSize window;
    QPoint at;
  } cases[] = {
      {{500, 300}, window, {424, 318}},   // below the pointer, 76 to its left
      {{990, 300}, window, {780, 318}},   // no further right than the width − 220
      {{20, 300}, window, {8, 318}},      // at least 8 from the left edge
      {{500, 640}, window, {424, 658}},   // 60 from the bottom: still below
      {{500, 641}, window, {424, 607}},   // less than 60: above
      {{100, 10}, {400, 30}, {24, 8}},    // above, but never higher than 8
      {{150, 100}, {200, 600}, {8, 118}}, // a window narrower than 228
  };
  for (const auto& c : cases)
    EXPECT_EQ(InlineCopyHint::placement(c.pointer, c.window), c.at) << c.pointer.x() << "," << c.pointer.y();
}

class HintOnWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1000, 700);
    view = new QWidget(&window);
    view->setGeometry(0, 0, 1000, 700);
    window.show();
    uitest::settle();
  }
  QPoint at(int x, int y) const { return window.mapToGlobal(QPoint(x, y)); }
  void press() {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  Qt::LeftButton, {});
    QApplication::sendEvent(view, &e);
  }
  void wheel() {
    QWheelEvent e(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &e);
  }
  DrivenWait wait;
  QWidget window;
  QWidget* view = nullptr;
};

TEST_F(HintOnWindow, ShowsAfterTheWaitAndHidesOnAPressOrAScroll) {
  InlineCopyHint hint(wait.clock);
  hint.show(view, at(500, 300));
  EXPECT_TRUE(hint.waiting());
  EXPECT_EQ(InlineCopyHint::current(), &hint);
  wait.advance(599ms);
  EXPECT_FALSE(hint.box());
  wait.advance(1ms);
  ASSERT_TRUE(hint.box());
  EXPECT_FALSE(hint.waiting());
  EXPECT_EQ(hint.box()->parentWidget(), &window);
  EXPECT_EQ(hint.box()->pos(), QPoint(424, 318));
  EXPECT_TRUE(hint.box()->isVisible());
  EXPECT_TRUE(hint.box()->testAttribute(Qt::WA_TransparentForMouseEvents));

  press();
  EXPECT_FALSE(hint.box());
  EXPECT_EQ(InlineCopyHint::current(), nullptr);

  // Near the bottom it sits above the pointer; a wheel anywhere hides it.
  hint.show(view, at(500, 680));
  wait.advance(600ms);
  ASSERT_TRUE(hint.box());
  EXPECT_EQ(hint.box()->pos(), QPoint(424, 646));
  wheel();
  EXPECT_FALSE(hint.box());

  // A press while it waits ends the wait too.
  hint.show(view, at(500, 300));
  press();
  EXPECT_EQ(wait.waiting(), 0);
  wait.advance(600ms);
  EXPECT_FALSE(hint.box());
}

TEST_F(HintOnWindow, OneAtATime) {
  InlineCopyHint first(wait.clock), second(wait.clock);
  first.show(view, at(100, 100));
  wait.advance(300ms);
  // Moving to another code hides the first and starts the wait again.
  second.show(view, at(300, 100));
  EXPECT_FALSE(first.waiting());
  EXPECT_EQ(InlineCopyHint::current(), &second);
  wait.advance(300ms);
  EXPECT_FALSE(second.box());
  wait.advance(300ms);
  ASSERT_TRUE(second.box());
  EXPECT_FALSE(first.box());
  first.show(view, at(100, 100));
  EXPECT_FALSE(second.box());
  first.hide();
  EXPECT_EQ(InlineCopyHint::current(), nullptr);
}

TEST_F(HintOnWindow, AViewOrWindowGoneShowsNothing) {
  {
    auto hint = std::make_unique<InlineCopyHint>(wait.clock);
    hint->show(view, at(100, 100));
    hint.reset();  // the hint's end drops its wait
    EXPECT_EQ(wait.waiting(), 0);
    EXPECT_EQ(InlineCopyHint::current(), nullptr);
  }
  InlineCopyHint hint(wait.clock);
  hint.show(view, at(100, 100));
  window.hide();
  wait.advance(600ms);
  EXPECT_FALSE(hint.box());
  EXPECT_EQ(InlineCopyHint::current(), nullptr);
  window.show();
  hint.show(view, at(100, 100));
  delete view;
  view = nullptr;
  wait.advance(600ms);
  EXPECT_FALSE(hint.box());
}

// ---- In the feed: the hint over a code, and the nodes a screen reader reads ----

std::vector<feed::BlockPtr> replyBlocks(const QString& text, const feed::RichBlockContext& env,
                                        md::ElementBuilders& builders) {
  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  options.inlineSyntaxes = rich::newReplyInlineSyntaxes();
  md::Nodes nodes = md::Document(options).parse(text);
  rich::_markCodesInsideLinks(nodes);
  builders = rich::newReplyBuilders(env);
  md::ViewOptions view;
  view.sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
  view.builders = &builders;
  return md::buildView(nodes, view);
}

class ReplyInFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto wiring = std::make_shared<core::Wiring>();
    wiring->fill<rich::ReplyRegistry>().docCite = [this](QWidget*, QPointer<AppState>, rich::DocRef ref,
                                                         std::optional<QString>) -> QCoro::Task<> {
      opened.push_back(ref);
      co_return;
    };
    feed::RichBlockContext env;
    env.wiring = wiring;
    env.clock = &wait.clock;
    env.say = [this](const QString& t, bool) { said << t; };
    auto column = std::make_shared<feed::ColumnBlock>();
    for (auto& b : replyBlocks(QStringLiteral("Выполните `git status`, затем `ls` и смотрите "
                                              "[стр. 3](att:ab12cd34?name=plan.pdf#page=3)."),
                               env, builders))
      column->add(b);
    row = column;
    auto list = std::make_shared<FeedList>();
    list->width = 600;
    list->entries.push_back({QStringLiteral("m1"), FeedEntryKind::message, 0});
    feed::RowSource source;
    source.make = [this](const FeedEntry&, const feed::BlockPtr&) { return row; };
    source.estimate = [](const FeedEntry&, qreal) { return 40.0; };
    view.setSource(std::move(source));
    view.setList(list, {});
    view.resize(700, 400);
    view.show();
    uitest::settle();
    view.layoutNow();
    view.viewport()->repaint();
  }

  // The node named `name` in the viewport's accessible tree.
  QAccessibleInterface* node(const QString& name) {
    return find(QAccessible::queryAccessibleInterface(view.viewport()), name);
  }
  static QAccessibleInterface* find(QAccessibleInterface* at, const QString& name) {
    for (int i = 0; at && i < at->childCount(); ++i) {
      QAccessibleInterface* c = at->child(i);
      if (c && c->text(QAccessible::Name) == name) return c;
      if (QAccessibleInterface* deeper = find(c, name)) return deeper;
    }
    return nullptr;
  }
  void moveTo(QPointF p) {
    QMouseEvent e(QEvent::MouseMove, p, view.viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(view.viewport(), &e);
  }

  DrivenWait wait;
  md::ElementBuilders builders;
  feed::BlockPtr row;
  feed::FeedView view;
  QStringList said;
  std::vector<rich::DocRef> opened;
};

TEST_F(ReplyInFeed, EachCodeAndPillIsANodeOfItsOwn) {
  QAccessibleInterface* port = QAccessible::queryAccessibleInterface(view.viewport());
  ASSERT_TRUE(port);
  QAccessibleInterface* copy = node(QStringLiteral("Скопировать: git status"));
  QAccessibleInterface* second = node(QStringLiteral("Скопировать: ls"));
  QAccessibleInterface* pill = node(QStringLiteral("Документ plan.pdf, страница 3"));
  ASSERT_TRUE(copy && second && pill);
  EXPECT_EQ(copy->role(), QAccessible::Button);
  EXPECT_EQ(copy->text(QAccessible::Description), QStringLiteral("git status"));
  // Both stand in their paragraph, the message's, in the viewport.
  QAccessibleInterface* paragraph = copy->parent();
  ASSERT_TRUE(paragraph);
  EXPECT_EQ(paragraph->role(), QAccessible::Paragraph);
  QAccessibleInterface* message = paragraph->parent();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->role(), QAccessible::ListItem);
  EXPECT_EQ(message->parent(), port);
  QAccessibleInterface* up = pill->parent();
  while (up && up != message) up = up->parent();
  EXPECT_EQ(up, message);
  // Each at its own place in the viewport.
  const QRect onScreen(view.viewport()->mapToGlobal(QPoint()), view.viewport()->size());
  EXPECT_TRUE(onScreen.contains(copy->rect()));
  EXPECT_TRUE(onScreen.contains(pill->rect()));
  EXPECT_LT(copy->rect().right(), second->rect().left());
  EXPECT_EQ(port->childAt(pill->rect().center().x(), pill->rect().center().y()), pill);

  // Their press copies and opens.
  ASSERT_TRUE(copy->actionInterface());
  copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("git status"));
  EXPECT_EQ(said, QStringList{QStringLiteral("Скопировано: git status")});
  pill->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].page, 3);
}

TEST_F(ReplyInFeed, RestingOnACodeShowsTheHintAndLeavingItHidesIt) {
  QAccessibleInterface* copy = node(QStringLiteral("Скопировать: git status"));
  QAccessibleInterface* second = node(QStringLiteral("Скопировать: ls"));
  ASSERT_TRUE(copy && second);
  const QPointF code = view.viewport()->mapFromGlobal(copy->rect().center());
  const QPointF other = view.viewport()->mapFromGlobal(second->rect().center());
  moveTo(code);
  ASSERT_TRUE(InlineCopyHint::current());
  InlineCopyHint* hint = InlineCopyHint::current();
  wait.advance(599ms);
  EXPECT_FALSE(hint->box());
  wait.advance(1ms);
  ASSERT_TRUE(hint->box());
  EXPECT_EQ(hint->box()->parentWidget(), view.window());
  // Below the pointer, left of it.
  const QPoint pointer = view.window()->mapFromGlobal(view.viewport()->mapToGlobal(code.toPoint()));
  EXPECT_EQ(hint->box()->pos(), InlineCopyHint::placement(pointer, view.window()->size()));
  QDir().mkpath(uitest::artifactDir());
  view.window()->grab().save(uitest::artifactDir() + QStringLiteral("/inline_copy_hint.png"));

  // To the other code: the first hint goes and the wait starts again.
  moveTo(other);
  EXPECT_FALSE(hint->box());
  ASSERT_TRUE(InlineCopyHint::current());
  EXPECT_NE(InlineCopyHint::current(), hint);
  EXPECT_TRUE(InlineCopyHint::current()->waiting());
  // Off any code: hidden.
  moveTo(QPointF(2, view.viewport()->height() - 2));
  EXPECT_EQ(InlineCopyHint::current(), nullptr);

  // A click on the code hides the shown hint and copies.
  moveTo(code);
  wait.advance(600ms);
  ASSERT_TRUE(InlineCopyHint::current() && InlineCopyHint::current()->box());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, code.toPoint());
  EXPECT_FALSE(InlineCopyHint::current() && InlineCopyHint::current()->box());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("git status"));
}

}  // namespace
