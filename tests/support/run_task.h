#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vtest {

struct TaskTimedOut : std::runtime_error {
  TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template <typename T>
struct RunState {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
};

// Shared state outlives the caller's frame, so a task that overran its limit
// and finishes later touches nothing that is gone.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> st) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      st->value = co_await std::move(task);
    }
  } catch (...) {
    st->error = std::current_exception();
  }
  st->done = true;
  if (st->loop) st->loop->quit();
}
}  // namespace detail

// Runs a coroutine to its end on the event loop; rethrows what it threw and
// throws TaskTimedOut when it has not finished within the limit.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto st = std::make_shared<detail::RunState<T>>();
  QEventLoop loop;
  st->loop = &loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  detail::drive<T>(std::move(task), st);
  if (!st->done) {
    timer.start(limit);
    loop.exec();
  }
  st->loop = nullptr;
  if (!st->done) throw TaskTimedOut();
  if (st->error) std::rethrow_exception(st->error);
  if constexpr (!std::is_void_v<T>) return std::move(*st->value);
}

// Spins the event loop for a while so that queued work runs.
inline void spin(std::chrono::milliseconds d) {
  QEventLoop loop;
  QTimer::singleShot(d, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until the condition holds; false once the limit has
// passed (a hang, not a time to beat).
template <typename Cond>
bool spinUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    spin(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vtest
