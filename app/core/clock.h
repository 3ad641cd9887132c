#pragma once

// The time code reads and the timers it starts, as one face handed to the
// object that uses them: the system's by default, a manual one in tests.

#include <QDateTime>
#include <QPointer>
#include <QObject>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <vector>

namespace core {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock, in local time.
  virtual QDateTime now() const = 0;
  // Milliseconds of a steady clock (any origin).
  virtual qint64 monotonicMs() const = 0;
  // Runs `fn` once after `ms` on the event loop; never once `context` (when
  // given) is gone.
  virtual void later(int ms, QObject* context, std::function<void()> fn) = 0;
  // Completes after `ms`.
  virtual QCoro::Task<> sleep(std::chrono::milliseconds ms) = 0;

  qint64 epochMs() const { return now().toMSecsSinceEpoch(); }
  qint64 epochSecs() const { return now().toSecsSinceEpoch(); }
};

// The system's clock and the event loop's timers.
Clock& systemClock();

// A clock that moves only when told. `later` is kept in `laters` until
// `advance` passes its time (or a test runs it); `sleep` records its length
// in `sleeps`, moves the clock on by it and completes at once.
class ManualClock : public Clock {
 public:
  struct Later {
    int ms = 0;
    qint64 due = 0;
    std::function<void()> fn;
    QPointer<QObject> context;
    bool withContext = false;
  };

  explicit ManualClock(qint64 ms = 0) : _ms(ms) {}
  explicit ManualClock(const QDateTime& at) : _ms(at.toMSecsSinceEpoch()) {}

  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(_ms); }
  qint64 monotonicMs() const override { return _ms; }
  void later(int ms, QObject* context, std::function<void()> fn) override;
  QCoro::Task<> sleep(std::chrono::milliseconds ms) override;

  void set(const QDateTime& at) { _ms = at.toMSecsSinceEpoch(); }
  void setMs(qint64 ms) { _ms = ms; }
  qint64 ms() const { return _ms; }
  // Moves on by `ms`, running the laters that come due, in order of time.
  void advance(qint64 ms);

  std::vector<Later> laters;
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  qint64 _ms;
};

}  // namespace core
