#pragma once

// Work that the main window's first view does not draw waits until that view
// has painted: main arms the wait for the main window, the window's gate
// releases it once its first real view has painted, and a fallback releases
// it a few seconds after arming whatever happens. Unarmed (tests, child
// windows) nothing waits.

#include <QObject>
#include <chrono>
#include <functional>

namespace platform {

class FirstFrame {
 public:
  static void arm(std::chrono::milliseconds fallback);
  // Runs what waits, in the order it came; later work runs at once.
  static void release();
  static bool waiting();
  // Runs `then` now when nothing waits, else at the release while `context`
  // lives.
  static void after(QObject* context, std::function<void()> then);
};

}  // namespace platform
