// One provider record of the management answer read as the models page reads
// it, over any JSON value: every model map lands in exactly one of the two
// lists, with or without the open group's snapshot, and the summary and reach
// texts come out without a crash; the page's search cut keeps only groups
// that still hold a model.

#include <cstdint>

#include "api/models_api.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "usage/models_groups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const Json v = jsonParseOrDiscarded(first, first + size);
  if (v.is_discarded()) return 0;
  const Json groups = models_api::modelGroups(v.is_object() ? v : Json{{"providers", v}});
  for (const Json& g : groups) {
    qsizetype maps = 0;
    if (const Json* list = jsonFind(g, "models"); list && list->is_array())
      for (const Json& m : *list) maps += m.is_object();
    const models::ShownSnapshot snapshot = models::shownSnapshot(g);
    for (const models::ShownSnapshot* s : {static_cast<const models::ShownSnapshot*>(nullptr), &snapshot}) {
      QList<const Json*> shown, hidden;
      models::splitModels(g, s, shown, hidden);
      FUZZ_CHECK(shown.size() + hidden.size() == maps);
    }
    (void)models::groupSummary(g, QStringLiteral("План"));
    const QString reach = models::providerReachText(g);
    FUZZ_CHECK(reach.isEmpty() == (models::providerReach(g) == models::ProviderReach::ready));
    (void)models_api::supersededToHide(g);
  }
  for (const Json& g : models_api::filterModelGroups(groups, QStringLiteral("a")))
    FUZZ_CHECK(jsonIsList(g, "models") && !g["models"].empty());
  return 0;
}
