#pragma once

// A JSON value as text that tells each number's kind (1 as u1, -1 as i-1,
// 1.0 as f1.0), for checks that two parses gave the very same value.

#include <string>

#include "core/json.h"

inline std::string jsonWithKinds(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      std::string s = "{";
      for (const auto& [k, v] : j.items()) s += Json(k).dump() + ":" + jsonWithKinds(v) + ",";
      return s + "}";
    }
    case Json::value_t::array: {
      std::string s = "[";
      for (const Json& v : j) s += jsonWithKinds(v) + ",";
      return s + "]";
    }
    case Json::value_t::number_integer: return "i" + j.dump();
    case Json::value_t::number_unsigned: return "u" + j.dump();
    case Json::value_t::number_float: return "f" + j.dump();
    default: return j.dump();
  }
}
