// Gallery bodies on any text: 1 to 20 web pictures with texts in their limits.

#include <QUrl>
#include <cstdint>

#include "fuzz_check.h"
#include "reply_cards/gallery_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto gallery = reply_cards::GalleryBlock::parse(text);
  if (!gallery) return 0;
  FUZZ_CHECK(!gallery->images.empty() && int(gallery->images.size()) <= reply_cards::GalleryBlock::kMaxImages);
  FUZZ_CHECK(!gallery->title || gallery->title->size() <= 120);
  for (const reply_cards::GalleryImage& i : gallery->images) {
    const QUrl url(i.url);
    FUZZ_CHECK(i.url.size() <= 2000 && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty());
    FUZZ_CHECK(!i.caption || i.caption->size() <= 300);
    FUZZ_CHECK(!i.source || i.source->size() <= 120);
  }
  return 0;
}
