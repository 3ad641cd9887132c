#include "platform/link_clock.h"

#include <QTimer>
#include <algorithm>

namespace platform {

namespace {

class SystemClock final : public LinkClock {
 public:
  std::shared_ptr<void> after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fire));
    timer->start(delay);
    return std::shared_ptr<void>(timer, [](void* t) { static_cast<QTimer*>(t)->deleteLater(); });
  }
};

}  // namespace

std::shared_ptr<LinkClock> LinkClock::system() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<void> DrivenClock::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto t = std::make_shared<Timer>(Timer{_now + delay, delay, std::move(fire)});
  _timers.push_back(t);
  _asked.push_back(delay);
  return t;
}

void DrivenClock::advance(std::chrono::milliseconds by) {
  const auto until = _now + by;
  for (;;) {
    std::shared_ptr<Timer> next;
    std::size_t at = 0;
    for (std::size_t i = 0; i < _timers.size(); ++i) {
      auto t = _timers[i].lock();
      if (t && t->due <= until && (!next || t->due < next->due)) {
        next = t;
        at = i;
      }
    }
    if (!next) break;
    _timers.erase(_timers.begin() + std::ptrdiff_t(at));
    _now = next->due;
    auto fire = std::move(next->fire);
    if (fire) fire();
  }
  _now = until;
  std::erase_if(_timers, [](const auto& w) { return w.expired(); });
}

std::vector<std::chrono::milliseconds> DrivenClock::pending() const {
  std::vector<std::chrono::milliseconds> out;
  for (const auto& w : _timers) {
    if (auto t = w.lock()) out.push_back(t->delay);
  }
  return out;
}

}  // namespace platform
