// Link messages as the agent reads them: the decoder with its depth limit,
// then the request readers over every field, the log line, the pool, and
// the encoding of an answer that echoes the request.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "internal/agent/protocol.h"
#include "internal/agent/readers.h"
#include "internal/util/json.h"

namespace {

using util::Json;

void values(const Json& obj) {
  for (const auto& [key, value] : obj.items()) {
    const Json* v = agent::Field(obj, key);
    FUZZ_CHECK(v != nullptr);
    (void)agent::text(v);
    (void)agent::Truthy(v);
    const double n = agent::Number(v, 7, -1e6, 1e6);
    FUZZ_CHECK(n >= -1e6 && n <= 1e6);
    FUZZ_CHECK(agent::Number(v, NAN, 0, 1) >= 0 || std::isnan(agent::Number(v, NAN, 0, 1)));
    (void)agent::int64Field(obj, key);
  }
  (void)agent::text(&obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(util::JSONDepth(message) >= 0);
  auto parsed = util::ParseJSON(message);
  if (!parsed) return 0;
  const Json& msg = *parsed;
  (void)util::CompactJSON(msg);
  (void)util::IndentedJSON(msg);
  (void)agent::text(&msg);
  if (!msg.is_object()) return 0;

  values(msg);
  const std::string op = agent::OpOf(msg);
  const std::string pool = agent::PoolOf(msg);
  FUZZ_CHECK(pool == "quick" || pool == "long");
  (void)agent::Describe(msg);
  (void)agent::Cut(op, 12);
  if (const Json* args = agent::Field(msg, "args"); args && args->is_object()) values(*args);

  Json answer = Json::object();
  answer["id"] = agent::text(agent::Field(msg, "id"));
  answer["ok"] = true;
  answer["result"] = msg;
  // Reals too large for a double were read as infinities, which cannot be sent.
  if (auto out = agent::marshal(answer)) {
    auto back = util::ParseJSON(*out);
    FUZZ_CHECK(bool(back) && *back == answer);
  }
  return 0;
}
