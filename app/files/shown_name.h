#pragma once

// A file name as notices and titles show it: names come from other members
// and the AI, so control and direction-override characters are dropped and
// a very long name is cut in the middle.

#include <QString>

#include "core/text_cut.h"

namespace files {

inline bool isHiddenFormatChar(char16_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x200e && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x061c;
}

inline QString shownName(const QString& name, qsizetype max = 120) {
  QString out;
  out.reserve(std::min(name.size(), max + 1));
  for (const QChar ch : name)
    if (!isHiddenFormatChar(ch.unicode())) out.append(ch);
  if (out.size() > max) {
    const qsizetype head = max / 2, tail = max - head - 1;
    out = cutPrefix(out, head) + QChar(0x2026) + cutSuffix(out, tail);
  }
  return out;
}

}  // namespace files
