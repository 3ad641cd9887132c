#pragma once

// The chat's way into terminals, reached through the state's wiring (the
// terminal layer fills it); not wired: a soft check, and nothing opens.

#include <functional>

#include "state/live_face.h"

class QWidget;

namespace terminal {

struct TerminalEntry {
  static constexpr const char* kName = "terminal.entry";
  std::function<void(QWidget* context, LiveFace state, bool sandbox)> open;

  template <class V>
  void slots(V&& v) const {
    v("open", open);
  }
};

}  // namespace terminal
