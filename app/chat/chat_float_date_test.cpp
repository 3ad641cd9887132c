#include <gtest/gtest.h>

#include <QTimer>

#include "chat/chat_float_date.h"
#include "chat/chat_screen_test_fixture.h"

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::runTask;

TEST(NewBelowBadge, CountsUpTo99) {
  EXPECT_EQ(newBelowText(1), "1");
  EXPECT_EQ(newBelowText(99), "99");
  EXPECT_EQ(newBelowText(100), "99+");
  EXPECT_EQ(newBelowText(123456), "99+");
  NewBelowBadge badge;
  badge.setCount(0);
  EXPECT_EQ(badge.objectName(), "new-below-dot");
  EXPECT_EQ(badge.sizeHint(), QSize(10, 10));
  badge.setCount(7);
  EXPECT_EQ(badge.objectName(), "new-below-count");
  EXPECT_EQ(badge.sizeHint().height(), 18);
  EXPECT_GE(badge.sizeHint().width(), 18);
}

TEST_F(ChatScreenTest, TheFloatingDateShowsTheTopRowsDayAndHidesThreeSecondsLater) {
  AppState& s = started();
  QDateTime now(QDate(2026, 1, 3), QTime(12, 0));
  vtest::FakeChat chat;
  for (int i = 1; i <= 30; ++i)
    chat.messages.push_back({{"id", "c9-m" + std::to_string(i)},
                             {"seq", i},
                             {"role", i % 2 ? "user" : "assistant"},
                             {"text", "Сообщение " + std::to_string(i) + std::string(300, '.')},
                             {"created_at", "2026-01-02T10:" + std::to_string(10 + i) + ":00Z"}});
  chat.updatedAt = "2026-01-02T00:00:00Z";
  chats->putChat("c9", chat);
  show(s);
  screen->clock = [&] { return now; };
  runTask(s.openThread(apptest::chatRow("c9")));
  vtest::spin(0ms);
  screen->build();
  vtest::spin(0ms);
  EXPECT_FALSE(screen->datePill()->isVisible());
  auto* view = screen->feedRows();
  // The day line at the top says the day itself: the chip stays hidden.
  view->jumpTo(view->maxOffset());
  for (int i = 0; i < 3; ++i) view->layoutNow();
  ASSERT_TRUE(view->rowOnScreen(QStringLiteral("day-c9-m1")));
  screen->_floatDate(true);
  ASSERT_TRUE(screen->_datePillNote);
  EXPECT_EQ(screen->_datePillNote->first, "Вчера");
  EXPECT_FALSE(screen->_datePillNote->second);
  // Messages at the top: the chip shows their day.
  view->jumpTo(view->maxOffset() / 2);
  for (int i = 0; i < 3; ++i) view->layoutNow();
  screen->_floatDate(true);
  ASSERT_TRUE(screen->_datePillNote) << view->laidOutKeys().join(",").toStdString() << " list " << view->listHeight()
                                     << " off " << view->offset() << " vh " << view->viewportHeight() << " pos "
                                     << view->hasPosition();
  EXPECT_EQ(screen->_datePillNote->first, "Вчера");
  EXPECT_TRUE(screen->_datePillNote->second);
  EXPECT_TRUE(screen->datePill()->isVisible());
  QTimer* hide = screen->_floatHideTimer;
  ASSERT_TRUE(hide);
  EXPECT_EQ(hide->interval(), 3000);

  // Within 350 ms the timer is not restarted; a scroll end always restarts it.
  now = now.addMSecs(200);
  screen->_floatDate(false);
  EXPECT_EQ(screen->_floatHideTimer, hide);
  screen->_floatDate(true);
  EXPECT_NE(screen->_floatHideTimer, hide);
  ASSERT_TRUE(QMetaObject::invokeMethod(screen->_floatHideTimer, "timeout"));
  ASSERT_TRUE(screen->_datePillNote);
  EXPECT_FALSE(screen->_datePillNote->second);

  // The badge on the button back to the newest end.
  screen->_awayState = {true, 5, false, false};
  screen->_showAway();
  EXPECT_TRUE(screen->newBelowBadge()->isVisibleTo(screen));
  EXPECT_EQ(screen->newBelowBadge()->objectName(), "new-below-count");
  screen->_awayState = {true, 0, false, true};
  screen->_showAway();
  EXPECT_EQ(screen->newBelowBadge()->objectName(), "new-below-dot");
  screen->_awayState = {true, 0, false, false};
  screen->_showAway();
  EXPECT_FALSE(screen->newBelowBadge()->isVisibleTo(screen));

  // Another chat: no note until it scrolls.
  runTask(s.openThread(apptest::chatRow("c2")));
  vtest::spin(0ms);
  EXPECT_FALSE(screen->_datePillNote);
  EXPECT_FALSE(screen->datePill()->isVisible());
}

}  // namespace
