#include "platform/task_set.h"

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "log_capture.h"
#include "platform/keyed_flights.h"
#include "platform/outliving.h"

namespace {

using platform::AbortTrigger;
using platform::Latch;
using platform::TaskScope;
using platform::TaskSet;
using vtest::LogCapture;

// What one task saw: the trigger it started under, the one it resumed
// under, and how far it got.
struct Seen {
  std::shared_ptr<AbortTrigger> started;
  std::shared_ptr<AbortTrigger> resumed;
  bool finished = false;
};

QCoro::Task<> waitOn(Latch& latch, std::shared_ptr<Seen> seen) {
  seen->started = TaskScope::current();
  co_await latch.wait();
  seen->resumed = TaskScope::current();
  seen->finished = true;
}

bool contains(const std::vector<QString>& lines, const char* text) {
  for (const QString& l : lines)
    if (l.contains(QLatin1String(text))) return true;
  return false;
}

}  // namespace

TEST(TaskSetTest, EachTaskRunsUnderItsOwnTriggerAndLeavesTheSetWhenDone) {
  Latch latch;
  auto a = std::make_shared<Seen>();
  auto b = std::make_shared<Seen>();
  TaskSet tasks;
  tasks.start([&] { return waitOn(latch, a); });
  tasks.start([&] { return waitOn(latch, b); });
  EXPECT_EQ(TaskScope::current(), nullptr);  // only while the task's code runs
  ASSERT_NE(a->started, nullptr);
  ASSERT_NE(b->started, nullptr);
  EXPECT_NE(a->started, b->started);
  EXPECT_EQ(tasks.size(), 2);

  latch.set();
  EXPECT_TRUE(a->finished && b->finished);
  EXPECT_EQ(a->resumed, a->started);  // the latch brought back each waiter's own
  EXPECT_EQ(b->resumed, b->started);
  EXPECT_FALSE(a->started->fired());
  EXPECT_EQ(tasks.size(), 0);
  EXPECT_EQ(TaskScope::current(), nullptr);
}

TEST(TaskSetTest, DestroyingTheSetFiresItsTasksTriggersAndTheyEndAfterIt) {
  Latch latch;
  auto seen = std::make_shared<Seen>();
  bool listenerRan = false;
  {
    TaskSet tasks;
    tasks.start([&] { return waitOn(latch, seen); });
    seen->started->listen([&] { listenerRan = true; });  // as a request in flight does
  }
  EXPECT_TRUE(seen->started->fired());
  EXPECT_TRUE(listenerRan);
  EXPECT_FALSE(seen->finished);
  latch.set();  // the task outlives its set and ends without touching it
  EXPECT_TRUE(seen->finished);
}

TEST(TaskSetTest, ClearAbortsTheRunningTasksAndTakesNewOnes) {
  Latch first, second;
  auto old = std::make_shared<Seen>();
  auto fresh = std::make_shared<Seen>();
  TaskSet tasks;
  tasks.start([&] { return waitOn(first, old); });
  tasks.clear();
  EXPECT_TRUE(old->started->fired());
  EXPECT_EQ(tasks.size(), 0);

  tasks.start([&] { return waitOn(second, fresh); });
  EXPECT_FALSE(fresh->started->fired());
  EXPECT_EQ(tasks.size(), 1);
  first.set();
  second.set();
  EXPECT_TRUE(old->finished && fresh->finished);
  EXPECT_EQ(tasks.size(), 0);
}

TEST(TaskSetTest, FailuresAreLoggedAndOnesAfterTheAbortOnlyTraced) {
  LogCapture log("velmora.tasks");
  Latch latch;
  TaskSet tasks;
  auto fails = [](Latch& l, const char* what) -> QCoro::Task<> {
    co_await l.wait();
    throw std::runtime_error(what);
  };
  tasks.start([&] { return fails(latch, "disk full"); });
  latch.set();  // nothing escapes into the caller
  EXPECT_TRUE(contains(log.lines(), "task failed: disk full"));

  Latch later;
  tasks.start([&] { return fails(later, "aborted"); });
  tasks.clear();
  later.set();
  EXPECT_TRUE(contains(log.lines(), "ended by its owner: aborted"));
  EXPECT_FALSE(contains(log.lines(), "task failed: aborted"));
}

TEST(TaskSetTest, AThrowBeforeTheFirstWaitIsLoggedToo) {
  LogCapture log("velmora.tasks");
  TaskSet tasks;
  tasks.start([]() -> QCoro::Task<> {
    throw std::runtime_error("bad start");
    co_return;
  });
  EXPECT_TRUE(contains(log.lines(), "bad start"));
  EXPECT_EQ(tasks.size(), 0);
}

TEST(TaskSetTest, ACoroutineLambdaKeepsItsCapturesWhileItRuns) {
  Latch latch;
  std::optional<QString> got;
  TaskSet tasks;
  {
    const QString text = QStringLiteral("kept");
    tasks.start([text, &latch, &got]() -> QCoro::Task<> {
      co_await latch.wait();
      got = text;
    });
  }
  latch.set();
  EXPECT_EQ(got, QStringLiteral("kept"));
}

