// The billing answer's parse over any JSON value: it reads the answer or
// fails with BillingTypeError, never otherwise; cards keep their count and
// stay maps. A typed amount gives hundredths in range or none.

#include <cstdint>
#include <cstdlib>

#include "api/billing_api.h"
#include "core/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const std::optional<qint64> minor = amountMinor(QString::fromUtf8(first, qsizetype(size)));
  FUZZ_CHECK(!minor || (*minor >= 0 && *minor <= 100'000'000'000LL));
  const Json v = jsonParseOrDiscarded(first, first + size);
  if (v.is_discarded()) return 0;
  try {
    const BillingView view = parseBilling(v);
    qsizetype maps = 0;
    if (const Json* cards = jsonFind(v, "cards"); cards && cards->is_array())
      for (const Json& c : *cards) maps += c.is_object();
    FUZZ_CHECK(view.cards.size() == maps);
    for (const Json& c : view.cards) FUZZ_CHECK(c.is_object());
    FUZZ_CHECK(view.retryAfter == 0 || jsonIsMap(v, "exact"));
  } catch (const BillingTypeError&) {
  }
  return 0;
}
