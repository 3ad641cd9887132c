// Links and task lines from replies: file references, picture links, the
// files route they lead to, roadmap toggles; and work-log steps and live
// phases from event data. Input: text; when it is a JSON object, also its
// "steps", "actions" and "phase".

#include <cstdint>

#include "api/files_api.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "state/activity.h"
#include "core/link_target.h"
#include "state/live_phase.h"
#include "state/roadmap_text.h"

namespace {

// No reference may climb out of its root.
void checkRef(const std::optional<ProjectFileRef>& ref) {
  if (!ref) return;
  for (const auto& piece : ref->path.split(u'/')) FUZZ_CHECK(piece != QLatin1String(".."));
  if (auto route = FilesApi::route(QStringLiteral("view"), QStringLiteral("p"), ref->wirePath()))
    FUZZ_CHECK(!route->contains(QLatin1String("/../")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  checkRef(projectFileRefOf(text));
  checkRef(splitFileRoot(text));
  (void)isWebLink(text);
  (void)linkedPictures(text);
  (void)linkMatches(text, true);
  (void)linkMatches(text, false);
  const QString toggled = toggleTask(text);
  (void)toggleTask(toggled);
  (void)fileBody(text);
  (void)FilesApi::route(QStringLiteral("list"), text, text, text);

  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded() || !v.is_object()) return 0;
  std::vector<ActivityStep> steps;
  if (const Json* list = jsonFind(v, "steps"); list && list->is_array())
    for (const Json& m : *list)
      if (auto step = ActivityStep::fromJson(m)) steps.push_back(*step);
  const Json* actions = jsonFind(v, "actions");
  (void)buildTimeline(steps, actions ? *actions : Json());
  if (const Json* phase = jsonFind(v, "phase"))
    (void)LivePhase::tryFromJson(*phase, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
  return 0;
}
