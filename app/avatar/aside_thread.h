#pragma once

#include <functional>

namespace avatar {

// Runs `work` on one of the shared pool's threads and waits for it: false,
// with nothing run, when no pool thread can be had. The thread stays with the
// frames while they come (a short while after the last one), so that each
// frame wakes the same thread once, and it does not count against the pool's
// limit meanwhile. One caller at a time; from a pool thread it is refused.
bool runAside(const std::function<void()>& work);

}  // namespace avatar
