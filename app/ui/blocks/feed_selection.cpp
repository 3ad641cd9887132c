#include "ui/blocks/feed_selection.h"

#include <QStringList>
#include <algorithm>

namespace feed {

void FeedSelection::start(const TextPoint& at, const QString& rowText) {
  set(at, rowText, at, rowText);
}

void FeedSelection::extend(const TextPoint& at, const QString& rowText) {
  if (!_anchor) {
    start(at, rowText);
    return;
  }
  _focus = at;
  _focusText = rowText;
}

void FeedSelection::set(const TextPoint& anchor, const QString& anchorText, const TextPoint& focus,
                        const QString& focusText) {
  _anchor = anchor;
  _anchorText = anchorText;
  _focus = focus;
  _focusText = focusText;
}

void FeedSelection::clear() {
  _anchor.reset();
  _focus.reset();
  _anchorText.clear();
  _focusText.clear();
}

std::optional<FeedSelection::Ends> FeedSelection::ordered(
    const std::function<int(const QString&)>& indexOf) const {
  if (!_anchor || !_focus || !indexOf) return std::nullopt;
  const int a = indexOf(_anchor->key), f = indexOf(_focus->key);
  if (a < 0 || f < 0) return std::nullopt;
  if (a == f && _anchor->offset == _focus->offset) return std::nullopt;
  const bool forward = a < f || (a == f && _anchor->offset < _focus->offset);
  Ends e;
  e.firstRow = forward ? a : f;
  e.lastRow = forward ? f : a;
  e.first = forward ? *_anchor : *_focus;
  e.last = forward ? *_focus : *_anchor;
  e.firstText = forward ? _anchorText : _focusText;
  e.lastText = forward ? _focusText : _anchorText;
  return e;
}

std::optional<std::pair<int, int>> FeedSelection::rangeIn(const Ends& ends, int row, int length) {
  if (row < ends.firstRow || row > ends.lastRow || length <= 0) return std::nullopt;
  const int from = row == ends.firstRow ? std::clamp(ends.first.offset, 0, length) : 0;
  const int to = row == ends.lastRow ? std::clamp(ends.last.offset, 0, length) : length;
  if (from >= to) return std::nullopt;
  return std::pair{from, to};
}

QString FeedSelection::extract(const Ends& ends,
                               const std::function<std::optional<QString>(int)>& textOf) {
  QStringList parts;
  for (int row = ends.firstRow; row <= ends.lastRow; ++row) {
    std::optional<QString> text = textOf ? textOf(row) : std::nullopt;
    if (!text && row == ends.firstRow) text = ends.firstText;
    if (!text && row == ends.lastRow) text = ends.lastText;
    if (!text) continue;
    const int n = int(text->size());
    const auto range = rangeIn(ends, row, n);
    if (!range) continue;
    QString part = text->mid(range->first, range->second - range->first);
    if (!part.isEmpty()) parts.push_back(std::move(part));
  }
  return parts.join(QStringLiteral("\n\n"));
}

namespace {

bool wordChar(QChar c) {
  if (c.isLetterOrNumber() || c == u'_') return true;
  if (c.isSurrogate()) return false;
  const auto cat = c.category();
  return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining ||
         cat == QChar::Mark_Enclosing;
}

}  // namespace

std::pair<int, int> wordAt(const QString& text, int offset) {
  const int n = int(text.size());
  if (n == 0) return {0, 0};
  offset = std::clamp(offset, 0, n);
  int at = offset;
  // Just after a word (the pointer on its last letter's right half).
  if (at == n || (!wordChar(text[at]) && at > 0 && wordChar(text[at - 1]))) --at;
  if (at < 0) return {0, 0};
  const QChar c = text[at];
  int from = at, to = at + 1;
  if (wordChar(c)) {
    while (from > 0 && wordChar(text[from - 1])) --from;
    while (to < n && wordChar(text[to])) ++to;
  } else if (c.isSpace()) {
    while (from > 0 && text[from - 1].isSpace()) --from;
    while (to < n && text[to].isSpace()) ++to;
  } else if (c.isHighSurrogate() && to < n && text[to].isLowSurrogate()) {
    ++to;
  } else if (c.isLowSurrogate() && from > 0 && text[from - 1].isHighSurrogate()) {
    --from;
  }
  return {from, to};
}

}  // namespace feed
