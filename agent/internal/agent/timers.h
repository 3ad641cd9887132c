#pragma once

// One-shot timers served by one thread, with a clock that a test may
// replace and move by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace agent {

class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Now = std::function<TimePoint()>;

  Timers() = default;
  // Stop().
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Replaces the clock. A replaced clock is not watched: after moving it,
  // Poke() runs what has come due.
  void SetClock(Now now);
  TimePoint now();
  // Runs `fn` on the timer thread once `d` has passed; the id for Cancel,
  // 0 once stopped or when no thread can be made.
  uint64_t After(Clock::duration d, std::function<void()> fn);
  // False when the timer has run, is running or was cancelled.
  bool Cancel(uint64_t id);
  // Looks at the due times again.
  void Poke();
  // Timers that have not started.
  size_t Pending();
  // Drops the timers that have not started, waits for a running one and
  // ends the thread; later timers are refused.
  void Stop();

 private:
  struct Entry {
    TimePoint due;
    std::function<void()> fn;
  };
  TimePoint nowLocked();
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  Now now_;  // none: the steady clock
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 0;
  bool stopped_ = false;
  bool poked_ = false;
  std::thread thread_;
};

}  // namespace agent
