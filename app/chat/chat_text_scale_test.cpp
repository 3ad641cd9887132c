#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "feed/linkified_text.h"
#include "ui/blocks/feed_view.h"
#include "ui/tokens/app_text_scale.h"

namespace chattest {
namespace {

// The first block of a kind inside a row.
template <class T>
T* find(feed::Block* block) {
  if (!block) return nullptr;
  if (auto* hit = dynamic_cast<T*>(block)) return hit;
  if (auto* c = dynamic_cast<feed::ColumnBlock*>(block))
    for (const auto& child : c->children())
      if (T* t = find<T>(child.get())) return t;
  if (auto* w = dynamic_cast<feed::WrapBlock*>(block))
    for (const auto& child : w->children())
      if (T* t = find<T>(child.get())) return t;
  if (auto* b = dynamic_cast<feed::BoxBlock*>(block)) return find<T>(b->child());
  if (auto* p = dynamic_cast<feed::PressBlock*>(block)) return find<T>(p->child());
  if (auto* l = dynamic_cast<feed::LazyBlock*>(block)) return find<T>(l->built());
  if (auto* h = dynamic_cast<feed::HoverToolsBlock*>(block)) return find<T>(h->child());
  if (auto* s = dynamic_cast<feed::SwipeBlock*>(block)) return find<T>(s->child());
  return nullptr;
}

class ChatTextScaleTest : public ChatScreenTest {
 protected:
  void TearDown() override {
    AppTextScale::instance().setValue(1.0);
    ChatScreenTest::TearDown();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) screen->feedRows()->layoutNow();
  }
  qreal heightOf(const QString& key) {
    const auto r = screen->feedRows()->rowRect(key);
    return r ? r->height() : -1;
  }
};

TEST_F(ChatTextScaleTest, TheOpenFeedScalesAtOnce) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  settle();
  const QString mine = QStringLiteral("c1-m1"), reply = QStringLiteral("c1-m2");
  const qreal mineBefore = heightOf(mine), replyBefore = heightOf(reply);
  ASSERT_GT(mineBefore, 0);
  ASSERT_GT(replyBefore, 0);
  auto* bubble = find<feed::LinkifiedUserText>(screen->feedRows()->rowBlock(mine));
  ASSERT_TRUE(bubble);
  const qreal size = bubble->style().size;

  AppTextScale::instance().setValue(1.5);
  settle();
  bubble = find<feed::LinkifiedUserText>(screen->feedRows()->rowBlock(mine));
  ASSERT_TRUE(bubble);
  EXPECT_NEAR(bubble->style().size, size * 1.5, 0.01);
  EXPECT_GT(heightOf(mine), mineBefore + 4);
  EXPECT_GT(heightOf(reply), replyBefore + 4);

  AppTextScale::instance().setValue(1.0);
  settle();
  EXPECT_NEAR(heightOf(mine), mineBefore, 0.5);
  EXPECT_NEAR(heightOf(reply), replyBefore, 0.5);
}

}  // namespace
}  // namespace chattest
