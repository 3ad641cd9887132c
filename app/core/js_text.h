#pragma once

// Text rules stated in JavaScript's terms.

#include <QString>
#include <QStringView>

// White space as JavaScript's trim sees it: Unicode white space and U+FEFF, not U+0085.
inline bool jsBlank(QChar c) { return (c.isSpace() && c != QChar(0x85)) || c == QChar(0xFEFF); }

inline QStringView jsTrimmed(QStringView text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && jsBlank(text[from])) ++from;
  while (to > from && jsBlank(text[to - 1])) --to;
  return text.sliced(from, to - from);
}

// Trimmed as JavaScript trims.
inline QString jsTrim(const QString& text) {
  const QStringView trimmed = jsTrimmed(text);
  return trimmed.size() == text.size() ? text : trimmed.toString();
}

// JavaScript's \s as a class body of literal characters, and the same
// without line ends.
inline QString jsBlankClass() {
  return QStringLiteral("\t\u000b\f \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff");
}
inline QString jsSpaceClass() { return jsBlankClass() + QStringLiteral("\n\r\u2028\u2029"); }

// The same text with U+FFFD for each lone surrogate, as PCRE2 takes only
// valid UTF-16; the length and the places of all else stay.
inline QString withoutLoneSurrogates(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      if (out.isNull()) out = QString(text.constData(), text.size());
      out[i] = QChar(QChar::ReplacementCharacter);
    }
  }
  return out.isNull() ? text : out;
}
