#pragma once

// Texts cut to a length counted in UTF-16 units, only where a character
// ends: never between the halves of a surrogate pair nor inside a grapheme
// cluster (an emoji with its modifiers or joined parts, a flag, a letter
// with its combining marks). Every cut of a shown or sent text goes here.

#include <QString>
#include <QTextBoundaryFinder>

// The longest start of `text` of at most `units` units that ends where a
// character ends.
inline QString cutPrefix(const QString& text, qsizetype units) {
  if (units <= 0) return QString();
  if (text.size() <= units) return text;
  // Whether a cluster ends at the cut depends on the text before it and on
  // the character after it: a few units past the cut will do, however long
  // the text.
  const QString window = text.left(units + 8);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
  finder.setPosition(units);
  const qsizetype end = finder.isAtBoundary() ? units : finder.toPreviousBoundary();
  return text.left(std::max<qsizetype>(end, 0));
}

// The longest end of `text` of at most `units` units that begins where a
// character begins. (Flags pair up from the start of the text, so the whole
// text is read.)
inline QString cutSuffix(const QString& text, qsizetype units) {
  if (units <= 0) return QString();
  if (text.size() <= units) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(text.size() - units);
  const qsizetype start = finder.isAtBoundary() ? text.size() - units : finder.toNextBoundary();
  return start < 0 ? QString() : text.mid(start);
}

// `text` when it has at most `limit` units; otherwise its start, cut so
// that "…" fits within the limit, and "…".
inline QString cutWithEllipsis(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  if (limit <= 0) return QString();
  return cutPrefix(text, limit - 1) + QChar(0x2026);
}
