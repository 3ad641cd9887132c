// (being written)
#include "fake_options.h"
