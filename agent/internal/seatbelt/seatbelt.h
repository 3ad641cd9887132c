#pragma once

// The sandbox hint of command runs.

#include <string_view>

namespace seatbelt {

// True when either output says "Operation not permitted".
inline bool Hit(std::string_view out, std::string_view err) {
  constexpr std::string_view kDenied = "Operation not permitted";
  return out.find(kDenied) != std::string_view::npos || err.find(kDenied) != std::string_view::npos;
}

}  // namespace seatbelt
