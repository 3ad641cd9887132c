// The task overview answer as the server sends it, and the sidebar routines
// over the rows and projects it may come with: odd types, missing or
// repeated ids, parent cycles, odd times. Input: a JSON value read as the
// overview body; its "projects" and "rows" lists, when present, feed the
// sidebar routines.

#include <cstdint>
#include <cstdlib>

#include "api/task_summary_api.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "fuzz_json.h"
#include "state/project_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;

  if (const auto overview = TasksOverview::fromJson(v)) {
    FUZZ_CHECK(v.is_object());
    for (const auto* list : {&overview->running, &overview->unread})
      for (const auto& item : *list) {
        FUZZ_CHECK(item.turnCount >= 1);
        FUZZ_CHECK(item.summary.done.size() <= 8 && item.summary.problems.size() <= 6);
        OverviewItemChanges c;
        c.clearProject = c.clearLiveAction = true;
        const auto copy = item.copyWith(!item.threadRunning, true, c);
        FUZZ_CHECK(!copy.projectId && !copy.liveAction && copy.id == item.id);
      }
  }

  const std::vector<Json> projects = listOf(v, "projects");
  const std::vector<Json> rows = listOf(v, "rows");
  const auto running = [](const Json& row) { return jsonTrue(row, "running"); };
  const std::optional<QString> open = jsonString(v, "open");
  FUZZ_CHECK(project_tree::sortSidebarThreads(rows, running, open).size() == rows.size());
  const auto shown = project_tree::projectChatsToShow(rows, false, running, open);
  FUZZ_CHECK(shown.hidden >= 0 && shown.rows.size() + std::size_t(shown.hidden) == rows.size());

  const Json liveList = jsonIsList(v, "projects") ? v["projects"] : Json::array();
  const Json archivedList = jsonIsList(v, "archived_projects") ? v["archived_projects"] : Json::array();
  const project_tree::ArchivedProjects archived(liveList, archivedList);
  QSet<QString> ids;
  for (const Json& p : projects)
    if (auto id = jsonString(p, "id")) ids.insert(*id);
  for (const QString& id : ids) {
    (void)archived.contains(id);
    FUZZ_CHECK(project_tree::projectsToReveal(projects, id).contains(id));
    (void)project_tree::projectPath(projects, id);
    FUZZ_CHECK(!project_tree::canMoveInto(projects, id, id));
  }
  FUZZ_CHECK(project_tree::visibleProjectsForMatches(projects, ids).size() <= ids.size());
  return 0;
}
