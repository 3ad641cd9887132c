#include <gtest/gtest.h>

#include <QDir>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "chat/chat_float_date.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat_state_peer.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/blocks/feed_view.h"
#include "voice/voice_deck.h"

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

// The pill holds its whole day at any text scale, also when the scale moves
// while it shows, and stays centred.
TEST(DatePill, HoldsTheWholeDayAtEveryScale) {
  QWidget stack;
  stack.resize(560, 120);
  AppMotion::setDisableAnimations(&stack, true);
  auto* pill = new DatePill(&stack);
  TextStyle base = AppText::label();
  base.height = 1.3;
  for (const qreal scale : {1.0, 1.4, 1.5, 0.8}) {
    AppTextScale::instance().setValue(scale);
    if (scale == 1.0) pill->setNote(std::pair{QStringLiteral("Сегодня"), true});
    const LaidText laid = layText(pill->label(), AppTextScale::at(pill, base), pill->width() - 24, 1);
    ASSERT_EQ(laid.lines.size(), 1) << scale;
    EXPECT_EQ(laid.lines.front(), "Сегодня") << scale;
    EXPECT_LE(std::abs(pill->x() + pill->width() / 2 - stack.width() / 2), 1) << scale;
    if (scale == 1.4) {
      stack.show();
      QDir().mkpath(VELMORA_TEST_ARTIFACTS "/chat");
      stack.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/chat/date_pill_140.png"));
    }
  }
  AppTextScale::instance().setValue(1);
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
  ChatStatePeer::_floatDate(*screen, true);
  ASSERT_TRUE(ChatStatePeer::_datePillNote(*screen));
  EXPECT_EQ(ChatStatePeer::_datePillNote(*screen)->first, "Вчера");
  EXPECT_FALSE(ChatStatePeer::_datePillNote(*screen)->second);
  // Messages at the top: the chip shows their day.
  view->jumpTo(view->maxOffset() / 2);
  for (int i = 0; i < 3; ++i) view->layoutNow();
  ChatStatePeer::_floatDate(*screen, true);
  ASSERT_TRUE(ChatStatePeer::_datePillNote(*screen)) << view->laidOutKeys().join(",").toStdString() << " list " << view->listHeight()
                                     << " off " << view->offset() << " vh " << view->viewportHeight() << " pos "
                                     << view->hasPosition();
  EXPECT_EQ(ChatStatePeer::_datePillNote(*screen)->first, "Вчера");
  EXPECT_TRUE(ChatStatePeer::_datePillNote(*screen)->second);
  EXPECT_TRUE(screen->datePill()->isVisible());
  QTimer* hide = ChatStatePeer::_floatHideTimer(*screen);
  ASSERT_TRUE(hide);
  EXPECT_EQ(hide->interval(), 1000);

  // Within 350 ms the timer is not restarted; a scroll end always restarts it.
  now = now.addMSecs(200);
  ChatStatePeer::_floatDate(*screen, false);
  EXPECT_EQ(ChatStatePeer::_floatHideTimer(*screen), hide);
  ChatStatePeer::_floatDate(*screen, true);
  EXPECT_NE(ChatStatePeer::_floatHideTimer(*screen), hide);
  ASSERT_TRUE(QMetaObject::invokeMethod(ChatStatePeer::_floatHideTimer(*screen), "timeout"));
  ASSERT_TRUE(ChatStatePeer::_datePillNote(*screen));
  EXPECT_FALSE(ChatStatePeer::_datePillNote(*screen)->second);
  // Faded out, the chip goes: nothing of it stays drawn over the rows.
  auto* fade = screen->datePill()->findChild<QVariantAnimation*>();
  ASSERT_TRUE(fade);
  if (fade->state() == QAbstractAnimation::Running) fade->setCurrentTime(fade->duration());
  EXPECT_EQ(screen->datePill()->opacity(), 0.0);
  EXPECT_FALSE(screen->datePill()->isVisible());

  // Shown again, it gives way to the pointer coming over it, not to one elsewhere.
  ChatStatePeer::_floatDate(*screen, true);
  ASSERT_TRUE(ChatStatePeer::_datePillNote(*screen)->second);
  QWidget* feed = view->viewport();
  const auto move = [&](QPoint inStack) {
    const QPoint at = feed->mapFrom(screen->datePill()->parentWidget(), inStack);
    QMouseEvent e(QEvent::MouseMove, QPointF(at), feed->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(feed, &e);
  };
  move(QPoint(4, screen->datePill()->parentWidget()->height() - 4));
  EXPECT_TRUE(ChatStatePeer::_datePillNote(*screen)->second);
  move(screen->datePill()->geometry().center());
  EXPECT_FALSE(ChatStatePeer::_datePillNote(*screen)->second);

  // The badge on the button back to the newest end.
  ChatStatePeer::_awayState(*screen) = {true, 5, false, false};
  ChatStatePeer::_showAway(*screen);
  EXPECT_TRUE(screen->newBelowBadge()->isVisibleTo(screen));
  EXPECT_EQ(screen->newBelowBadge()->objectName(), "new-below-count");
  ChatStatePeer::_awayState(*screen) = {true, 0, false, true};
  ChatStatePeer::_showAway(*screen);
  EXPECT_EQ(screen->newBelowBadge()->objectName(), "new-below-dot");
  ChatStatePeer::_awayState(*screen) = {true, 0, false, false};
  ChatStatePeer::_showAway(*screen);
  EXPECT_FALSE(screen->newBelowBadge()->isVisibleTo(screen));

  // The feed moving by itself (rows above growing, a jump) shows no chip; the user's wheel does.
  for (const char* chat : {"c2", "c9"}) {
    runTask(s.openThread(apptest::chatRow(chat)));
    vtest::spin(0ms);
  }
  for (int i = 0; i < 3; ++i) view->layoutNow();
  ASSERT_FALSE(ChatStatePeer::_datePillNote(*screen));
  view->jumpTo(view->maxOffset() / 2);
  for (int i = 0; i < 3; ++i) view->layoutNow();
  vtest::spin(0ms);
  EXPECT_FALSE(ChatStatePeer::_datePillNote(*screen));
  EXPECT_FALSE(screen->datePill()->isVisible());
  const QPointF at(view->width() / 2.0, view->height() / 2.0);
  QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  const qreal before = view->offset();
  QCoreApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_NE(view->offset(), before) << "the wheel scrolls";
  EXPECT_TRUE(view->scrolling());
  for (int i = 0; i < 3; ++i) view->layoutNow();
  vtest::spin(0ms);
  ASSERT_TRUE(ChatStatePeer::_datePillNote(*screen));
  EXPECT_TRUE(ChatStatePeer::_datePillNote(*screen)->second);
  // At rest the chip goes at once: it never lies over the rows a reader stopped at.
  view->finishScroll();
  ASSERT_TRUE(ChatStatePeer::_datePillNote(*screen));
  EXPECT_FALSE(ChatStatePeer::_datePillNote(*screen)->second);
  EXPECT_FALSE(ChatStatePeer::_floatHideTimer(*screen));

  // Another chat: no note until it scrolls.
  runTask(s.openThread(apptest::chatRow("c2")));
  vtest::spin(0ms);
  EXPECT_FALSE(ChatStatePeer::_datePillNote(*screen));
  EXPECT_FALSE(screen->datePill()->isVisible());
}

}  // namespace

