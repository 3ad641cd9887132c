// The wizard record and the grants argument: any bytes decode or are
// refused, never crash; a decoded record encodes and decodes to itself, and
// a parsed list holds only this platform's names, once each, in catalogue order.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "internal/grants/grants.h"
#include "internal/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto j = util::ParseJSON(text)) {
    if (const auto w = grants::WizardState::FromJson(*j)) {
      FUZZ_CHECK(w->Names.size() <= grants::kMaxNames);
      FUZZ_CHECK(w->Results.size() <= grants::kMaxNames);
      const auto again = grants::WizardState::FromJson(w->ToJson());
      FUZZ_CHECK(again && again->ToJson() == w->ToJson());
    }
  }
  for (const std::string_view platform : {"linux", "windows", "macos"}) {
    const auto [known, skipped] = grants::Parse(text, platform);
    int last = -1;
    for (const std::string& n : known) {
      FUZZ_CHECK(grants::Applies(n, platform));
      FUZZ_CHECK(grants::Index(n) > last);
      last = grants::Index(n);
    }
    for (const std::string& n : skipped) FUZZ_CHECK(!n.empty() && !grants::Applies(n, platform));
  }
  return 0;
}
