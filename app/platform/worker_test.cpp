#include "platform/worker.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "run_task.h"

using platform::Worker;
using vtest::runTask;

TEST(WorkerTest, RunsOffTheUiThreadAndComesBackWithTheOutcome) {
  Worker worker;
  QThread* ui = QThread::currentThread();
  std::function<QThread*()> where = [] { return QThread::currentThread(); };
  QThread* ran = runTask(worker.run<QThread*>(std::move(where)));
  EXPECT_NE(ran, ui);

  std::function<int()> boom = []() -> int { throw std::runtime_error("cannot write"); };
  EXPECT_THROW(runTask(worker.run<int>(std::move(boom))), std::runtime_error);
  // The worker goes on after a failed job.
  std::function<int()> seven = [] { return 7; };
  EXPECT_EQ(runTask(worker.run<int>(std::move(seven))), 7);
}

TEST(WorkerTest, JobsRunInOrderAndDrainWaitsForAll) {
  Worker worker;
  std::vector<int> order;  // touched only by the worker until drained
  std::atomic<bool> release{false};
  worker.post([&] {
    while (!release.load()) QThread::yieldCurrentThread();
    order.push_back(1);
  });
  for (int i = 2; i <= 5; ++i) worker.post([&order, i] { order.push_back(i); });
  worker.post([] { throw std::runtime_error("dropped and logged"); });
  release = true;
  worker.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}
