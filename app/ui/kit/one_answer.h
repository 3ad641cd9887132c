#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// Awaits the one answer of a view that closes itself (a popover, a modal host): a value, or none
// when it went without one. Copies share the answer, so the view's finish callback holds one while
// the caller awaits another. The waiting coroutine resumes from the event loop, never from inside
// the view's handlers or destructor; an answer given before the await waits for it.
template <class T>
class OneAnswer {
 public:
  void answer(std::optional<T> value) const {
    _state->value = std::move(value);
    QMetaObject::invokeMethod(
        qApp,
        [s = _state] {
          if (s->waiting) std::exchange(s->waiting, {}).resume();
        },
        Qt::QueuedConnection);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { _state->waiting = h; }
  std::optional<T> await_resume() const { return std::move(_state->value); }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    std::optional<T> value;
  };
  std::shared_ptr<State> _state = std::make_shared<State>();
};
