// The home shell runs the notices loop while it is shown and tells the
// session of the app's lifecycle.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QShowEvent>

#include "state/app_state_notices_test_fixture.h"
#include "chat/chat_test_hooks.h"
#include "home/home.h"

namespace {

using namespace apptest;

TEST_F(NoticesTest, TheHomeRunsTheNoticesAndReportsTheAppsLifecycle) {
  chattest::fillChatScreenParts(*wiring);
  auto& s = state();
  Pauses pauses;
  pauses.attach(s);
  auto home = std::make_unique<Home>(SessionParts{&s}, [] {});
  EXPECT_FALSE(AppStatePeer::noticesRunning(s));
  QShowEvent shown;  // without a window on screen, whose activation would race the test's
  QCoreApplication::sendEvent(home->state(), &shown);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::noticesRunning(s); }));

  // Another window taking the focus leaves the app running in the open.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(AppStatePeer::appPaused(s));
  EXPECT_FALSE(AppStatePeer::appForeground(s));
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_TRUE(AppStatePeer::appPaused(s));
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 1; }));
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(AppStatePeer::appPaused(s));
  EXPECT_TRUE(AppStatePeer::appForeground(s));
  // Coming back wakes the loop out of its pause.
  ASSERT_TRUE(eventually([&] { return notices->held() == 1; }));

  home.reset();
  EXPECT_FALSE(AppStatePeer::noticesRunning(s));
}

}  // namespace
