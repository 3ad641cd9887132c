#pragma once

// The preferences a session reads and writes: the ones its AppState holds
// (the process's as the gate gives them, else the state's own). Every part
// of the session goes through this one reading.

#include "platform/prefs.h"
#include "state/app_state.h"

inline platform::Prefs& sessionPrefs(const AppState& state) { return *state.prefs; }
