#pragma once

// Timers of links and sockets: back-off waits, pings and time limits go
// through one clock so tests can drive them.

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async.h"

namespace platform {

class LinkClock {
 public:
  virtual ~LinkClock() = default;
  // Calls fire once after the delay, on the event loop, unless the returned
  // handle was dropped first.
  virtual std::shared_ptr<void> after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // The platform's timers.
  static std::shared_ptr<LinkClock> system();
};

// A clock that moves only when told.
class DrivenClock final : public LinkClock {
 public:
  std::shared_ptr<void> after(std::chrono::milliseconds delay, std::function<void()> fire) override;
  // Moves time on and fires what fell due, earliest first.
  void advance(std::chrono::milliseconds by);
  // The delays of the timers still waiting, in the order they were set.
  std::vector<std::chrono::milliseconds> pending() const;
  // Every delay ever asked for, in order.
  const std::vector<std::chrono::milliseconds>& asked() const { return _asked; }
  std::chrono::milliseconds now() const { return _now; }

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::chrono::milliseconds delay;
    std::function<void()> fire;
  };
  std::chrono::milliseconds _now{0};
  std::vector<std::weak_ptr<Timer>> _timers;
  std::vector<std::chrono::milliseconds> _asked;
};

}  // namespace platform
