// Two real instances on one data folder, signed in: the first stopped
// (SIGSTOP) while a second start takes its socket over and renews the
// session, rotating the refresh token the first still holds. The first,
// going on, stands down without renewing or signing out, or is killed: the
// second stays signed in, and a later start renews from the stored token.

#include <sys/stat.h>

#include "shell/app_process_test_fixture.h"

namespace {

using apptest::AppProcessTest;

QString q(const char* s) { return QString::fromUtf8(s); }

ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(AppProcessTest, ASignedInFirstStoppedLeavesTheSessionToTheSecond) {
  for (const bool goesOn : {true, false}) {
    SCOPED_TRACE(goesOn ? "the first goes on" : "the first is killed");
    const QString home = freshHome(goesOn ? q("goes-on") : q("killed"));
    signIn(home);
    const QString socket = home + q("/run/velmora.single-instance");
    const QString signedIn = q("found composer-input");

    QProcess& a = startApp(home);
    ASSERT_TRUE(askUntil(a, q("find composer-input"), signedIn)) << "the first is signed in";
    const int renewals = logged(q("POST"), q("/v1/auth/refresh"));
    const QString firstToken = storedRefresh(home);
    ASSERT_FALSE(firstToken.isEmpty());
    const ino_t first = inodeOf(socket);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(::kill(pid_t(a.processId()), SIGSTOP), 0);

    QProcess& b = startApp(home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inodeOf(socket) != 0 && inodeOf(socket) != first; }, kWaitMs));
    ASSERT_TRUE(askUntil(b, q("find composer-input"), signedIn)) << "the second enters the kept session";
    // Its first call renews the session, rotating the token the first holds too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(q("POST"), q("/v1/auth/refresh")) > renewals; }, kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !storedRefresh(home).isEmpty() && storedRefresh(home) != firstToken; }, kWaitMs))
        << "renewed and kept";
    const QString secondToken = storedRefresh(home);

    if (goesOn) {
      ASSERT_EQ(::kill(pid_t(a.processId()), SIGCONT), 0);
      ASSERT_TRUE(a.waitForFinished(kWaitMs));
      EXPECT_EQ(a.exitStatus(), QProcess::NormalExit) << "it stands down";
    } else {
      kill9(a);
    }
    EXPECT_EQ(logged(q("POST"), q("/v1/auth/logout")), 0);
    // The second is still signed in and works on.
    EXPECT_EQ(ask(b, q("find composer-input")), signedIn);
    EXPECT_EQ(ask(b, q("find login-card")), q("missing login-card"));
    b.terminate();
    ASSERT_TRUE(b.waitForFinished(kWaitMs));
    // Nothing wrote an older token over it.
    EXPECT_EQ(storedRefresh(home), secondToken);

    // The stored token is a live one: the next start renews with it.
    const int before = logged(q("POST"), q("/v1/auth/refresh"));
    QProcess& c = startApp(home);
    EXPECT_TRUE(askUntil(c, q("find composer-input"), signedIn));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(q("POST"), q("/v1/auth/refresh")) > before; }, kWaitMs));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !storedRefresh(home).isEmpty() && storedRefresh(home) != secondToken; }, kWaitMs));
    EXPECT_EQ(ask(c, q("find login-card")), q("missing login-card"));
    c.terminate();
    ASSERT_TRUE(c.waitForFinished(kWaitMs));
  }
}

}  // namespace
