#include "core/json.h"

qsizetype jsonTooDeepAt(const char* first, const char* last, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (const char* p = first; p < last; ++p) {
    const char c = *p;
    if (inString) {
      if (c == '\\') {
        if (last - p > 1) ++p;
      } else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return p - first;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return -1;
}

Json jsonParse(const char* first, const char* last) {
  if (const qsizetype at = jsonTooDeepAt(first, last); at >= 0)
    throw Json::parse_error::create(101, std::size_t(at) + 1, "nesting too deep", nullptr);
  return Json::parse(first, last);
}

Json jsonParseOrDiscarded(const char* first, const char* last) {
  if (jsonTooDeepAt(first, last) >= 0) return Json(Json::value_t::discarded);
  // Without exceptions a number out of range ("1e999") leaves a garbage value
  // in place instead of refusing the text.
  try {
    return Json::parse(first, last);
  } catch (const Json::exception&) {
    return Json(Json::value_t::discarded);
  }
}
