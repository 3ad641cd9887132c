#pragma once

// Text rules stated in JavaScript's terms.

#include <QString>

// Trimmed as JavaScript trims: Unicode white space and U+FEFF, not U+0085.
inline QString jsTrim(const QString& text) {
  auto blank = [](QChar c) { return (c.isSpace() && c != QChar(0x85)) || c == QChar(0xFEFF); };
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.mid(from, to - from);
}
