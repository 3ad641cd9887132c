#include "platform/async.h"

#include <gtest/gtest.h>

#include <QString>
#include <stdexcept>
#include <vector>

#include "log_capture.h"

namespace {

using vtest::LogCapture;

QCoro::Task<> failing(bool standard) {
  if (standard) throw std::runtime_error("disk full");
  throw 42;
  co_return;
}

}  // namespace

TEST(QuietlyTest, DropsFailuresButLogsThem) {
  LogCapture log("velmora.tasks");
  platform::quietly(failing(true));
  platform::quietly(failing(false));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("disk full"))) << log.lines()[0].toStdString();
  EXPECT_TRUE(log.lines()[1].contains(QStringLiteral("unknown"))) << log.lines()[1].toStdString();
}
