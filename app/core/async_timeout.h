#pragma once

// Waiting for a task with a time limit on the one event loop.

#include <QCoroTask>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

struct TimeoutError : std::runtime_error {
  TimeoutError() : std::runtime_error("timeout") {}
};

namespace detail {
template <typename T>
struct TimedState {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  std::coroutine_handle<> waiter;
  void finish() {
    done = true;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

template <typename T>
QCoro::Task<> driveTimed(QCoro::Task<T> task, std::shared_ptr<TimedState<T>> st) {
  try {
    st->value.emplace(co_await std::move(task));
  } catch (...) {
    st->error = std::current_exception();
  }
  if (!st->done) st->finish();
}

template <typename T>
struct TimedWait {
  TimedState<T>* st;
  bool await_ready() const { return st->done; }
  void await_suspend(std::coroutine_handle<> h) { st->waiter = h; }
  void await_resume() const {}
};
}  // namespace detail

// The task's value, or TimeoutError once the limit passes. A late task goes on
// and its outcome is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  auto st = std::make_shared<detail::TimedState<T>>();
  detail::driveTimed<T>(std::move(task), st);
  if (!st->done) {
    QTimer timer;
    timer.setSingleShot(true);
    std::weak_ptr<detail::TimedState<T>> weak = st;
    QObject::connect(&timer, &QTimer::timeout, [weak] {
      if (auto s = weak.lock(); s && !s->done) s->finish();
    });
    timer.start(limit);
    co_await detail::TimedWait<T>{st.get()};
  }
  if (!st->value && !st->error) throw TimeoutError();
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->value);
}
