// The demo reply of rich blocks in the feed, while it streams and once it is
// stored: placeholders breathe for the blocks still arriving, the follow-up
// suggestions stay hidden, and the stored reply shows listings. Saves both
// pictures to the build tree.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "fake_seed_blocks.h"
#include "run_task.h"
#include "feed/message_parts.h"
#include "feed/message_rows.h"
#include "reply/rich_blocks.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace feed {
namespace {

QImage shot(const BlockPtr& row, qreal width, core::Clock* clock = nullptr) {
  const QSizeF size = row->size(width);
  QImage image(int(width) + 40, int(size.height()) + 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(AppTokens::light().bg);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  PaintEnv env;
  env.tokens = &AppTokens::light();
  env.clock = clock;
  row->paint(p, QPointF(20, 20), env);
  return image;
}

TEST(RichReply, TheBlocksReplyBreathesWhileItStreamsAndEndsAsListings) {
  const QString text = QString::fromStdString(vtest::demoBlocksReply());
  RowContext c;
  c.chat = Json{{"id", "c-blocks"}, {"title", "Блоки в ответах"}};
  c.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  core::ManualClock clock(0);
  QDir().mkpath(uitest::artifactDir());

  const BlockPtr live = parts::markdown(text, QStringLiteral("turn-1|live"), Json::object(), true, c);
  const QImage full = shot(live, 720, &clock);
  full.save(uitest::artifactDir() + QStringLiteral("/rich_reply_live.png"));
  // Halfway through a breath the cards are fainter once their tick repaints them.
  const QPoint inCard(60, 110);
  clock.setMs(rich::RichPlaceholder::kPeriodMs / 2);
  int repaints = 0;
  live->changed = [&repaints](bool) { ++repaints; };
  ASSERT_TRUE(vtest::spinUntil([&] { return repaints > 0; }));
  const QImage faint = shot(live, 720, &clock);
  faint.save(uitest::artifactDir() + QStringLiteral("/rich_reply_live_faint.png"));
  EXPECT_NE(full.pixelColor(inCard), AppTokens::light().bg);
  EXPECT_GT(faint.pixelColor(inCard).lightness(), full.pixelColor(inCard).lightness());
  const QString streaming = live->plainText();
  for (const char* card : {"Готовлю график…", "Смотрю погоду…", "Готовлю карту…"})
    EXPECT_TRUE(streaming.contains(QString::fromUtf8(card))) << card;
  EXPECT_TRUE(streaming.contains(QStringLiteral("print(f")));  // a python fence is a listing at once
  EXPECT_FALSE(streaming.contains(QStringLiteral("Покажи маршрут")));
  EXPECT_GE(rich::RichPlaceholder::alive(), 4);

  Json stored{{"id", "m-2"}, {"role", "assistant"}, {"text", text.toStdString()},
              {"model", "auto"}, {"created_at", "2026-12-19T10:16:00Z"}};
  Json messages = Json::array({stored});
  c.messages = &messages;
  const BlockPtr done = messageRow(stored, c);
  ASSERT_TRUE(done);
  shot(done, 720).save(uitest::artifactDir() + QStringLiteral("/rich_reply_done.png"));
  const QString finished = done->plainText();
  EXPECT_FALSE(finished.contains(QStringLiteral("Готовлю")));
  EXPECT_TRUE(finished.contains(QStringLiteral("\"type\": \"line\"")));
  EXPECT_TRUE(finished.contains(QStringLiteral("Казанский кремль")));
  EXPECT_TRUE(finished.contains(QStringLiteral("<b>от 200 ₽</b>")));
  EXPECT_FALSE(finished.contains(QStringLiteral("Покажи маршрут")));
}

}  // namespace
}  // namespace feed
