// Answers of the tools endpoints on any bytes: a skill upload's answer and
// the list reader.

#include <cstdint>

#include "api/tools_api.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const Json answer = ToolsApi::_fileAnswer(bytes);
    FUZZ_CHECK(answer.is_object());
  } catch (const FormatError&) {
  }
  const Json parsed = jsonParseOrDiscarded(bytes);
  if (parsed.is_discarded()) return 0;
  try {
    const Json list = ToolsApi::_maps(parsed, "fuzz");
    FUZZ_CHECK(list.is_array() && list.size() <= ToolsApi::kMaxToolEntries);
    for (const Json& item : list) FUZZ_CHECK(item.is_object());
  } catch (const ToolsTypeError&) {
    FUZZ_CHECK(!parsed.is_array() && !parsed.is_null());
  }
  return 0;
}
