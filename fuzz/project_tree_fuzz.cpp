// The project tree over server project and chat lists: parent cycles,
// missing or repeated ids, odd times. Input: a JSON object with "projects"
// and "chats" lists, "open" (ids) and "active" (an id).

#include <cstdint>
#include <cstdlib>

#include "fuzz_check.h"
#include "fuzz_json.h"
#include "core/json.h"
#include "state/project_tree.h"

namespace {

Json member(const Json& v, const char* key) {
  const Json* m = jsonFind(v, key);
  return m ? *m : Json();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;
  const std::vector<Json> projects = listOf(v, "projects");
  const std::vector<Json> chats = listOf(v, "chats");
  std::optional<QSet<QString>> open;
  if (jsonIsList(v, "open")) {
    open.emplace();
    for (const Json& id : listOf(v, "open"))
      if (id.is_string()) open->insert(QString::fromStdString(id.get<std::string>()));
  }
  const std::optional<QString> active = jsonString(v, "active");

  const std::vector<Json> sorted = project_tree::sortProjectsByActivity(projects, chats);
  FUZZ_CHECK(sorted.size() == projects.size());
  const auto rows = project_tree::flattenTree(sorted, open);
  FUZZ_CHECK(rows.size() <= sorted.size());
  for (const auto& row : rows) FUZZ_CHECK(row.depth >= 0 && std::size_t(row.depth) < sorted.size() + 1);

  std::vector<Json> roots;
  for (const auto& row : rows)
    if (row.depth == 0) roots.push_back(row.project);
  for (bool expanded : {false, true}) {
    const auto shown = project_tree::projectsToShow(roots, sorted, expanded, active);
    FUZZ_CHECK(shown.shown.size() + shown.folded.size() <= roots.size() + 1);
  }

  for (const Json& p : projects) {
    const QString id = jsonString(p, "id").value_or(QString());
    FUZZ_CHECK(project_tree::projectChain(projects, id).size() <= 64);
    (void)project_tree::descendantsOf(projects, id);
    (void)parseServerTime(member(p, "last_activity_at"));
  }
  const auto running = [](const Json& row) { return jsonTrue(row, "running"); };
  for (const Json& chat : chats) {
    (void)project_tree::isRowUnread(chat, running, active);
    (void)parseServerTime(member(chat, "last_user_at"));
  }
  return 0;
}
