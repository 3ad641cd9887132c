#include "ui/kit/kit_caches.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"

namespace {

std::uint64_t testMark = 0;

struct Marked {
  Marked() {
    stampKitCachesWith([] { return testMark; });
    testMark = 1'000'000;
    forgetKitCachesUsedBefore(testMark);  // what other tests left
  }
  ~Marked() { stampKitCachesWith(nullptr); }
};

}  // namespace

// A let-go drops the icons and texts a left screen drew, and keeps what was
// used since the mark it is given; what went is made again on its next use.
// What outlived a let-go is a screen's that stays: a later one keeps it even
// when it was not painted since.
TEST(KitCaches, ALetGoDropsWhatTheLeftScreenAloneDrew) {
  Marked marked;
  const KitCacheSizes none = kitCacheSizes();
  EXPECT_EQ(none.icons, 0);
  EXPECT_EQ(none.laidTexts, 0);
  EXPECT_EQ(none.widths, 0);

  QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  const TextStyle style = AppText::body();
  {
    QPainter p(&canvas);
    LucideIcon::paint(p, QRectF(2, 2, 24, 24), LucideIcon::pathOf("search"), Qt::black, 1.75);
    LucideIcon::paint(p, QRectF(30, 2, 24, 24), LucideIcon::pathOf("plug"), Qt::black, 1.75);
  }
  const LaidText left = layText(QStringLiteral("Ушедший экран"), style, 300, 1);
  const LaidText shown = layText(QStringLiteral("Открытый экран"), style, 300, 1);
  textWidth(QStringLiteral("Ушедший экран"), style);
  const KitCacheSizes filled = kitCacheSizes();
  EXPECT_EQ(filled.icons, 2);
  EXPECT_GE(filled.laidTexts, 2);
  EXPECT_EQ(filled.widths, 1);

  // Left: the shown screen's text is used after the mark moved on.
  ++testMark;
  const LaidText again = layText(QStringLiteral("Открытый экран"), style, 300, 1);
  EXPECT_TRUE(again.lines.isSharedWith(shown.lines));
  forgetKitCachesUsedBefore(testMark);
  const KitCacheSizes after = kitCacheSizes();
  EXPECT_EQ(after.icons, 0);
  EXPECT_EQ(after.laidTexts, 1);
  EXPECT_EQ(after.widths, 0);
  EXPECT_TRUE(layText(QStringLiteral("Открытый экран"), style, 300, 1).lines.isSharedWith(shown.lines));
  const LaidText made = layText(QStringLiteral("Ушедший экран"), style, 300, 1);
  EXPECT_FALSE(made.lines.isSharedWith(left.lines));
  EXPECT_EQ(made.lines, left.lines);

  // Left again: the text that stayed through the last let-go stays, the one
  // made since goes.
  ++testMark;
  forgetKitCachesUsedBefore(testMark);
  EXPECT_EQ(kitCacheSizes().laidTexts, 1);
  EXPECT_TRUE(layText(QStringLiteral("Открытый экран"), style, 300, 1).lines.isSharedWith(shown.lines));
  EXPECT_FALSE(layText(QStringLiteral("Ушедший экран"), style, 300, 1).lines.isSharedWith(made.lines));
}
