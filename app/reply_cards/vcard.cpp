#include "reply_cards/vcard.h"

#include <QStringView>

#include "core/js_text.h"

namespace reply_cards {

QString icsFold(const QString& line) {
  QString out;
  out.reserve(line.size() + line.size() / 30 + 2);
  int octets = 0, room = 75;
  for (qsizetype i = 0; i < line.size();) {
    qsizetype len = 1;
    char32_t cp = line.at(i).unicode();
    if (line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(line.at(i), line.at(i + 1));
      len = 2;
    }
    // A lone surrogate is written as itself; UTF-8 encoders make it three octets.
    const int size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (octets + size > room) {
      out += QStringLiteral("\r\n ");
      octets = 0;
      room = 74;
    }
    out += QStringView(line).mid(i, len);
    octets += size;
    i += len;
  }
  out += QStringLiteral("\r\n");
  return out;
}

QString vcardUri(const QString& text) {
  QString out;
  for (const QChar c : jsTrim(text)) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || jsBlank(c) || u == 0x2028 || u == 0x2029) continue;
    out += c;
  }
  return out;
}

}  // namespace reply_cards
