#include "platform/window_facility.h"

namespace {
platform::WindowFacility* current = nullptr;
}

platform::WindowFacility* platform::WindowFacility::instance() { return current; }
void platform::WindowFacility::setInstance(WindowFacility* facility) { current = facility; }
