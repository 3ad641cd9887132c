// The plain form of any reply text and the file name of any
// Content-Disposition value. Input: the first byte picks the reader; the
// rest is UTF-16 code units (pairs of bytes) for the reply, raw bytes for
// the header, so lone surrogates and NUL come through as they are.

#include <cstdint>

#include "api/rich_api.h"
#include "core/js_text.h"
#include "fuzz_check.h"
#include "reply/plain_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  if (data[0] & 1) {
    const net::HttpHeaders headers{{"content-disposition", QByteArray(reinterpret_cast<const char*>(rest), qsizetype(n))}};
    const QString fallback = QStringLiteral("message.md");
    const QString name = RichApi::_filenameFromDisposition(headers, fallback);
    FUZZ_CHECK(!name.isEmpty());
    if (name != fallback) {
      FUZZ_CHECK(!name.contains(u'/'));
      FUZZ_CHECK(!name.contains(u'\\'));
      FUZZ_CHECK(jsTrim(name) == name);
    }
    return 0;
  }
  QString text(qsizetype(n / 2), Qt::Uninitialized);
  for (size_t i = 0; i + 1 < n; i += 2) text[qsizetype(i / 2)] = QChar(char16_t(rest[i] | (rest[i + 1] << 8)));
  const QString plain = rich::plainReply(text);
  if (!text.contains(QLatin1String("velmora-"))) {
    FUZZ_CHECK(plain == text);
  } else {
    FUZZ_CHECK(plain.size() <= text.size());
    FUZZ_CHECK(plain.isEmpty() || !jsBlank(plain.back()));
  }
  return 0;
}
