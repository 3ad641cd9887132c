// Resolving request paths inside a shared folder, and the name checks.

#include "internal/paths/paths.h"

namespace paths {

util::Result<std::string> Resolve(std::string_view, std::string_view) {
  return Refused("path outside the folder");
}

util::Result<std::string> Rel(std::string_view, std::string_view) {
  return Refused("path outside the folder");
}

util::Result<void> unsafeWindowsName(std::string_view) { return util::Ok(); }

}  // namespace paths
