#include "core/clock.h"

#include <QElapsedTimer>
#include <QCoroTimer>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <memory>

namespace core {
namespace {

class SystemClock final : public Clock {
 public:
  SystemClock() { _steady.start(); }
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  qint64 monotonicMs() const override { return _steady.elapsed(); }
  void later(int ms, QObject* context, std::function<void()> fn) override {
    if (context)
      QTimer::singleShot(ms, context, std::move(fn));
    else
      QTimer::singleShot(ms, std::move(fn));
  }
  QCoro::Task<> sleep(std::chrono::milliseconds ms) override {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
  }

 private:
  QElapsedTimer _steady;
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void ManualClock::later(int ms, QObject* context, std::function<void()> fn) {
  laters.push_back(Later{ms, _ms + ms, std::move(fn), context, context != nullptr});
}

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds ms) {
  sleeps.push_back(ms);
  _ms += ms.count();
  co_return;
}

void ManualClock::advance(qint64 ms) {
  const qint64 until = _ms + ms;
  for (;;) {
    auto next = std::min_element(laters.begin(), laters.end(),
                                 [](const Later& a, const Later& b) { return a.due < b.due; });
    if (next == laters.end() || next->due > until) break;
    Later due = std::move(*next);
    laters.erase(next);
    _ms = std::max(_ms, due.due);
    if (due.withContext && !due.context) continue;
    if (due.fn) due.fn();
  }
  _ms = until;
}

}  // namespace core
