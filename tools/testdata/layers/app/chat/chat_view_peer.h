#pragma once

#include "fake_server.h"
