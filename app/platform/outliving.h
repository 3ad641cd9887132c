#pragma once

// The forms of outliving work (see async.h) a caller keeps a hold on: one
// whose outcome someone waits for, one given as a body and its arguments,
// and a join of tasks started together.

#include <QCoroTask>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async.h"
#include "platform/task_scope.h"

namespace platform {

// As outliving, for work someone waits for: the completion returned holds
// its outcome, the failure too (it is the waiter's to tell, so it is not
// logged here).
//
//   _work = platform::outlivingCompletion([&] { return _save(row); });
template <typename Make>
  requires std::is_invocable_r_v<QCoro::Task<>, Make&>
std::shared_ptr<Completion> outlivingCompletion(Make&& make) {
  TaskScope none(nullptr);
  return Completion::start(make());
}

// As outliving, for a coroutine lambda that captures nothing: `body` is
// called with `args`, which its frame keeps (a capturing one would lose its
// captures as soon as this returns).
//
//   platform::outlivingCall([](QPointer<Chip> chip) -> QCoro::Task<> { … }, self);
template <typename Body, typename... Args>
  requires std::is_empty_v<Body> && std::is_invocable_r_v<QCoro::Task<>, Body&, Args...>
void outlivingCall(Body body, Args&&... args) {
  outliving([&] { return body(std::forward<Args>(args)...); });
}

// As whenAll, for tasks the caller started (under its own trigger) and
// waits for together.
inline QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks) {
  std::vector<std::shared_ptr<Completion>> all;
  for (QCoro::Task<>& t : tasks) all.push_back(Completion::start(std::move(t)));
  co_await whenAll(std::move(all));
}

}  // namespace platform
