// What the media studio makes of server texts and records it does not
// control: a chat reply cleaned into song lyrics, and the model and more
// menus of a job against a catalogue. Input: a reply text, or a JSON object
// {"job": {...}, "catalog": {...}}.

#include <cstdint>

#include "api/media_records.h"
#include "core/errors.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "media_studio/media_followups.h"
#include "media_studio/song_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString words = songWords(text);
  FUZZ_CHECK(words.size() <= text.size());
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded() || !v.is_object()) return 0;
  try {
    const MediaJob job = MediaJob::fromJson(v.contains("job") ? v["job"] : v);
    std::optional<MediaCatalog> catalog;
    if (const Json* c = jsonFind(v, "catalog")) catalog = MediaCatalog::fromJson(*c);
    const auto mode = media_card::menuMode(job, catalog);
    const auto items = media_card::modelMenuItems(job, mode);
    FUZZ_CHECK(items.size() >= 2 && items.size() <= media_card::kMenuModels + 4);
    FUZZ_CHECK(items.back().value == QStringLiteral("_studio"));
    for (const auto& [label, value] : media_card::moreMenuEntries(job)) FUZZ_CHECK(!label.isEmpty() && !value.isEmpty());
    (void)media_card::repeatKey(job.id, job.model);
  } catch (const FormatError&) {
    // A job or catalogue list of the wrong type: the card counts a failed load.
  }
  return 0;
}
