#pragma once

// The process's window facility as the wiring hands it down: the main
// window's, made once its first view painted, or a child window's link to
// it; none in a process without one (tests, a failed start).

#include <functional>

#include "platform/window_facility.h"

namespace shell {

struct WindowsFace {
  static constexpr const char* kName = "shell.windows";
  // Asked at each use: the main window's facility comes after the wiring.
  std::function<platform::WindowFacility*()> facility;
  template <class V>
  void slots(V&& v) const {
    v("facility", facility);
  }
};

}  // namespace shell
