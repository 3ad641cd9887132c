#pragma once

// The owner of a widget's or state object's async work. Each task started
// through the set runs under an abort trigger of its own (see task_scope.h):
// the requests it starts hold it, so clearing the set or destroying it (its
// owner goes) aborts them at the transport. The task then resumes with the
// transport's "aborted" error, which its own guards pass on; its failure
// then is the owner's going, not news. Any other failure is logged, never
// thrown into Qt.
//
//   platform::TaskSet _tasks;  // the owner's last member
//   _tasks.start([self = QPointer(this)] { return _load(self); });
//
// start() takes what makes the task, not the task: coroutines run at once,
// so the first request must already start inside the set. What it is given
// lives as long as the task (a coroutine lambda may capture).

#include <QCoroTask>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async.h"
#include "platform/task_scope.h"

namespace platform {

class TaskSet {
 public:
  TaskSet() = default;
  ~TaskSet() { clear(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  template <typename Make>
    requires std::is_invocable_r_v<QCoro::Task<>, Make&>
  void start(Make make) {
    auto abort = std::make_shared<AbortTrigger>();
    _core->running.push_back(abort);
    drive(std::move(make), abort, _core);
  }

  // As start, for a task someone awaits: its outcome goes to the waiters.
  template <typename Make>
    requires std::is_invocable_r_v<QCoro::Task<>, Make&>
  std::shared_ptr<Completion> startCompletion(Make make) {
    std::shared_ptr<Completion> done;
    start([&done, make = std::move(make)]() mutable {
      done = Completion::start(make());
      return done->settle();
    });
    return done;
  }

  // Aborts every running task; the set takes new ones after.
  void clear();
  // Tasks started and not yet ended.
  int size() const { return int(_core->running.size()); }

 private:
  struct Core {
    std::vector<std::shared_ptr<AbortTrigger>> running;
    void remove(const AbortTrigger* abort);
  };

  // Holds the set weakly, so a task may end after it.
  template <typename Make>
  static QCoro::Task<> drive(Make make, std::shared_ptr<AbortTrigger> abort, std::weak_ptr<Core> owner) {
    try {
      QCoro::Task<> task = [&] {
        TaskScope in(abort);
        return make();
      }();
      co_await std::move(task);
    } catch (...) {
      ended(std::current_exception(), *abort);
    }
    if (auto core = owner.lock()) core->remove(abort.get());
  }
  // Logs a failure; one after the abort is only traced.
  static void ended(std::exception_ptr error, const AbortTrigger& abort);

  std::shared_ptr<Core> _core = std::make_shared<Core>();
};

}  // namespace platform
