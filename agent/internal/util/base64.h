#pragma once

// Base64 in Go's four encodings: standard or URL-safe alphabet, with or
// without "=" padding. Decoding skips line ends, as Go's decoder does.

#include <optional>
#include <string>
#include <string_view>

namespace util {

enum class B64 { kStd, kRawStd, kURL, kRawURL };

std::string Base64Encode(std::string_view bytes, B64 enc);
// The bytes, or nothing when the text is not in that encoding.
std::optional<std::string> Base64Decode(std::string_view text, B64 enc);

}  // namespace util
