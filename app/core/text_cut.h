#pragma once

// Texts cut to a length counted in UTF-16 units, only where a character
// ends: never between the halves of a surrogate pair nor inside a grapheme
// cluster (an emoji with its modifiers or joined parts, a flag, a letter
// with its combining marks). Every cut of a shown or sent text goes here.

#include <QString>
#include <QTextBoundaryFinder>

namespace text_cut_detail {

// Whether a cut at `at` may stand by the text on its two sides alone. The
// finder is not trusted for this: Qt 6.4 reports a boundary at every unit
// after Devanagari, Bengali, Tamil or Thai text, inside surrogate pairs and
// before marks, skin tones and joiners too.
inline bool mayCutAt(const QString& text, qsizetype at) {
  if (at <= 0 || at >= text.size()) return true;
  const QChar before = text.at(at - 1);
  const QChar here = text.at(at);
  if (before.isHighSurrogate() && here.isLowSurrogate()) return false;
  if (before == u'\r' && here == u'\n') return false;
  if (before.category() == QChar::Other_Control) return true;
  char32_t c = here.unicode();
  if (here.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
    c = QChar::surrogateToUcs4(here, text.at(at + 1));
  const QChar::Category kind = QChar::category(c);
  if (kind == QChar::Mark_NonSpacing || kind == QChar::Mark_SpacingCombining || kind == QChar::Mark_Enclosing)
    return false;
  if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
      (c >= 0xE0020 && c <= 0xE007F))
    return false;
  // A joiner holds the pictograph after it.
  return !(before.unicode() == 0x200D && (c >= 0x10000 || kind == QChar::Symbol_Other));
}

}  // namespace text_cut_detail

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
  qsizetype end = finder.isAtBoundary() ? units : finder.toPreviousBoundary();
  while (end > 0 && !text_cut_detail::mayCutAt(window, end)) {
    finder.setPosition(end);
    end = finder.toPreviousBoundary();
  }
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
  qsizetype start = finder.isAtBoundary() ? text.size() - units : finder.toNextBoundary();
  while (start > 0 && start < text.size() && !text_cut_detail::mayCutAt(text, start)) {
    finder.setPosition(start);
    start = finder.toNextBoundary();
  }
  return start < 0 ? QString() : text.mid(start);
}

// `text` when it has at most `limit` units; otherwise its start, cut so
// that "…" fits within the limit, and "…".
inline QString cutWithEllipsis(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  if (limit <= 0) return QString();
  return cutPrefix(text, limit - 1) + QChar(0x2026);
}
