#pragma once

// The process's background mode as the wiring hands it down: one for the
// process, kept in the wiring's preference store.

#include <functional>

class DesktopBackground;

namespace shell {

struct DesktopFace {
  static constexpr const char* kName = "shell.desktop";
  std::function<DesktopBackground&()> background;
  template <class V>
  void slots(V&& v) const {
    v("background", background);
  }
};

}  // namespace shell
