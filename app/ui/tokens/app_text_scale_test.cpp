#include "ui/tokens/app_text_scale.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <limits>

namespace {

class TextScale : public ::testing::Test {
 protected:
  void TearDown() override {
    AppTextScale::instance().setValue(1);
    AppTextScale::instance().setPlatformFactor(1);
  }
};

TEST_F(TextScale, KeptWithinItsRange) {
  const std::pair<qreal, qreal> cases[] = {
      {1.05, 1.05},
      {2.0, 1.5},
      {0.5, 0.8},
      {std::numeric_limits<qreal>::quiet_NaN(), 1.0},
      {std::numeric_limits<qreal>::infinity(), 1.5},
  };
  for (const auto& [in, want] : cases) {
    AppTextScale::instance().setValue(in);
    EXPECT_EQ(AppTextScale::instance().value(), want) << in;
  }
}

TEST_F(TextScale, ChangedOnlyWhenTheKeptValueMoves) {
  AppTextScale& scale = AppTextScale::instance();
  int changes = 0;
  const auto c = QObject::connect(&scale, &AppTextScale::changed, [&] { ++changes; });
  scale.setValue(1.5);
  scale.setValue(1.7);  // still 1.5
  scale.setValue(1);
  QObject::disconnect(c);
  EXPECT_EQ(changes, 2);
}

TEST_F(TextScale, SubtreesCanKeepTheirSize) {
  QWidget root;
  QWidget box(&root);
  QWidget leaf(&box);
  AppTextScale::instance().setValue(1.25);
  EXPECT_EQ(AppTextScale::of(&leaf), 1.25);
  AppTextScale::setScalingOff(&box);
  EXPECT_EQ(AppTextScale::of(&leaf), 1);
  EXPECT_EQ(AppTextScale::of(&root), 1.25);
  AppTextScale::setScalingOff(&box, false);
  EXPECT_EQ(AppTextScale::of(&leaf), 1.25);

  const TextStyle s = AppTextScale::apply(AppText::appbar(), 1.25);
  EXPECT_DOUBLE_EQ(s.size, 16.5 * 1.25);
  EXPECT_DOUBLE_EQ(s.letterSpacing, AppText::appbar().letterSpacing * 1.25);
  EXPECT_EQ(s.height, AppText::appbar().height);
}

TEST_F(TextScale, ThePlatformFactorMultipliesTheChosenScaleWithinBounds) {
  struct Case {
    qreal platform, chosen, drawn;
  } cases[] = {{2.0, 1.5, 2.5}, {0.8, 0.8, 0.7}, {1.0, 1.25, 1.25}, {1.5, 1.0, 1.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(AppTextScale::combine(c.platform, c.chosen), c.drawn);

  QWidget w;
  AppTextScale::instance().setValue(1.5);
  AppTextScale::instance().setPlatformFactor(2.0);
  EXPECT_DOUBLE_EQ(AppTextScale::of(&w), 2.5);
}

}  // namespace
