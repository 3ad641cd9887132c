#pragma once

// The app's one wiring: every face a lower layer calls upward, filled with
// the features that serve it. `main` builds it once and hands it to the root
// window or the chat window, which hand it to their state and from there to
// the screens; tests build it the same way to walk the production path.

#include <functional>
#include <memory>

#include "core/wiring.h"

namespace platform {
class Prefs;
class Secrets;
class WindowFacility;
}

namespace shell {

// What the process makes once and hands to its session through the wiring.
struct ProcessServices {
  // The window facility at each use (WindowsFace); unset: none.
  std::function<platform::WindowFacility*()> windows;
  // The process's preference store at each use (PrefsFace); unset: one in
  // memory of the wiring's own.
  std::function<platform::Prefs&()> prefs;
  // The secrets of every session's Api (SecretsFace); unset: in memory, the wiring's own.
  std::shared_ptr<platform::Secrets> secrets;
};

std::shared_ptr<core::Wiring> productionWiring(ProcessServices services = {});

}  // namespace shell
