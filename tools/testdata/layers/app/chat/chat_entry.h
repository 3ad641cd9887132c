#pragma once

#include "core/json.h"

int chatEntry();
