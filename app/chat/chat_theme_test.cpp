#include <QImage>
#include <QPainter>

#include "chat/chat_screen_test_fixture.h"
#include "ui/blocks/feed_view.h"

namespace chattest {
namespace {

// Pixels of exactly `ink` in a row painted as the feed paints it, on a ground
// that is no token's colour.
int inkOf(feed::FeedView* view, const QString& key, const QColor& ink) {
  feed::Block* block = view->rowBlock(key);
  if (!block) return -1;
  QImage image(block->lastSize().toSize() + QSize(1, 1), QImage::Format_ARGB32);
  image.fill(QColor(0, 255, 0));
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    feed::PaintEnv env;
    env.tokens = &AppTokens::of(view);
    block->paint(p, {0, 0}, env);
  }
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (ink.rgb() & 0xFFFFFF);
  return n;
}

TEST_F(ChatScreenTest, ASwitchOfThemeRecoloursTheOpenFeed) {
  vtest::FakeChat chat;
  chat.messages.push_back({{"id", "t-m1"}, {"seq", 1}, {"role", "user"}, {"text", "Как дела с отчётом за неделю?"},
                           {"created_at", "2026-01-02T10:01:00Z"}});
  chat.messages.push_back({{"id", "t-m2"}, {"seq", 2}, {"role", "assistant"},
                           {"text", "**Отчёт готов.** Цифры сходятся:\n\n- продажи выросли\n- расходы `ровно` те же"},
                           {"created_at", "2026-01-02T10:02:00Z"}});
  chat.updatedAt = "2026-01-02T00:00:00Z";
  chats->putChat("t", chat);
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("t")));
  screen->build();
  feed::FeedView* view = screen->feedRows();
  ASSERT_TRUE(view);
  for (int i = 0; i < 3; ++i) view->layoutNow();
  const QString mine = QStringLiteral("t-m1"), reply = QStringLiteral("t-m2");
  const AppTokens &light = AppTokens::light(), &dark = AppTokens::dark();
  ASSERT_GT(inkOf(view, reply, light.text), 50);
  ASSERT_GT(inkOf(view, mine, light.bubble), 500);
  const qreal height = view->listHeight();

  for (const AppTokens* now : {&dark, &light, &dark}) {
    const AppTokens& other = now == &dark ? light : dark;
    SCOPED_TRACE(now == &dark ? "dark" : "light");
    AppTheme::install(kavriTheme(now->brightness));
    view->layoutNow();
    EXPECT_EQ(&AppTokens::of(view), now);
    // The reply's markdown text and the user's bubble and text, in the set in force.
    EXPECT_GT(inkOf(view, reply, now->text), 50);
    EXPECT_EQ(inkOf(view, reply, other.text), 0);
    EXPECT_GT(inkOf(view, mine, now->bubble), 500);
    if (now == &dark) {
      EXPECT_EQ(inkOf(view, mine, light.bubble), 0);
      EXPECT_GT(inkOf(view, mine, dark.text), 20);
    }
    EXPECT_EQ(view->listHeight(), height);
  }
}

}  // namespace
}  // namespace chattest
