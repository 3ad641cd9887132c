#include "reply/rich_hash.h"

quint32 fnv1a32(QByteArrayView bytes) {
  quint32 h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<quint8>(c);
    h *= 16777619u;
  }
  return h;
}

QString fnv1a32Hex(const QString& text) {
  return QStringLiteral("%1").arg(fnv1a32(text.toUtf8()), 8, 16, QLatin1Char('0'));
}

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
