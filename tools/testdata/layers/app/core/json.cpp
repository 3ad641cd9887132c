#include "json.h"

#include "generated/version.h"

// Not an include of api: commented out.
/*
#include "api/api.h"
*/

std::string quote(const std::string &text) { return "\"" + text + "\" /* "; }
