#pragma once

#include "api/api.h"

struct FakeServer {};
