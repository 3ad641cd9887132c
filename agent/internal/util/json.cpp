#include "internal/util/json.h"

#include "internal/util/format.h"

namespace util {

namespace {

const char* JSONKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

Error TypeError(const Json& v, std::string_view where, std::string_view type) {
  return Errorf("json: cannot unmarshal %s into field %s of type %s", JSONKind(v), where, type);
}

}  // namespace

int JSONDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<Json> ParseJSON(std::string_view text) {
  if (JSONDepth(text) > kMaxJSONDepth)
    return Errorf("json: nested deeper than %d levels", kMaxJSONDepth);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg[0] == '[') {
      const size_t end = msg.find("] ");
      if (end != std::string::npos) msg.erase(0, end + 2);
    }
    return Error("json: " + msg);
  }
}

std::string IndentedJSON(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string CompactJSON(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<void> ReadJSONString(const Json& v, std::string& out, std::string_view where) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeError(v, where, "string");
  out = v.get<std::string>();
  return Ok();
}

Result<void> ReadJSONInt(const Json& v, int64_t& out, std::string_view where) {
  if (v.is_null()) return Ok();
  if (v.is_number_unsigned()) {  // before is_number_integer, which holds for both
    const uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<int64_t>(u);
      return Ok();
    }
  } else if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return Ok();
  }
  return TypeError(v, where, "int");
}

Result<void> ReadJSONBool(const Json& v, bool& out, std::string_view where) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return TypeError(v, where, "bool");
  out = v.get<bool>();
  return Ok();
}

Result<void> ExpectJSONObject(const Json& v, std::string_view type) {
  if (v.is_null() || v.is_object()) return Ok();
  return Errorf("json: cannot unmarshal %s into value of type %s", JSONKind(v), type);
}

}  // namespace util
