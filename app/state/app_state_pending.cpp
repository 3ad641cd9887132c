// Stand-ins for operations whose own files are being written; each goes
// when its file defines it.

#include "state/app_state.h"
