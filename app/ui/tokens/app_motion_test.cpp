#include "ui/tokens/app_motion.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace std::chrono_literals;

namespace {

TEST(AppMotion, DurationsFollowTheNearestSetting) {
  QWidget root;
  QWidget middle(&root);
  QWidget leaf(&middle);

  EXPECT_FALSE(AppMotion::reduce(&leaf));
  EXPECT_FALSE(AppMotion::reduce(nullptr));
  EXPECT_EQ(AppMotion::d(&leaf, 200ms), 200ms);

  AppMotion::setDisableAnimations(&root, true);
  EXPECT_TRUE(AppMotion::reduce(&leaf));
  EXPECT_EQ(AppMotion::d(&leaf, 200ms), 0ms);

  // A nearer setting wins over the one above it.
  AppMotion::setDisableAnimations(&middle, false);
  EXPECT_FALSE(AppMotion::reduce(&leaf));
  EXPECT_TRUE(AppMotion::reduce(&root));

  AppMotion::clearDisableAnimations(&middle);
  EXPECT_EQ(AppMotion::d(&leaf, 200ms), 0ms);
}

}  // namespace