namespace {

// The mini player under the header bars takes its height from the feed's top: the rows a reader
// looks at stay where they are when it shows and when it goes.
TEST_F(ChatScreenTest, TheVoiceMiniBarLeavesTheRowsInPlace) {
  AppState& s = started();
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
  runTask(s.openThread(apptest::chatRow("c9")));
  vtest::spin(0ms);
  auto* view = screen->feedRows();
  auto* bar = screen->findChild<QWidget*>(QStringLiteral("voice-mini"));
  ASSERT_TRUE(view && bar);
  for (const qreal offset : {0.0, view->maxOffset() / 2}) {
    SCOPED_TRACE(offset);
    view->jumpTo(offset);
    for (int i = 0; i < 3; ++i) view->layoutNow();
    // A row in the lower half of the feed, where the bar does not cover it, on the window.
    QString key;
    for (const QString& k : view->visibleKeys())
      if (const auto r = view->rowRect(k); r && k.startsWith(QStringLiteral("c9-m"))) key = k;
    ASSERT_FALSE(key.isEmpty());
    const auto onWindow = [&] {
      const qreal viewTop = view->listHeight() - view->offset() - view->viewportHeight();
      return view->viewport()->mapTo(&window, QPoint(0, 0)).y() + view->rowRect(key)->top() - viewTop;
    };
    const qreal before = onWindow();
    voice::deck().current = voice::VoiceItem{.id = QStringLiteral("v1"), .name = QStringLiteral("Голосовое.m4a")};
    Q_EMIT voice::deck().changed();
    vtest::spin(0ms);
    for (int i = 0; i < 3; ++i) view->layoutNow();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_NEAR(onWindow(), before, 1);
    voice::deck().current.reset();
    Q_EMIT voice::deck().changed();
    vtest::spin(0ms);
    for (int i = 0; i < 3; ++i) view->layoutNow();
    ASSERT_FALSE(bar->isVisible());
    EXPECT_NEAR(onWindow(), before, 1);
  }
}

}  // namespace
