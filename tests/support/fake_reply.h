#pragma once

// A JSON answer of the fake server.

#include <nlohmann/json.hpp>

#include "fake_server.h"

namespace vtest {

inline Reply jsonReply(int status, const nlohmann::ordered_json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

}  // namespace vtest
