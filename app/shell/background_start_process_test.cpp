// The autostart's "--background" start of the real program on a desktop
// without a tray (offscreen has none): the window starts shown, since no
// icon could bring a hidden one back.

#include "shell/app_process_test_fixture.h"

namespace {

using apptest::AppProcessTest;

TEST_F(AppProcessTest, ABackgroundStartWithNoTrayShowsTheWindow) {
  const QString home = freshHome(QStringLiteral("background"));
  signIn(home);
  QProcess& app = startApp(home, {QStringLiteral("--background")});
  EXPECT_TRUE(askUntil(app, QStringLiteral("find composer-input"), QStringLiteral("found composer-input")));
  app.terminate();
  EXPECT_TRUE(app.waitForFinished(kWaitMs));
}

}  // namespace
