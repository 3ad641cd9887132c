#pragma once

// Small coroutine tools for the one event loop: a first-come lock that runs
// steps strictly one after another, and a single-flight runner whose callers
// share one attempt. Each waiter resumes under the task scope it waited in.

#include <QCoroTask>
#include <QLoggingCategory>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async_mutex.h"
#include "platform/task_scope.h"

namespace platform {


// Runs one attempt at a time; callers that arrive while it runs get its
// outcome (value or exception) instead of starting another.
template <typename T>
class SingleFlight {
 public:
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
    if (!_current || _current->done) {
      _current = std::make_shared<State>();
      // Shared by every caller: no one caller's owner may abort it.
      TaskScope shared(nullptr);
      drive(start(), _current);
    }
    auto st = _current;
    co_await Wait{st.get()};
    if (st->error) std::rethrow_exception(st->error);
    co_return T(*st->value);  // a copy: co_return of an lvalue would move it out
  }

  bool running() const { return _current && !_current->done; }
  // Later callers start a new attempt; the running one still ends for those
  // already waiting on it.
  void forget() { _current.reset(); }

 private:
  struct State {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::pair<std::coroutine_handle<>, std::shared_ptr<AbortTrigger>>> waiters;
  };

  struct Wait {
    State* st;
    bool await_ready() const { return st->done; }
    void await_suspend(std::coroutine_handle<> h) { st->waiters.emplace_back(h, TaskScope::current()); }
    void await_resume() const {}
  };

  // Touches only the shared state, so it may outlive the SingleFlight.
  static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> st) {
    try {
      st->value.emplace(co_await std::move(task));
    } catch (...) {
      st->error = std::current_exception();
    }
    st->done = true;
    auto waiters = std::move(st->waiters);
    for (auto& [h, scope] : waiters) {
      TaskScope in(scope);
      h.resume();
    }
  }

  std::shared_ptr<State> _current;
};

// A one-shot event: awaiting it suspends until set(); once set, awaits pass
// at once.
class Latch {
 public:
  bool isSet() const { return _set; }
  void set() {
    if (_set) return;
    _set = true;
    auto waiters = std::move(_waiters);
    for (auto& [h, scope] : waiters) {
      TaskScope in(scope);
      h.resume();
    }
  }
  auto wait() {
    struct Awaiter {
      Latch* l;
      bool await_ready() const { return l->_set; }
      void await_suspend(std::coroutine_handle<> h) { l->_waiters.emplace_back(h, TaskScope::current()); }
      void await_resume() const {}
    };
    return Awaiter{this};
  }

 private:
  bool _set = false;
  std::vector<std::pair<std::coroutine_handle<>, std::shared_ptr<AbortTrigger>>> _waiters;
};

// At most `count` holders at a time; the others wait in order, and a released
// slot goes straight to the first of them. `releaseAll` lets every waiter go
// (the owner is going away; they check that it still lives).
class Slots {
 public:
  explicit Slots(int count) : _count(count) {}
  QCoro::Task<> take() {
    if (_inUse < _count) {
      ++_inUse;
      co_return;
    }
    auto waiter = std::make_shared<Latch>();
    _waiters.push_back(waiter);
    co_await waiter->wait();  // the slot is handed over
  }
  void release() {
    if (!_waiters.empty()) {
      auto next = _waiters.front();
      _waiters.pop_front();
      next->set();
      return;
    }
    if (_inUse > 0) --_inUse;
  }
  void releaseAll() {
    auto waiters = std::move(_waiters);
    for (auto& w : waiters) w->set();
  }
  int inUse() const { return _inUse; }

 private:
  int _count;
  int _inUse = 0;
  std::deque<std::shared_ptr<Latch>> _waiters;
};

// A started void task that any number of callers may await; each gets its
// outcome (completion or the exception).
class Completion {
 public:
  static std::shared_ptr<Completion> start(QCoro::Task<> task) {
    auto c = std::make_shared<Completion>();
    drive(std::move(task), c);
    return c;
  }
  static std::shared_ptr<Completion> done() {
    auto c = std::make_shared<Completion>();
    c->_latch.set();
    return c;
  }
  bool finished() const { return _latch.isSet(); }
  // Rethrows the task's exception.
  QCoro::Task<> wait() {
    co_await _latch.wait();
    if (_error) std::rethrow_exception(_error);
  }
  // Never throws.
  QCoro::Task<> settle() { co_await _latch.wait(); }

 private:
  static QCoro::Task<> drive(QCoro::Task<> task, std::shared_ptr<Completion> c) {
    try {
      co_await std::move(task);
    } catch (...) {
      c->_error = std::current_exception();
    }
    c->_latch.set();
  }
  Latch _latch;
  std::exception_ptr _error;
};

// Waits for every completion; fails with the first failure as soon as it
// happens (the others go on).
inline QCoro::Task<> whenAll(std::vector<std::shared_ptr<Completion>> all) {
  struct Join {
    Latch latch;
    std::size_t remaining = 0;
    std::exception_ptr error;
  };
  auto join = std::make_shared<Join>();
  join->remaining = all.size();
  if (all.empty()) co_return;
  auto watch = [](std::shared_ptr<Completion> c, std::shared_ptr<Join> j) -> QCoro::Task<> {
    try {
      co_await c->wait();
    } catch (...) {
      if (!j->error) j->error = std::current_exception();
      j->latch.set();
    }
    if (--j->remaining == 0) j->latch.set();
  };
  for (auto& c : all) watch(c, join);
  co_await join->latch.wait();
  if (join->error) std::rethrow_exception(join->error);
}

Q_DECLARE_LOGGING_CATEGORY(lcTasks)

// Logs the failure of a task nobody waits for.
void logDropped(std::exception_ptr error);

// Runs a task that nobody waits for; its failure is logged and dropped.
inline QCoro::Task<> quietly(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    logDropped(std::current_exception());
  }
}

// Starts work that must outlive the screen or task that starts it (a save,
// a send, a flight shared with other waiters): it is made under no abort
// trigger, so closing its starter aborts nothing of it. Nobody waits for it;
// its failure is logged and dropped. `make` runs at once.
//
//   platform::outliving([&] { return self->_save(row); });
template <typename Make>
  requires std::is_invocable_r_v<QCoro::Task<>, Make&>
void outliving(Make&& make) {
  TaskScope none(nullptr);
  quietly(make());
}

}  // namespace platform
