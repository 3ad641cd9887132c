#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "shell/gate/gate_pages.h"
#include "platform/async.h"
#include "run_task.h"
#include "ui/kit/buttons.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

struct NoServerPage : ::testing::Test {
  void SetUp() override { AppTheme::install(kavriTheme(Brightness::light)); }
  void TearDown() override { AppTheme::uninstall(); }
};

TEST_F(NoServerPage, OneRetryAtATimeAndAFailureSaysSo) {
  int calls = 0;
  auto gate = std::make_shared<platform::Latch>();
  bool answer = false, throws = false;
  NoServerScreen page(QStringLiteral("https://api.example.ru"), [&]() -> QCoro::Task<bool> {
    ++calls;
    auto wait = gate;
    co_await wait->wait();
    if (throws) throw std::runtime_error("refused");
    co_return answer;
  });
  page.resize(800, 600);
  page.show();
  auto* retry = page.findChild<AppButton*>(QStringLiteral("retry-connection"));
  ASSERT_TRUE(retry);
  QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
  QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(retry->busy());
  gate->set();
  vtest::spin(0ms);
  EXPECT_FALSE(retry->busy());
  EXPECT_TRUE(page.stillOfflineShown());

  gate = std::make_shared<platform::Latch>();
  throws = true;
  page.retry();
  EXPECT_FALSE(page.stillOfflineShown());  // hidden while the next retry runs
  gate->set();
  vtest::spin(0ms);
  EXPECT_TRUE(page.stillOfflineShown());
  EXPECT_EQ(calls, 2);
  QDir().mkpath(uitest::artifactDir());
  page.grab().save(uitest::artifactDir() + "/no-connection.png");
}

}  // namespace
