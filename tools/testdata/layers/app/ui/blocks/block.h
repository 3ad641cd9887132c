#pragma once

#include "../kit/button.h"

struct Block {};
