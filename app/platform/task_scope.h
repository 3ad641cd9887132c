#pragma once

// What ties a request to the task that started it: an abort trigger, and the
// one a task of a TaskSet runs under ("current" while its code runs). The
// HTTP client takes the current trigger when a request starts and brings it
// back while the request's waiter resumes; the coroutine tools here bring
// back each waiter's own. Work shared by several callers starts under none.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// Fires once; every request that holds it is aborted then (also one that
// has not started yet).
class AbortTrigger {
 public:
  void fire();
  bool fired() const { return _fired; }
  int listen(std::function<void()> fn);
  void unlisten(int id);

 private:
  bool _fired = false;
  int _nextId = 1;
  std::vector<std::pair<int, std::function<void()>>> _listeners;
};

// Makes `abort` the current trigger of this thread until it goes; a null
// one runs the code under none (shared work).
class TaskScope {
 public:
  explicit TaskScope(std::shared_ptr<AbortTrigger> abort) : _previous(std::exchange(slot(), std::move(abort))) {}
  ~TaskScope() { slot() = std::move(_previous); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // The trigger of the task running now; null outside a set's task.
  static const std::shared_ptr<AbortTrigger>& current() { return slot(); }

 private:
  static std::shared_ptr<AbortTrigger>& slot() {
    thread_local std::shared_ptr<AbortTrigger> current;
    return current;
  }
  std::shared_ptr<AbortTrigger> _previous;
};

}  // namespace platform
