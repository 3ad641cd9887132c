// (being written)
#include "state/app_state.h"
