// The link scans on any text: the pieces of a user text and the preview
// links of a reply. Input: UTF-16 code units (pairs of bytes), so lone
// surrogates and NUL come through as they are.

#include <cstdint>

#include "fuzz_check.h"
#include "reply/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString text(qsizetype(size / 2), Qt::Uninitialized);
  for (size_t i = 0; i + 1 < size; i += 2)
    text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));

  const QList<feed::LinkSpanPiece> pieces = feed::splitUserMessageLinks(text);
  FUZZ_CHECK(!pieces.isEmpty());
  QString joined;
  bool anyLink = false;
  for (const auto& p : pieces) {
    joined += p.text;
    if (p.url) {
      anyLink = true;
      FUZZ_CHECK(*p.url == p.text);
      FUZZ_CHECK(!p.text.isEmpty());
      FUZZ_CHECK(feed::trimUrlEnd(p.text) == p.text);
    }
  }
  FUZZ_CHECK(joined == text);
  if (!anyLink) FUZZ_CHECK(pieces.size() == 1);

  const QString trimmed = feed::trimUrlEnd(text);
  FUZZ_CHECK(text.startsWith(trimmed));
  FUZZ_CHECK(feed::trimUrlEnd(trimmed) == trimmed);

  const QStringList links = feed::previewLinks(text);
  FUZZ_CHECK(links.size() <= feed::kPreviewMaxLinks);
  FUZZ_CHECK(feed::previewLinks(text) == links);
  for (const QString& link : links) {
    FUZZ_CHECK(link.size() <= feed::kPreviewMaxLinkLength);
    FUZZ_CHECK(link.startsWith(QStringLiteral("http")));
    FUZZ_CHECK(links.count(link) == 1);
  }
  FUZZ_CHECK(feed::previewLinksCacheSize() <= feed::kPreviewCacheEntries);
  return 0;
}
