// The bubble's shape and width, and the typing dots on a driven clock.

#include "assistant/typing_bubble.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using namespace assistant;

class TypingBubbleTest : public ::testing::Test {
 protected:
  // Paints `block` at the top left of a transparent image.
  QImage paint(const feed::Block& block, bool reduced) {
    QImage image(block.lastSize().toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    env.reducedMotion = reduced;
    block.paint(p, QPointF(0, 0), env);
    return image;
  }
  // The topmost row in column x whose pixel is not the bubble's fill.
  static int inkTop(const QImage& image, int x) {
    const QRgb fill = image.pixel(image.width() / 2, 2);
    for (int y = 0; y < image.height(); ++y)
      if (qAlpha(image.pixel(x, y)) > 0 && image.pixel(x, y) != fill) return y;
    return -1;
  }

  core::ManualClock clock{1'000'000};
};

TEST(TypingDotLift, EachDotHopsInTheFirstHalfOfItsCycle) {
  struct Case {
    double t;
    int k;
    double lift;
  } cases[] = {
      {0, 0, 0},      {0.25, 0, 3},   {0.125, 0, 3 * std::sin(std::numbers::pi / 4)},
      {0.5, 0, 0},    {0.75, 0, 0},   {0.1, 1, 0},
      {0.40, 1, 3},   {0.55, 2, 3},   {0.25, 2, 0},
      {0.999, 2, 0},  {0.05, 2, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(typingDotLift(c.t, c.k), c.lift, 1e-9) << c.t << " " << c.k;
}

TEST_F(TypingBubbleTest, DotsFollowTheClockAndStandUnderReducedMotion) {
  TypingBubble bubble(clock);
  bubble.size(600);
  EXPECT_FALSE(bubble.running());  // no clock before the first use

  paint(bubble, false);
  ASSERT_TRUE(bubble.running());
  clock.advance(300);  // t = 0.25: the first dot at the top of its hop, the third not yet moving
  EXPECT_DOUBLE_EQ(bubble.value(), 0.25);
  QImage image = paint(bubble, false);
  const qreal x0 = AssistantBubble::kPadding.left() + bubble.dotRect(0).center().x();
  const qreal x2 = AssistantBubble::kPadding.left() + bubble.dotRect(2).center().x();
  EXPECT_EQ(inkTop(image, int(x2)) - inkTop(image, int(x0)), 3);

  clock.advance(1200);  // a whole period later: the same picture
  EXPECT_DOUBLE_EQ(bubble.value(), 0.25);

  image = paint(bubble, true);
  EXPECT_FALSE(bubble.running());
  EXPECT_EQ(inkTop(image, int(x2)), inkTop(image, int(x0)));
  clock.advance(300);
  EXPECT_EQ(paint(bubble, true), image);  // still

  paint(bubble, false);
  EXPECT_TRUE(bubble.running());
  EXPECT_DOUBLE_EQ(bubble.value(), 0);  // starts its period anew
}

TEST_F(TypingBubbleTest, TheTypingRowIsKeyedAndLabelled) {
  const auto row = typingRow(clock);
  const QSizeF size = row->size(800);
  const auto hit = row->hitTest(QPointF(10, size.height() / 2));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, "assistant-typing");
  EXPECT_EQ(hit->tooltip, "печатает…");
  EXPECT_EQ(row->plainText(), "");
  EXPECT_FALSE(row->hitTest(QPointF(200, size.height() / 2)));  // as wide as its dots, on the left

  // A picture of the row mid-hop, on the card surface at twice the size.
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  {
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter first(&scratch);
    row->paint(first, QPointF(0, 0), env);  // the first paint starts the clock
  }
  QImage shot(QSize(240, int(size.height()) + 24) * 2, QImage::Format_ARGB32_Premultiplied);
  shot.setDevicePixelRatio(2);
  shot.fill(AppTokens::light().card);
  clock.advance(300);
  QPainter p(&shot);
  row->paint(p, QPointF(12, 12), env);
  p.end();
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(shot.save(uitest::artifactDir() + QStringLiteral("/assistant-typing.png")));
}

TEST_F(TypingBubbleTest, BubbleWidthAndTailCorner) {
  // Wider than any row: capped at 94 % below 560 px, the whole row from there.
  const auto wide = [] { return std::make_shared<feed::SpaceBlock>(QSizeF(5000, 40)); };
  for (const auto& [row, width] : std::vector<std::pair<qreal, qreal>>{{400, 376}, {559, 525.46}, {560, 560}, {900, 900}}) {
    AssistantBubble bubble(wide(), false);
    EXPECT_NEAR(bubble.size(row).width(), width, 1e-9) << row;
  }
  AssistantBubble narrow(std::make_shared<feed::SpaceBlock>(QSizeF(100, 40)), false);
  EXPECT_EQ(narrow.size(900), QSizeF(128, 60));

  // 3 px in from the bottom-left corner lies outside an 18 px rounding, inside a 5 px one.
  for (const bool tail : {false, true}) {
    AssistantBubble bubble(std::make_shared<feed::SpaceBlock>(QSizeF(100, 40)), tail);
    bubble.size(900);
    const QImage image = paint(bubble, true);
    EXPECT_EQ(qAlpha(image.pixel(3, 56)) > 200, tail) << tail;
    EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0);  // the other corners stay round
  }
}

TEST_F(TypingBubbleTest, TheOwnersBubbleIsCappedByItsRuleAndRunsTheAccentGradient) {
  const auto wide = [] { return std::make_shared<feed::SpaceBlock>(QSizeF(5000, 40)); };
  for (const auto& [row, width] : std::vector<std::pair<qreal, qreal>>{{1000, 800}, {1300, 960}, {400, 344}, {150, 150}}) {
    AssistantMineBubble bubble(wide());
    EXPECT_NEAR(bubble.size(row).width(), width, 1e-9) << row;
  }
  AssistantMineBubble bubble(std::make_shared<feed::SpaceBlock>(QSizeF(172, 80)));
  ASSERT_EQ(bubble.size(900), QSizeF(200, 100));
  const QImage image = paint(bubble, true);
  // Only the bottom-right corner is the short one.
  EXPECT_GT(qAlpha(image.pixel(196, 96)), 200);
  for (const QPoint corner : {QPoint(3, 3), QPoint(196, 3), QPoint(3, 96)}) EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x();
  // The accent at the top-left, its stronger step at the bottom-right.
  const AppTokens& t = AppTokens::light();
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
  };
  EXPECT_TRUE(near(image.pixelColor(14, 14), t.accent)) << image.pixelColor(14, 14).name().toStdString();
  EXPECT_TRUE(near(image.pixelColor(186, 86), t.accentStrong)) << image.pixelColor(186, 86).name().toStdString();
  EXPECT_FALSE(near(t.accent, t.accentStrong));
  QDir().mkpath(uitest::artifactDir());
  image.save(uitest::artifactDir() + QStringLiteral("/assistant_mine_bubble.png"));
}

}  // namespace
