#include "internal/agent/timers.h"

#include <system_error>
#include <utility>

namespace agent {

Timers::~Timers() { Stop(); }

void Timers::SetClock(Now now) {
  {
    std::lock_guard lock(mu_);
    now_ = std::move(now);
    poked_ = true;
  }
  cv_.notify_all();
}

Timers::TimePoint Timers::nowLocked() { return now_ ? now_() : Clock::now(); }

Timers::TimePoint Timers::now() {
  std::lock_guard lock(mu_);
  return nowLocked();
}

uint64_t Timers::After(Clock::duration d, std::function<void()> fn) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return 0;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        return 0;  // no thread to run it: the timer is dropped
      }
    }
    id = ++next_;
    entries_[id] = Entry{nowLocked() + d, std::move(fn)};
    poked_ = true;
  }
  cv_.notify_all();
  return id;
}

bool Timers::Cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  return entries_.erase(id) > 0;
}

void Timers::Poke() {
  {
    std::lock_guard lock(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

size_t Timers::Pending() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Timers::Stop() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    entries_.clear();
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
}

void Timers::Loop() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    poked_ = false;
    const TimePoint now = nowLocked();
    auto first = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // The earliest due time; among equals the one made first.
      if (first == entries_.end() || it->second.due < first->second.due) first = it;
    }
    if (first != entries_.end() && first->second.due <= now) {
      std::function<void()> fn = std::move(first->second.fn);
      entries_.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      continue;
    }
    const auto woken = [&] { return stopped_ || poked_; };
    if (first == entries_.end() || now_) {
      cv_.wait(lock, woken);
    } else {
      // A copy: Cancel or Stop may free the entry while this waits.
      const auto due = first->second.due;
      cv_.wait_until(lock, due, woken);
    }
  }
}

}  // namespace agent
