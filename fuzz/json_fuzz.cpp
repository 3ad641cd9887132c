// The JSON reader of all outside input: for any bytes, jsonParse and
// jsonParseOrDiscarded give exactly what nlohmann's parser gives (the same
// value, number kinds included, or a refusal).

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "core/json.h"
#include "core/json_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const char* last = first + size;
  std::string want = "refused";
  if (jsonTooDeepAt(first, last) < 0) {
    try {
      want = jsonWithKinds(Json::parse(first, last));
    } catch (const Json::exception&) {
    }
  }
  std::string got = "refused";
  try {
    got = jsonWithKinds(jsonParse(first, last));
  } catch (const JsonFormatError&) {
  }
  FUZZ_CHECK(got == want);
  const Json lenient = jsonParseOrDiscarded(first, last);
  FUZZ_CHECK((lenient.is_discarded() ? std::string("refused") : jsonWithKinds(lenient)) == want);
  return 0;
}
