// The sign-in watch on a manual clock, and opening the sign-in address.

#include "settings/tools_mcp_oauth.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async.h"

namespace {

using settings::SignInWatch;

// A check whose answers the test hands out.
struct Checks {
  int calls = 0;
  std::unique_ptr<platform::Latch> pending;
  bool answer = false;
  bool throws = false;
  bool hold = false;  // the next checks wait for `finish`

  SignInWatch::Check make() {
    return [this]() -> QCoro::Task<bool> {
      ++calls;
      if (hold) {
        pending = std::make_unique<platform::Latch>();
        co_await pending->wait();
      }
      if (throws) throw std::runtime_error("offline");
      co_return answer;
    };
  }
  void finish() { pending->set(); }
};

TEST(SignInWatch, TicksCheckUntilSignedInAndDoneRunsOnce) {
  core::ManualClock clock;
  Checks checks;
  int done = 0, gaveUp = 0;
  SignInWatch watch(clock);
  watch.start(checks.make(), [&] { ++done; }, [&] { ++gaveUp; });
  clock.advance(1999);
  EXPECT_EQ(checks.calls, 0);
  clock.advance(1);
  EXPECT_EQ(checks.calls, 1);

  checks.throws = true;  // a failing check keeps the watch
  clock.advance(2000);
  EXPECT_EQ(checks.calls, 2);
  EXPECT_TRUE(watch.running());

  checks.throws = false;
  checks.answer = true;
  platform::Completion::start(watch.poke());  // back in the app
  EXPECT_EQ(checks.calls, 3);
  clock.advance(10'000);
  EXPECT_EQ(checks.calls, 3);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gaveUp, 0);
  EXPECT_FALSE(watch.running());

  platform::Completion::start(watch.poke());  // idle: no check
  EXPECT_EQ(checks.calls, 3);
}

TEST(SignInWatch, ASlowCheckSkipsTicks) {
  core::ManualClock clock;
  Checks checks;
  checks.hold = true;
  SignInWatch watch(clock);
  watch.start(checks.make(), [] {});
  clock.advance(2000);
  ASSERT_EQ(checks.calls, 1);
  clock.advance(4000);  // two ticks while the check takes 5 s
  platform::Completion::start(watch.poke());
  EXPECT_EQ(checks.calls, 1);
  clock.advance(1000);
  checks.finish();
  EXPECT_FALSE(watch.busy());
  clock.advance(1000);
  EXPECT_EQ(checks.calls, 2);
  checks.finish();  // no check outlives the test
}

TEST(SignInWatch, TheTimeRunsOutAndTheOwnerIsTold) {
  core::ManualClock clock;
  Checks first, second;
  int firstDone = 0, secondDone = 0, gaveUp = 0;
  SignInWatch watch(clock);
  watch.start(first.make(), [&] { ++firstDone; });
  clock.advance(300'000);
  watch.start(second.make(), [&] { ++secondDone; }, [&] { ++gaveUp; });  // the 600 s count again
  const int before = first.calls;
  clock.advance(600'000);
  EXPECT_EQ(first.calls, before);
  EXPECT_EQ(second.calls, 300);
  EXPECT_TRUE(watch.running());
  second.answer = true;  // signed in too late
  clock.advance(2000);
  EXPECT_EQ(second.calls, 300);
  EXPECT_FALSE(watch.running());
  EXPECT_EQ(gaveUp, 1);
  EXPECT_EQ(firstDone + secondDone, 0);
  clock.advance(10'000);
  EXPECT_EQ(gaveUp, 1);
}

TEST(SignInWatch, StopEndsWithoutTelling) {
  core::ManualClock clock;
  Checks checks;
  checks.answer = true;
  int told = 0;
  SignInWatch watch(clock);
  watch.start(checks.make(), [&] { ++told; }, [&] { ++told; });
  watch.stop();
  clock.advance(700'000);
  EXPECT_EQ(checks.calls, 0);
  EXPECT_EQ(told, 0);
}

TEST(SignInWatch, OnlyWebAddressesGoToTheBrowser) {
  for (const char* bad : {"", "javascript:alert(1)", "ftp://files.example/x", "file:///etc/passwd", "https://",
                          "not an address", "http//x"})
    EXPECT_EQ(settings::signInAddress(QString::fromUtf8(bad)), QString()) << bad;
  EXPECT_EQ(settings::signInAddress(QStringLiteral("HTTP://127.0.0.1:8080/fake/mcp/oauth?server=mcp-sentry")),
            QStringLiteral("http://127.0.0.1:8080/fake/mcp/oauth?server=mcp-sentry"));
  EXPECT_EQ(settings::signInAddress(QStringLiteral("https://auth.example/a b")), QStringLiteral("https://auth.example/a%20b"));
}

TEST(SignInWatch, SignedInNeedsTheMapAndAnOkStatus) {
  EXPECT_TRUE(settings::mcpSignedIn({{"oauth", {{"signed_in", true}}}, {"status", "ok"}}));
  EXPECT_FALSE(settings::mcpSignedIn({{"oauth", {{"signed_in", true}}}, {"status", "auth"}}));
  EXPECT_FALSE(settings::mcpSignedIn({{"oauth", true}, {"status", "ok"}}));
  EXPECT_FALSE(settings::mcpSignedIn(Json::array()));
  EXPECT_EQ(settings::mcpHost(QString()), QString());
  EXPECT_EQ(settings::mcpHost(QStringLiteral("https://mcp.sentry.example/oauth")), QStringLiteral("mcp.sentry.example"));
}

}  // namespace
