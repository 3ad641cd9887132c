#pragma once

// Small coroutine tools for the one event loop: a first-come lock that runs
// steps strictly one after another, and a single-flight runner whose callers
// share one attempt.

#include <QCoroTask>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// Holders get the lock in the order they asked for it.
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : _m(m) {}
    Guard(Guard&& o) noexcept : _m(std::exchange(o._m, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (_m) _m->unlock();
    }

   private:
    AsyncMutex* _m;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // co_await lock() gives a Guard that releases the lock when it goes.
  auto lock() {
    struct Awaiter {
      AsyncMutex* m;
      bool await_ready() {
        if (m->_locked) return false;
        m->_locked = true;
        return true;
      }
      void await_suspend(std::coroutine_handle<> h) { m->_waiters.push_back(h); }
      Guard await_resume() { return Guard(m); }
    };
    return Awaiter{this};
  }

  bool locked() const { return _locked; }

 private:
  void unlock() {
    if (_waiters.empty()) {
      _locked = false;
      return;
    }
    // The lock passes straight to the next waiter.
    auto next = _waiters.front();
    _waiters.pop_front();
    next.resume();
  }

  bool _locked = false;
  std::deque<std::coroutine_handle<>> _waiters;
};

// Runs one attempt at a time; callers that arrive while it runs get its
// outcome (value or exception) instead of starting another.
template <typename T>
class SingleFlight {
 public:
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
    if (!_current || _current->done) {
      _current = std::make_shared<State>();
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
    std::vector<std::coroutine_handle<>> waiters;
  };

  struct Wait {
    State* st;
    bool await_ready() const { return st->done; }
    void await_suspend(std::coroutine_handle<> h) { st->waiters.push_back(h); }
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
    for (auto h : waiters) h.resume();
  }

  std::shared_ptr<State> _current;
};

}  // namespace platform
