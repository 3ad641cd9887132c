#pragma once

// A thread started to work beside its starter at start-up is born on the
// starter's CPU, and the scheduler can leave the two taking turns on that CPU
// for whole time slices. start_apart::Thread starts its work on another CPU
// than the starter's (where the process may use more than one) and joins it
// when it goes. Header only, without Qt: the program Velmora uses it too.

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace start_apart {

class Thread {
 public:
  Thread() = default;
  explicit Thread(std::function<void()> work) {
#ifdef __linux__
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
      _fallback = std::thread(std::move(*owned));
      return;
    }
    const int here = ::sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (here >= 0 && ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1 &&
        CPU_ISSET(here, &set)) {
      CPU_CLR(here, &set);
      ::pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    }
    if (::pthread_create(&_thread, &attr, &Thread::_run, owned.get()) == 0) {
      owned.release();
      _started = true;
    } else {
      _fallback = std::thread(std::move(*owned));
    }
    ::pthread_attr_destroy(&attr);
#else
    _fallback = std::thread(std::move(work));
#endif
  }
  Thread(Thread&& other) noexcept { _take(other); }
  Thread& operator=(Thread&& other) noexcept {
    if (this != &other) {
      join();
      _take(other);
    }
    return *this;
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  bool joinable() const { return _started || _fallback.joinable(); }
  void join() {
#ifdef __linux__
    if (_started) {
      ::pthread_join(_thread, nullptr);
      _started = false;
    }
#endif
    if (_fallback.joinable()) _fallback.join();
  }

 private:
#ifdef __linux__
  static void* _run(void* context) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    (*work)();
    return nullptr;
  }
  pthread_t _thread{};
#endif
  void _take(Thread& other) {
#ifdef __linux__
    _thread = other._thread;
    _started = std::exchange(other._started, false);
#endif
    _fallback = std::move(other._fallback);
  }
  bool _started = false;
  std::thread _fallback;
};

}  // namespace start_apart
