// Handle and the reading operations: list, read, search and get.

#include "internal/bridge/files.h"
#include "internal/paths/paths.h"

namespace bridge {

util::Result<Json> Handle(const std::map<std::string, std::string>&, const Json&, Running&) {
  return paths::Refused("unknown op");
}

util::Result<int64_t> Int(const Json&, std::string_view, int64_t def) { return def; }

}  // namespace bridge
