#pragma once

// The device link's timers are the platform's link clock.

#include "platform/link_clock.h"

namespace machines {

using LinkClock = platform::LinkClock;
using DrivenClock = platform::DrivenClock;

}  // namespace machines
