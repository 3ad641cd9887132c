#include "state/composed_ids.h"

#include <map>
#include <memory>

namespace {
std::map<const Api*, std::unique_ptr<ComposedIds>>& all() {
  static std::map<const Api*, std::unique_ptr<ComposedIds>> ids;
  return ids;
}
}  // namespace

ComposedIds& ComposedIds::of(const Api* api) {
  auto& slot = all()[api];
  if (!slot) slot = std::make_unique<ComposedIds>();
  return *slot;
}

void ComposedIds::disposeOf(const Api* api) { all().erase(api); }

Json ComposedIds::keptFor(const Json& messages) const {
  Json out = Json::array();
  if (!messages.is_array()) return out;
  for (const Json& m : messages)
    if (auto id = jsonString(m, "id"); id && _ids.contains(*id)) out.push_back(jsonValue(*id));
  return out;
}

void ComposedIds::take(const Json& kept) {
  if (!kept.is_array()) return;
  for (const Json& id : kept)
    if (id.is_string() && !id.get<std::string>().empty()) _ids.insert(QString::fromStdString(id.get<std::string>()));
}
