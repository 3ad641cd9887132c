// The media catalogue of any JSON: the modes and models it keeps, their
// bounds, and the model choices read from them.

#include <cstdint>

#include "core/json.h"
#include "fuzz_check.h"
#include "media/media_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;
  const auto catalog = MediaCatalog::parse(v);
  if (!catalog) {
    FUZZ_CHECK(!v.is_object() || !v.contains("modes") || !v["modes"].is_array());
    return 0;
  }
  FUZZ_CHECK(catalog->modes.size() <= 200);
  size_t perKind = 0;
  for (const char* kind : {"image", "video", "audio"}) perKind += catalog->tasks(QString::fromLatin1(kind)).size();
  FUZZ_CHECK(perKind <= catalog->modes.size());
  for (const MediaMode& m : catalog->modes) {
    FUZZ_CHECK(!m.id.isEmpty() && m.id.size() <= 200 && m.title.size() <= 300);
    FUZZ_CHECK(catalog->mode(m.id).has_value());
    FUZZ_CHECK(m.models.size() <= 100);
    for (const MediaModel& model : m.models) {
      FUZZ_CHECK(!model.id.isEmpty() && model.tags.size() <= 16);
      FUZZ_CHECK(!model.estimate || *model.estimate >= 0);
      (void)model.isFree();
      (void)model.isIncluded();
      (void)gatewayName(model.gateway);
    }
    if (auto best = m.bestConcrete()) FUZZ_CHECK(best->ready && m.modelOf(best->id));
    if (auto fallback = m.byDefault()) FUZZ_CHECK(m.modelOf(fallback->id).has_value());
    FUZZ_CHECK(m.ready() || !m.bestConcrete());
  }
  return 0;
}
