// (being written)
#include "fake_federation.h"