TEST(TaskSetTest, SharedFlightsRunUnderNoOwnersTrigger) {
  Latch latch;
  platform::SingleFlight<int> flight;
  std::shared_ptr<AbortTrigger> flightRan = std::make_shared<AbortTrigger>();
  auto seen = std::make_shared<Seen>();
  TaskSet tasks;
  tasks.start([&]() -> QCoro::Task<> {
    seen->started = TaskScope::current();
    QCoro::Task<int> joined = flight.run([&]() -> QCoro::Task<int> {
      flightRan = TaskScope::current();
      co_await latch.wait();
      co_return 1;
    });
    co_await std::move(joined);
    seen->resumed = TaskScope::current();
  });
  EXPECT_EQ(flightRan, nullptr);  // shared work belongs to no one caller
  latch.set();
  EXPECT_EQ(seen->resumed, seen->started);  // the caller comes back under its own
}

// Work started to outlive its starter holds none of its triggers, even when
// a set's task starts it; the starter's scope is back after.
TEST(TaskSetTest, OutlivingWorkRunsUnderNoTriggerAndOutlivesTheSet) {
  Latch latch;
  auto saved = std::make_shared<Seen>();
  std::shared_ptr<AbortTrigger> starter, after;
  {
    TaskSet tasks;
    tasks.start([&]() -> QCoro::Task<> {
      starter = TaskScope::current();
      platform::outliving([&] { return waitOn(latch, saved); });
      after = TaskScope::current();
      co_await latch.wait();
    });
  }
  ASSERT_NE(starter, nullptr);
  EXPECT_TRUE(starter->fired());
  EXPECT_EQ(saved->started, nullptr);
  EXPECT_EQ(after, starter);
  latch.set();
  EXPECT_TRUE(saved->finished);
  EXPECT_EQ(saved->resumed, nullptr);
}

// A body's arguments live in its frame, not in the caller's; its failure
// is logged. Work someone waits for holds its failure for the waiter.
TEST(TaskSetTest, OutlivingFormsKeepTheirArgumentsAndTheirOutcome) {
  LogCapture log("velmora.tasks");
  auto fails = [](Latch& l, std::optional<QString>& out, QString t) -> QCoro::Task<> {
    co_await l.wait();
    out = t;
    throw std::runtime_error("no room for " + t.toStdString());
  };
  Latch latch;
  std::optional<QString> got;
  {
    const QString text = QStringLiteral("kept");
    platform::outlivingCall(fails, latch, got, text);
  }
  latch.set();
  EXPECT_EQ(got, QStringLiteral("kept"));
  EXPECT_TRUE(contains(log.lines(), "no room for kept"));

  Latch later;
  auto done = platform::outlivingCompletion([&] { return fails(later, got, QStringLiteral("held")); });
  EXPECT_FALSE(done->finished());
  later.set();
  ASSERT_TRUE(done->finished());
  std::optional<QString> seen;
  [](std::shared_ptr<platform::Completion> c, std::optional<QString>& out) -> QCoro::Task<> {
    try {
      co_await c->wait();
    } catch (const std::exception& e) {
      out = QString::fromUtf8(e.what());
    }
  }(done, seen);
  EXPECT_EQ(seen, QStringLiteral("no room for held"));
  EXPECT_FALSE(contains(log.lines(), "no room for held"));
}

TEST(TaskSetTest, AKeyedFlightIsAbortedOnlyWhenAllItsOwnersAre) {
  // Callers in two sets, and maybe one outside any: which sets go, whether
  // the shared work's trigger fired.
  const struct {
    const char* name;
    bool outside, clearA, clearB, fired;
  } rows[] = {
      {"both owners live", false, false, false, false},
      {"one owner gone", false, true, false, false},
      {"both owners gone", false, true, true, true},
      {"a caller outside any task keeps it", true, true, true, false},
  };
  for (const auto& r : rows) {
    Latch latch;
    platform::KeyedFlights<int> flights;
    std::shared_ptr<AbortTrigger> shared;
    int starts = 0;
    auto start = [&]() -> QCoro::Task<int> {
      ++starts;
      shared = TaskScope::current();
      co_await latch.wait();
      co_return 7;
    };
    std::vector<int> got;
    auto join = [&]() -> QCoro::Task<> {
      auto joining = flights.join(QStringLiteral("k"), start);
      got.push_back(co_await std::move(joining));
    };
    TaskSet a, b;
    a.start(join);
    b.start(join);
    if (r.outside) join();
    ASSERT_TRUE(shared) << r.name;
    if (r.clearA) a.clear();
    if (r.clearB) b.clear();
    EXPECT_EQ(shared->fired(), r.fired) << r.name;
    // An aborted flight is never joined again: the next caller starts anew.
    EXPECT_EQ(flights.contains(QStringLiteral("k")), !r.fired) << r.name;
    latch.set();
    EXPECT_EQ(starts, 1) << r.name;
    EXPECT_EQ(got.size(), 2u + r.outside) << r.name;  // every waiter resumes once the work ends
  }
}
