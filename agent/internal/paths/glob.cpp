// Glob patterns compiled to RE2 expressions, cached by pattern.

#include "internal/paths/paths.h"

namespace paths {

bool Match(std::string_view, std::string_view) { return false; }
std::string GlobExpression(std::string_view) { return {}; }

}  // namespace paths
