// Dropped failures are named in the log; soft checks answer false and warn.

#include "core/failures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "log_capture.h"

namespace {

Q_LOGGING_CATEGORY(lcDroppedTest, "velmora.test.dropped")

TEST(Failures, ADroppedFailureIsLoggedWithWhatItCost) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    QString said;
  };
  const std::vector<Case> cases = {
      {"standard", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
      {"text", [] { throw QStringLiteral("нет связи"); }, QStringLiteral("нет связи")},
      {"other", [] { throw 42; }, QStringLiteral("unknown failure")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtest::LogCapture log("velmora.test.dropped");
    try {
      c.fail();
    } catch (...) {
      logDropped(lcDroppedTest(), "saving the expanded projects");
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], QStringLiteral("saving the expanded projects failed: ") + c.said);
  }
  EXPECT_EQ(currentFailure(), QString()) << "nothing is being handled here";
}

int checksSeen = 0;
void countCheck(const char*, const char*, int) { ++checksSeen; }
void failTheTest(const char* expr, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "check failed: " << expr;
}

TEST(Failures, ASoftCheckAnswersFalseAndIsHeard) {
  setSoftCheckHandler(countCheck);
  vtest::LogCapture log("velmora.check");
  const int one = 1;
  EXPECT_TRUE(SOFT_CHECK(one == 1));
  EXPECT_FALSE(SOFT_CHECK(one == 2));
  setSoftCheckHandler(failTheTest);
  EXPECT_EQ(checksSeen, 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("check failed: one == 2 ("))) << log.lines()[0].toStdString();
}

}  // namespace
