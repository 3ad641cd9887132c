// The integrations client's list reading over any JSON value: only maps
// come back, in order, at most as many as the list holds and never more
// than the entry cap.

#include <cstdint>
#include <cstdlib>

#include "api/tools_api.h"
#include "core/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const Json v = jsonParseOrDiscarded(first, first + size);
  if (v.is_discarded()) return 0;
  for (const Json* list : {&v, jsonFind(v, "calendars")}) {
    if (!list) continue;
    const Json kept = IntegrationsApi::_mapsOf(*list);
    FUZZ_CHECK(kept.is_array());
    std::size_t maps = 0;
    if (list->is_array())
      for (const Json& e : *list) maps += e.is_object();
    FUZZ_CHECK(kept.size() == std::min(maps, ToolsApi::kMaxToolEntries));
    for (const Json& e : kept) FUZZ_CHECK(e.is_object());
  }
  return 0;
}
