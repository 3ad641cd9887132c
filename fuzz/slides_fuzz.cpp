// Slide deck bodies: the strict reader's limits and the link rule of every
// picture and file it keeps.

#include <cstdint>

#include "fuzz_check.h"
#include "reply_cards/slides.h"

using namespace reply_cards;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto d = SlidesBlock::parse(text);
  if (!d) return 0;
  FUZZ_CHECK(!d->slides.empty() && int(d->slides.size()) <= SlidesBlock::kMaxSlides);
  FUZZ_CHECK(!d->title || (!d->title->isEmpty() && d->title->size() <= SlidesBlock::kMaxTitle));
  FUZZ_CHECK(!d->file || slideLink(Json(d->file->toStdString()), SlideRef::deck));
  for (const SlideItem& s : d->slides) {
    FUZZ_CHECK(!s.title.isEmpty() && s.title.size() <= SlidesBlock::kMaxTitle);
    FUZZ_CHECK(s.bullets.size() <= SlidesBlock::kMaxBullets);
    for (const QString& b : s.bullets) FUZZ_CHECK(!b.isEmpty() && b.size() <= SlidesBlock::kMaxBullet);
    FUZZ_CHECK(!s.notes || (!s.notes->isEmpty() && s.notes->size() <= SlidesBlock::kMaxNotes));
    if (s.image) {
      FUZZ_CHECK(slideLink(Json(s.image->toStdString()), SlideRef::picture));
      FUZZ_CHECK(!s.image->contains(QLatin1String("..")));
    }
  }
  return 0;
}
