#pragma once

// The HTTP engine's library (libcurl) is loaded at run time, not linked.

namespace net {

// Starts loading the engine's library on a thread of its own (as the app
// starts); the first request waits for it if it is not there yet.
void preloadHttpEngine();

}  // namespace net
