#pragma once

// The chat's way into terminals; empty until the terminal layer is registered.

#include <functional>

#include "state/live_face.h"

class QWidget;

namespace terminal {

struct TerminalEntry {
  static inline std::function<void(QWidget* context, LiveFace state, bool sandbox)> open;
};

}  // namespace terminal
