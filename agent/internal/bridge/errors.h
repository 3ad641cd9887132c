#pragma once

// How an operation's failure reads for the server.

#include <string>

#include "internal/util/result.h"

namespace bridge {

// A kind, ": " and the error's message, at most 500 characters. The kind is
// "Refused" for a policy refusal (paths::Refused), "FileNotFoundError",
// "PermissionError" and "FileExistsError" for those system errors, and
// "OSError" for anything else.
std::string ErrorText(const util::Error& err);

}  // namespace bridge
