#pragma once

// The entry of velmora-geo, the library that holds Qt Positioning: a new
// PositionGeoPlatform over the system's default source, owned by the caller.

#include "platform/geo_platform.h"

#define VELMORA_GEO_ENTRY_SYMBOL "velmora_geo_platform"
using VelmoraGeoEntry = platform::GeoPlatform* (*)();
