#include "internal/chunks/chunks.h"

#include "internal/paths/paths.h"

namespace chunks {

util::Result<Json> Get(const std::string&, const Json&) { return paths::Refused("not a file"); }
util::Result<Json> Put(const std::string&, const Json&) { return paths::Refused("not a file path"); }
std::string PartPath(std::string_view rel) { return std::string(rel); }

}  // namespace chunks
