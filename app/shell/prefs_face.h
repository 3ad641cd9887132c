#pragma once

// The process's preference store as the wiring hands it down: the main
// window's file store, or the one a child window borrowed from it.

#include <functional>

namespace platform {
class Prefs;
}

namespace shell {

struct PrefsFace {
  static constexpr const char* kName = "shell.prefs";
  // Asked at each use: a child window's borrowed store comes after the wiring.
  std::function<platform::Prefs&()> store;
  template <class V>
  void slots(V&& v) const {
    v("store", store);
  }
};

}  // namespace shell
