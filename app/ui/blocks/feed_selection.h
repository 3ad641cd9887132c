#pragma once

// The feed's one text selection, held as text positions: a row key and a
// UTF-16 offset in that row's selectable text (its block's plainText()). It
// outlives the rows' blocks: a row that leaves the screen and is made again
// keeps its part of the selection.
//
//   FeedSelection sel;
//   sel.start({"m:a", 3}, textOfA);
//   sel.extend({"m:c", 5}, textOfC);
//   auto ends = sel.ordered(indexOf);            // feed order: oldest first
//   QString text = FeedSelection::extract(*ends, textOfRow);

#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace feed {

struct TextPoint {
  QString key;  // the row
  int offset = 0;

  friend bool operator==(const TextPoint&, const TextPoint&) = default;
};

class FeedSelection {
 public:
  // The two ends in feed order, with the rows' positions.
  struct Ends {
    int firstRow = -1, lastRow = -1;
    TextPoint first, last;
    // The text each end row had when the end was put there; used while the
    // row is not made.
    QString firstText, lastText;
  };

  bool active() const { return _anchor.has_value(); }
  const std::optional<TextPoint>& anchor() const { return _anchor; }
  const std::optional<TextPoint>& focus() const { return _focus; }

  // A new selection collapsed at `at`; `rowText` is that row's text now.
  void start(const TextPoint& at, const QString& rowText);
  // Moves the focus end.
  void extend(const TextPoint& at, const QString& rowText);
  void set(const TextPoint& anchor, const QString& anchorText, const TextPoint& focus,
           const QString& focusText);
  void clear();

  // The ends in feed order; none without a selection, when it is collapsed,
  // or when a row of it left the list (`indexOf` answers -1).
  std::optional<Ends> ordered(const std::function<int(const QString& key)>& indexOf) const;

  // The part of row `row` (whose text is `length` long) inside the ends:
  // [from, to), none when the row has nothing selected.
  static std::optional<std::pair<int, int>> rangeIn(const Ends& ends, int row, int length);

  // The selected text: the rows' texts in feed order, the first cut from its
  // offset and the last to its offset, rows with no text left out, joined
  // with a blank line. `textOf(row)` gives a row's text; the end rows fall
  // back to their remembered texts when it answers none.
  static QString extract(const Ends& ends,
                         const std::function<std::optional<QString>(int row)>& textOf);

 private:
  std::optional<TextPoint> _anchor, _focus;
  QString _anchorText, _focusText;
};

// Where the selection's ends sit (viewport coordinates): the bottom of each
// end's line, and the heights of those lines.
struct SelectionEnds {
  QPointF start, end;
  qreal startLineHeight = 0, endLineHeight = 0;
};

// The word at a UTF-16 offset of a text (letters, digits, marks and "_"), as
// [from, to); a run of spaces or one other character when the offset is on
// none. An offset just after a word's end picks that word.
std::pair<int, int> wordAt(const QString& text, int offset);

}  // namespace feed
