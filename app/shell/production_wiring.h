#pragma once

// The app's one wiring: every face a lower layer calls upward, filled with
// the features that serve it. `main` builds it once and hands it to the root
// window or the chat window, which hand it to their state and from there to
// the screens; tests build it the same way to walk the production path.

#include <memory>

#include "core/wiring.h"

namespace shell {

std::shared_ptr<core::Wiring> productionWiring();

}  // namespace shell
