// The media records of any JSON: the catalogue, a job, a quote and a file
// read leniently, the lists that fail their read, the getters on what was
// read, and the media address of every url.

#include <cstdint>

#include "api/media_api.h"
#include "api/media_records.h"
#include "core/errors.h"
#include "core/json.h"
#include "fuzz_check.h"

namespace {

template <class Read>
void guarded(Read read) {
  try {
    read();
  } catch (const FormatError&) {
    // A list that is no list, or a time out of range: a clear error.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data),
                                      reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;
  guarded([&] {
    const MediaCatalog catalog = MediaCatalog::fromJson(v);
    FUZZ_CHECK(catalog.modes.size() <= 300);
    size_t perKind = 0;
    for (const char* kind : {"image", "video", "audio"}) perKind += catalog.tasks(QString::fromLatin1(kind)).size();
    FUZZ_CHECK(perKind <= catalog.modes.size());
    (void)catalog.settings.toJson();
    for (const MediaMode& m : catalog.modes) {
      FUZZ_CHECK(m.models.size() <= 200);
      if (auto best = m.bestConcrete()) FUZZ_CHECK(best->ready && m.modelOf(best->id));
      FUZZ_CHECK(m.ready() || !m.bestConcrete());
      for (const MediaModel& model : m.models) {
        const int variants = model.maxVariants();
        FUZZ_CHECK(variants >= 1 && variants <= 10);
        (void)model.isFree();
        (void)gatewayName(model.gateway);
        guarded([&] {
          for (int d : model.durations()) FUZZ_CHECK(d > 0);
          (void)model.resolutions();
          (void)model.voices();
        });
      }
    }
  });
  guarded([&] {
    const MediaJob job = MediaJob::fromJson(v);
    FUZZ_CHECK(job.progress >= 0 && job.progress <= 100);
    FUZZ_CHECK(job.files.size() <= 200);
    (void)job.toJson();
    for (const MediaFile& f : job.files) {
      if (f.bars)
        for (int b : *f.bars) FUZZ_CHECK(b >= 0 && b <= 31);
      if (const auto path = mediaPath(f.effectivePreviewUrl())) {
        FUZZ_CHECK(path->startsWith(u'/') && !path->startsWith(QLatin1String("//")));
        FUZZ_CHECK(!path->contains(u'\\'));
      }
    }
  });
  guarded([&] {
    const MediaQuote quote = MediaQuote::fromJson(v);
    (void)quote.priceLabel();
    (void)quote.sameOffer(quote);
    (void)quote.fresh(0);
  });
  (void)MediaSettings::fromJson(v).toJson();
  return 0;
}
