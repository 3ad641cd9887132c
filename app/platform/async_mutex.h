#pragma once

// A first-come lock for coroutines on one event loop; header-only, so the
// runner can use it without the app library.

#include <coroutine>
#include <deque>
#include <utility>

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

}  // namespace platform
