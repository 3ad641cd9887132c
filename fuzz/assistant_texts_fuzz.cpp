// The assistant settings page's texts over a settings record as the server
// sends it: odd types, clock texts out of range, malformed "paused_until",
// counts as texts, machines without ids. Input: a JSON value whose
// "settings", "state" and "machines" feed the routines, and whose "now"
// (milliseconds) and "text" set the moment and the time stamp read.

#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "api/assistant_info.h"
#include "assistant_settings/assistant_texts.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "fuzz_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded() || !v.is_object()) return 0;
  using namespace assistant_settings;
  const AssistantSettings settings(assistantMapAt(v, "settings"));
  const AssistantState state(assistantMapAt(v, "state"));
  const qint64 ms = std::clamp<qint64>(jsonWhole(v, "now").value_or(0), 0, qint64(253402300799000));
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms);
  const int minutes = minutesToMorning(now, settings);
  FUZZ_CHECK(minutes >= 1 && minutes <= 1440);
  FUZZ_CHECK(!pauseLabel(settings, state, now).isEmpty());
  FUZZ_CHECK(!statusLine(settings, state, now).isEmpty());
  QList<AssistantMachine> machines;
  for (const Json& m : listOf(v, "machines"))
    if (m.is_object()) machines.append({jsonMemberText(m, "id"), jsonMemberText(m, "name"), jsonTrue(m, "online")});
  machineLabel(settings.executorId(), machines);
  const QList<qint64> every = withCurrent({10, 15, 30, 60, 120, 240}, settings.dutyEveryMin());
  FUZZ_CHECK(std::is_sorted(every.begin(), every.end()) && every.contains(settings.dutyEveryMin()));
  everyLabel(settings.dutyEveryMin());
  const QString text = jsonString(v, "text").value_or(QString());
  const QString cut = cutAtCodePoint(text, 200);
  FUZZ_CHECK(cut.size() <= 200 && (cut.isEmpty() || !cut.back().isHighSurrogate() || text.size() <= 200));
  whenText(text, now);
  FUZZ_CHECK(shortSender(text).size() <= 28);
  return 0;
}
