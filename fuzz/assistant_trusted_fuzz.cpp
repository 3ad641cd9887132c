// What the trusted-contacts and webhooks blocks read out of server records:
// odd types for every key, ids of any kind, times that are not times, and
// answers that carry a secret. Input: a JSON value whose "contact",
// "request", "hook" and "answer" feed the readers and whose "now"
// (milliseconds) sets the moment.

#include <algorithm>
#include <cstdint>

#include "assistant_settings/assistant_trusted_texts.h"
#include "core/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded() || !v.is_object()) return 0;
  using namespace assistant_settings;
  const qint64 ms = std::clamp<qint64>(jsonWhole(v, "now").value_or(0), 0, qint64(253402300799000));
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms);
  const Json none;
  const Json* contact = jsonFind(v, "contact");
  const Json* request = jsonFind(v, "request");
  const Json* hook = jsonFind(v, "hook");
  const Json* answer = jsonFind(v, "answer");
  FUZZ_CHECK(!contactState(contact ? *contact : none, now).isEmpty());
  FUZZ_CHECK(contactRequestWhat(request ? *request : none).contains(QStringLiteral(": ")));
  FUZZ_CHECK(hookSubtitle(hook ? *hook : none, now).contains(QStringLiteral(" · ")));
  const Json merged = hookMerged(hook ? *hook : none, answer ? *answer : none);
  FUZZ_CHECK(merged.is_object() && !merged.contains("secret"));
  return 0;
}
