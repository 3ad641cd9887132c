#include "core/clock.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(ManualClock, AdvanceRunsDueLatersInTimeOrderAndSkipsGoneContexts) {
  core::ManualClock clock(1000);
  std::vector<std::string> ran;
  auto context = std::make_unique<QObject>();
  clock.later(300, nullptr, [&] { ran.push_back("300"); });
  clock.later(100, nullptr, [&] {
    ran.push_back("100");
    EXPECT_EQ(clock.ms(), 1100);  // the clock stands at the timer's time while it runs
  });
  clock.later(200, context.get(), [&] { ran.push_back("200"); });
  clock.later(250, context.get(), [&] { ran.push_back("250"); });
  ASSERT_EQ(clock.laters.size(), 4u);
  EXPECT_EQ(clock.laters[0].ms, 300);

  clock.advance(220);
  EXPECT_EQ(ran, (std::vector<std::string>{"100", "200"}));
  EXPECT_EQ(clock.ms(), 1220);
  context.reset();
  clock.advance(1000);
  EXPECT_EQ(ran, (std::vector<std::string>{"100", "200", "300"}));  // 250's context went
  EXPECT_TRUE(clock.laters.empty());
  EXPECT_EQ(clock.ms(), 2220);
}

TEST(ManualClock, SleepEndsAtOnceAndMovesTheClockOn) {
  core::ManualClock clock(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
  const QDateTime before = clock.now();
  QCoro::waitFor(clock.sleep(std::chrono::milliseconds(1500)));
  EXPECT_EQ(before.msecsTo(clock.now()), 1500);
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)}));
  EXPECT_EQ(clock.epochSecs(), clock.now().toSecsSinceEpoch());
}

}  // namespace
