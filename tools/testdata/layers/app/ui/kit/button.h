#pragma once

#include "core/json.h"

struct Button {};
