#pragma once

// Reading a fuzzer's JSON input.

#include <vector>

#include "core/json.h"

// The elements of the list under key; none when it is missing or not a list.
inline std::vector<Json> listOf(const Json& v, const char* key) {
  std::vector<Json> out;
  const Json* list = jsonFind(v, key);
  if (list && list->is_array())
    for (const Json& item : *list) out.push_back(item);
  return out;
}
