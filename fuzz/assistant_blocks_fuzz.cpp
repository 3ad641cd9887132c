// What the assistant page's routes, tool-source and model blocks read of
// server answers: route records with numbers as texts, huge or negative
// counts and odd parameter lists; chat-tools answers of any shape; service
// chains and recommendations of any shape. Input: a JSON value whose
// "route", "answer" and "info" feed the readers and "now" (milliseconds)
// sets the moment.

#include <algorithm>
#include <cstdint>

#include "api/assistant_info.h"
#include "assistant_settings/assistant_readers.h"
#include "core/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded() || !v.is_object()) return 0;
  using namespace assistant_settings;
  const qint64 ms = std::clamp<qint64>(jsonWhole(v, "now").value_or(0), 0, qint64(253402300799000));
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms);
  if (const Json* route = jsonFind(v, "route")) {
    const QStringList lines = routeBelow(*route, now);
    FUZZ_CHECK(lines.size() >= 2 && lines.size() <= 4);
    const qint64 steps = routeInt(jsonFind(*route, "steps") ? *jsonFind(*route, "steps") : Json());
    FUZZ_CHECK(routeCount(steps).startsWith(QString::number(steps) + QLatin1Char(' ')));
  }
  if (const Json* answer = jsonFind(v, "answer"))
    for (const Json& s : toolServers(*answer)) FUZZ_CHECK(s.is_object());
  if (const Json* raw = jsonFind(v, "info"))
    if (const auto info = AssistantInfo::parse(*raw)) {
      for (const auto& [role, chain] : info->serviceChains)
        for (const auto& m : info->chainOf(role)) FUZZ_CHECK(!m.id.isEmpty());
      const auto again = AssistantInfo::parse(info->toJson());
      FUZZ_CHECK(again && again->serviceChains.size() == info->serviceChains.size());
    }
  return 0;
}
