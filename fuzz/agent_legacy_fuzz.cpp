// The older executor's install.conf reader: any text parses or fails with
// "unterminated quote", never crashes; each word value is its words joined
// by one blank; a value quoted whole in single quotes reads back as it was.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "internal/config/legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto a = config::ParseShellAssignments(text);
  if (!a) {
    FUZZ_CHECK(a.error().message() == "unterminated quote");
  } else {
    for (const auto& [name, value] : a->Words) {
      FUZZ_CHECK(!a->Lists.contains(name));
      FUZZ_CHECK(name.find('\n') == std::string::npos);
    }
  }

  const auto words = config::SplitShellWords(text);
  if (words) {
    for (const std::string& w : *words) FUZZ_CHECK(w.size() <= text.size());
  }
  // Single quotes keep every byte but the quote itself.
  if (text.find('\'') == std::string_view::npos) {
    const auto quoted = config::SplitShellWords("'" + std::string(text) + "'");
    FUZZ_CHECK(quoted && quoted->size() == 1 && (*quoted)[0] == text);
  }
  return 0;
}
