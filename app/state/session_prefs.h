#pragma once

// The preferences a session reads and writes: the ones its AppState was
// given, else the process's (a session not yet started, a test that gave
// none). Every part of the session goes through this one reading.

#include "platform/prefs.h"
#include "state/app_state.h"

inline platform::Prefs& sessionPrefs(const AppState& state) {
  return state.prefs ? *state.prefs : platform::Prefs::instance();
}
