// The 30-day usage rows summed per model over any JSON value: one entry per
// distinct model id, sums that stay finite and never negative for the counts
// the rows cannot make negative, the order by new tokens, no crash.

#include <cmath>
#include <cstdint>
#include <set>

#include "core/json.h"
#include "fuzz_check.h"
#include "usage/usage_by_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const Json v = jsonParseOrDiscarded(first, first + size);
  if (v.is_discarded()) return 0;
  const Json& rows = v.is_object() && v.contains("rows") ? v["rows"] : v;
  const QList<usage::ModelUsage> models = usage::usageByModel(rows);
  std::set<QString> ids;
  qsizetype maps = 0;
  if (rows.is_array())
    for (const Json& r : rows) maps += r.is_object();
  FUZZ_CHECK(models.size() <= maps);
  for (qsizetype i = 0; i < models.size(); ++i) {
    const usage::ModelUsage& m = models[i];
    FUZZ_CHECK(ids.insert(m.model).second);
    FUZZ_CHECK(m.freshInput >= 0 && !std::isnan(m.fresh));
    if (i > 0) FUZZ_CHECK(!(models[i - 1].fresh < m.fresh));
    FUZZ_CHECK(!m.kind || !m.kind->isEmpty());
    (void)usage::isMediaOnly(m);
  }
  return 0;
}
