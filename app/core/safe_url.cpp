#include "core/safe_url.h"

#include <QUrl>

#include "core/js_text.h"

namespace {

bool unsafe(char16_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, space, DEL, C1 (U+0085 among them)
  switch (c) {
    case 0x00A0: case 0x00AD: case 0x061C: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x2000 && c <= 0x200F)     // wide blanks, zero-width and direction marks
         || (c >= 0x202A && c <= 0x202E)  // embeddings and overrides
         || (c >= 0x2060 && c <= 0x2064)  // word joiner, invisible operators
         || (c >= 0x2066 && c <= 0x2069);  // isolates
}

}  // namespace

bool hasUnsafeUrlChars(const QString& text) {
  for (QChar c : text)
    if (unsafe(c.unicode())) return true;
  return false;
}

bool okUrl(const QString& text) {
  const QString s = jsTrim(text);
  if (s.size() > 600 || !s.startsWith(QStringLiteral("https://")) || hasUnsafeUrlChars(s)) return false;
  const QUrl url(s, QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty();
}
