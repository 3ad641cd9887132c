#pragma once

// The chat's way into terminals; empty until the terminal layer is registered.

#include <functional>

class AppState;
class QWidget;

namespace terminal {

struct TerminalEntry {
  static inline std::function<void(QWidget* context, AppState& state, bool sandbox)> open;
};

}  // namespace terminal
