#include "platform/next_paint.h"

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <memory>

#include "run_task.h"

namespace {

using namespace std::chrono_literals;

// A widget that writes its paints into a shared log.
class Logged : public QWidget {
 public:
  Logged(QStringList* log, QWidget* parent = nullptr) : QWidget(parent), _log(log) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::white);
    _log->append(QStringLiteral("paint"));
  }

 private:
  QStringList* _log;
};

TEST(NextPaint, RunsRightAfterAPaintInsideTheView) {
  QStringList log;
  QWidget view;
  view.resize(120, 80);
  auto* child = new Logged(&log, &view);
  child->resize(60, 40);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log.isEmpty(); }));
  log.clear();
  platform::afterNextPaint(&view, [&] { log.append(QStringLiteral("then")); });
  EXPECT_TRUE(log.isEmpty()) << "ran before any paint";
  child->update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("then")); }));
  EXPECT_EQ(log.first(), QStringLiteral("paint"));
  EXPECT_EQ(log.count(QStringLiteral("then")), 1);
}

TEST(NextPaint, RunsOnceWithoutAPaintWhereNoneComes) {
  // Hidden: at once.
  {
    QWidget hidden;
    int runs = 0;
    platform::afterNextPaint(&hidden, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
  }
  // Shown but never painted: at the fallback.
  {
    QWidget view;
    view.resize(80, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setUpdatesEnabled(false);
    int runs = 0;
    platform::afterNextPaint(&view, [&] { ++runs; }, 10ms);
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }));
    EXPECT_EQ(runs, 1);
  }
}

TEST(NextPaint, AViewGoneResumesItsAwaiterOnceItIsGone) {
  auto view = std::make_unique<QWidget>();
  view->resize(80, 60);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  view->setUpdatesEnabled(false);
  QPointer<QWidget> watched(view.get());
  bool resumed = false;
  bool goneThen = false;
  auto wait = [](QPointer<QWidget> w, bool& resumed, bool& goneThen) -> QCoro::Task<> {
    auto painted = platform::nextPaint(w);
    co_await std::move(painted);
    resumed = true;
    goneThen = w.isNull();
  };
  auto task = wait(watched, resumed, goneThen);
  EXPECT_FALSE(resumed);
  view.reset();
  vtest::runTask(std::move(task));
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(goneThen);
}

}  // namespace
