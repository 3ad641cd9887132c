#pragma once

// JSON for the agent's files: nlohmann::ordered_json keeps key order as
// written. Records are read the way Go's encoding/json reads a struct: keys
// matched without regard to letter case, unknown keys ignored, null leaves a
// field as it was, a value of the wrong type is an error.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/util/result.h"

namespace util {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are a format error: dumping,
// copying and describing a value recurse once per level.
inline constexpr int kMaxJSONDepth = 256;

// Decodes a whole text; the error is the decoder's message. Every reader
// of outside JSON (link messages, settings and state files) goes through it.
Result<Json> ParseJSON(std::string_view text);
// The deepest nesting of arrays and objects in a text, counted up to
// `limit + 1` at most; brackets inside strings do not count.
int JSONDepth(std::string_view text, int limit = kMaxJSONDepth);
// Indented by two blanks per level, one line feed at the end; invalid UTF-8
// in texts becomes U+FFFD.
std::string IndentedJSON(const Json& value);
// One line, no blanks.
std::string CompactJSON(const Json& value);

// Readers of one field of a record named `where` ("File.server"). They
// return an error for a value of another type and keep `out` for null.
Result<void> ReadJSONString(const Json& v, std::string& out, std::string_view where);
Result<void> ReadJSONInt(const Json& v, int64_t& out, std::string_view where);
Result<void> ReadJSONBool(const Json& v, bool& out, std::string_view where);
// An error unless the value is an object or null, for a record of `type`.
Result<void> ExpectJSONObject(const Json& v, std::string_view type);

}  // namespace util
