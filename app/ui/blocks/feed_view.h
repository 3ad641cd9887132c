#pragma once

// The chat feed: one scroll area that paints the entries of a FeedList as rows
// made of blocks, reversed (offset 0 is the newest end at the bottom; a larger
// offset shows older rows higher up).
//
// Rows are made by the screen (`RowSource::make`) only when they come within
// the laid-out extent (750 px beyond the viewport on each side, 1200 px with
// search hits); the others count with an estimate. A row's height for the
// width is kept until its block is marked dirty. Every row takes its height
// plus `kRowGap` (6 px above and below). After `setList` the next pass makes
// the rows in the extent again with their old blocks (`make(entry, old)`);
// rows that left it are dropped (`place(nullopt)`, then `detached`) and keep
// only their measured height.
//
// Height changes are reported after layout: a row made with an initial height
// reports (height − initial) on its first layout, and every later change of a
// laid-out row reports (delta, height). Estimates that turn into measured
// heights below the viewport, and unmade rows that come or go there, shift the
// offset so that what is in view stays put (beyond 48 px from the newest end);
// reported growth goes to the screen, whose anchor decides (`adjustOffset`).
//
// Frames: a layout pass runs at the start of every paint and in `layoutNow()`;
// steps queued with `afterFrame` run once after the next pass (a zero timer
// runs one when no paint comes, so they run while the view is hidden too).
// Callbacks of a pass (attach, size, growth, detach) run after its rows are
// walked, in row order, before `adjustOffset` is asked.
//
// Animation: `animateTo` is stepped by the layout passes from a clock (a
// monotonic one unless `setAnimationClock` gives another); a 16 ms timer asks
// for frames while it runs. Tests set the clock, move it and call layoutNow().

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QEasingCurve>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/blocks/feed_list.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/feed_geometry.h"
#include "ui/blocks/feed_selection.h"

namespace feed {

inline constexpr qreal kRowGap = 12;  // 6 px above and 6 below every row

struct RowSource {
  // The row of an entry for this build. `old` is the row the key showed last
  // (null when none); returning it keeps its layout.
  std::function<BlockPtr(const FeedEntry& entry, const BlockPtr& old)> make;
  // The height a row is counted with before it is laid out (without the gap).
  std::function<qreal(const FeedEntry& entry, qreal width)> estimate;
  // The height a newly made row is assumed to have had (−12 for a row that has
  // just appeared); none: the first layout reports nothing.
  std::function<std::optional<qreal>(const FeedEntry& entry)> initialHeight;
  // After layout: a laid-out row's height changed by delta to height.
  std::function<void(const FeedEntry& entry, qreal delta, qreal height)> onGrow;
  // After every layout of a row: its height.
  std::function<void(const FeedEntry& entry, qreal height)> onSize;
  // A row was laid out for the first time since it was made (attach), or
  // dropped (it left the extent or the list; detach).
  std::function<void(const FeedEntry& entry)> attached;
  std::function<void(const QString& key)> detached;
};

class FeedView : public QAbstractScrollArea, public ChatFeedView, public FeedGeometry {
  Q_OBJECT

 public:
  explicit FeedView(QWidget* parent = nullptr);
  ~FeedView() override;

  void setSource(RowSource source);

  // ChatFeedView
  QWidget* widget() override { return this; }
  void setList(std::shared_ptr<const FeedList> list, Frame frame) override;
  qreal offset() const override { return _offset; }
  void jumpTo(qreal offset) override;  // stops an animation; clamped to the range
  void scrolled(std::function<void(qreal offset)> callback) override;

  const Frame& frame() const { return _frame; }
  std::shared_ptr<const FeedList> list() const { return _list; }

  // Scroll range: 0 .. maxOffset (total content height − viewport height).
  qreal maxOffset() const override;
  qreal viewportHeight() const override;
  // The column the rows are laid out in (viewport coordinates).
  QRectF columnRect() const;

  // A new layout pass now (what a frame does before it paints); then the
  // post-frame steps queued by it or before it.
  void layoutNow();
  // Runs `step` after the next layout pass (a frame); requests one.
  void afterFrame(std::function<void()> step) override;
  void requestFrame() override;

  // Asked after each layout pass whose total height changed: the offset to use
  // (old and new offsets, range). Default: the new offset.
  std::function<qreal(qreal oldOffset, qreal newOffset, qreal minOffset, qreal maxOffset)>
      adjustOffset;

  // A wheel or trackpad scroll at the oldest end (within 0.5 px) or passing
  // it: `delta` is the part beyond that end (positive), or a scroll back
  // towards the content while at it (negative). True: the hook took that
  // part and the view does not scroll by it. The scroll's end comes as
  // scrollEnded.
  std::function<bool(qreal delta)> onOverscrollOldest;

  // Home (with or without Ctrl): the oldest end; none: the oldest laid-out end.
  std::function<void()> toOldest;

  // Geometry of laid-out rows (null/none for rows not laid out).
  // Distance from the newest end to the row's upper edge (its far edge): the
  // block's upper edge, 6 px inside the row's gap.
  std::optional<qreal> farEdge(const QString& key) const override;
  // The block's rectangle in list coordinates: 0 is the top of the whole list,
  // growing downwards (a kept place's "top"); x as in the viewport.
  std::optional<QRectF> rowRect(const QString& key) const override;
  qreal listHeight() const override;
  bool hasPosition() const override;
  // The same in viewport coordinates.
  std::optional<QRectF> rowOnScreen(const QString& key) const;
  bool laidOut(const QString& key) const;
  // The place an entry is counted at (block rectangle, list coordinates),
  // laid out or not; none when the key is not in the list.
  std::optional<QRectF> countedRect(const QString& key) const;
  Block* rowBlock(const QString& key) const;
  // The chat's search text, lower case, that rows mark as they paint (empty: none).
  void setNeedle(const QString& needle);
  const QString& needle() const { return _needle; }
  // Keys of rows laid out now, oldest first (feed order).
  QStringList laidOutKeys() const override;
  // Keys of rows at least partly in view, oldest first.
  QStringList visibleKeys() const;
  // The texts of the rows in feed order (oldest first), for the selection.
  QStringList rowTexts(int first, int last) const;

  // Animated scroll to an offset (ease out); `done` runs when it ends or is
  // interrupted (by another scroll or a jump).
  void animateTo(qreal offset, std::chrono::milliseconds duration,
                 std::function<void()> done = {}) override;
  bool animating() const;
  // The same along `curve` instead of the ease out.
  void animateTo(qreal offset, std::chrono::milliseconds duration, const QEasingCurve& curve,
                 std::function<void()> done = {});
  // The animation's clock in milliseconds (any monotonic origin); none: the
  // steady clock.
  void setAnimationClock(std::function<qint64()> nowMs);

  // ---- Where a block of a row is ----
  // While a row paints (on screen or aside): the feed and the row's key; null
  // otherwise. A block that must be found later notes it with PaintEnv::origin.
  struct PaintingRow {
    FeedView* view = nullptr;
    QString key;
  };
  static const PaintingRow* paintingRow();
  // Paints the laid-out row `key` into nothing, selected whole so that layered
  // parts paint their blocks too, so that those blocks note where they sit now
  // (a row off screen, or a part of it, may never have been painted); the
  // feed's selection is put back. False when the row is not laid out.
  bool paintRowAside(const QString& key);
  // The offset that shows the part [top, top + height) of the laid-out row
  // `key` (block coordinates) at `alignment`: 0 puts its top at the viewport's
  // top edge, 1 its bottom at the bottom edge; in range. None when the row is
  // not laid out.
  std::optional<qreal> offsetShowing(const QString& key, qreal top, qreal height, qreal alignment) const;
  // The feed views that exist, oldest first.
  static const QList<FeedView*>& views();

  // Ends a user scroll now: emits scrollEnded when one is in progress (the
  // 150 ms rest timer does the same).
  void finishScroll();
  bool scrolling() const;

  // The hit target at a viewport point (tests, tooltips); its rect in viewport
  // coordinates.
  std::optional<Hit> hitAt(QPointF viewportPoint) const;
  const QString& hoverKey() const;

  // ---- The text selection: one across all rows ----
  // A left drag from a character of one row to one of another selects (held
  // beyond the top or bottom edge it scrolls); a double click selects a word;
  // a press that moves less than the drag distance stays a click; Ctrl+C
  // copies. The text: the rows' texts in feed order, a blank line between.
  QString selectedText() const;
  bool hasSelection() const;
  void clearSelection();
  void setSelection(const TextPoint& anchor, const TextPoint& focus);
  const FeedSelection& selection() const;
  // The text position nearest to a viewport point; none without rows.
  std::optional<TextPoint> textPointAt(QPointF viewportPoint) const;
  // The ends in viewport coordinates; an end whose row is not laid out sits
  // at the corner of the row's counted place.
  std::optional<SelectionEnds> selectionEnds() const;
  // One step of the scroll while a drag is held beyond an edge (a 16 ms timer
  // calls it; tests call it directly).
  void selectionScrollStep();
  bool selectionScrolling() const;
  // The text of a row that is not made, for the copy; none: the row's text
  // from when it was dropped, else nothing.
  void setRowText(std::function<QString(const FeedEntry& entry)> text);
  // After every change of the selection.
  std::function<void()> selectionChanged;
  // The left button went down on the feed (true) and came up (false).
  std::function<void(bool held)> primaryHeld;
  // Asked at a right press: does it land on the selection? Then the press is
  // the selection's: its context menu event is taken and the release calls
  // selectionMenu; otherwise the rows' own context actions run.
  std::function<bool(QPointF viewportPoint)> onSelectionAt;
  std::function<void(QPoint global)> selectionMenu;
  // Ctrl+C with a selection; none: the text goes to the clipboard.
  std::function<void(const QString& text)> copySelection;

  // ---- Assistive technology ----
  // Parts of the rows on screen may give nodes of their own (PaintEnv::
  // noteAccessible), named "<row key>/<node key>" (a repeated key gets "#2",
  // "#3"); all of them in feed order, hosted widgets left out.
  // Known once the row has been painted.
  QStringList accessibleKeys() const;
  const AccessibleNode* accessibleNode(const QString& key) const;
  // The node's rectangle on screen; none when it is not known.
  std::optional<QRect> accessibleRect(const QString& key) const;
  // The node's interface (made on first use, kept while the view lives); a
  // hosted widget's node answers with the widget's own.
  QAccessibleInterface* accessibleInterface(const QString& key) const;
  // The tree over the nodes: a message holds what its parts noted, a card
  // its parts (AccessibleNode::span), in reading order; "" asks for the top
  // level, the messages. Hosted widgets' nodes are children too.
  QStringList accessibleChildren(const QString& key) const;
  // The node holding `key`; "": the viewport.
  QString accessibleParent(const QString& key) const;
  // A message's whole text; any other node's name.
  QString accessibleText(const QString& key) const;
  // Where a node's name stands in its message's text, as [from, to): the
  // nodes are looked for in reading order; none when it is not found.
  std::optional<std::pair<int, int>> accessibleTextRange(const QString& key) const;
  // The reading caret in a node's text (a message's, or a part's within its
  // message): Left and Right move it on a focused message, a reader sets it.
  int accessibleCaret(const QString& key) const;
  void setAccessibleCaret(const QString& key, int offset);
  // A character of a node's text on screen; empty when it is not painted.
  QRect accessibleCharacterRect(const QString& key, int offset) const;
  // The character of a node's text at a point on screen; -1: none.
  int accessibleOffsetAt(const QString& key, QPoint global) const;
  // The painted line holding a character of a node's text, as [from, to).
  std::optional<std::pair<int, int>> accessibleLineAt(const QString& key, int offset) const;
  // The widget is hosted by a node and read as that node's child.
  bool readsInside(const QObject* widget) const;

  // ---- Keyboard ----
  // Tab enters the feed at the message in view (the one it left when it is
  // still in view); Up and Down move between messages; Tab and Shift+Tab walk
  // the focused message's stops (its focusable accessible nodes: painted
  // controls and hosted widgets) in reading order and then leave the feed;
  // Enter and Space press a painted stop; Esc goes back to the message.
  const QString& focusedRow() const;
  // The focused stop of the focused row; -1: the message itself.
  int focusedStop() const;
  // The accessible key of what has the focus ("<row>/message" for the message).
  QString focusedNodeKey() const;
  // The keyboard focus lies in the feed or in a widget it hosts.
  bool focusWithin() const;
  // Gives the focus to a message (a row of the list) and shows it.
  void focusRow(const QString& key);
  // Gives the focus to a stop ("<row>/<node>", as accessibleKeys names it) and
  // shows it; false when no laid-out row has that stop.
  bool focusNode(const QString& key);

  // Counters for benchmarks and tests.
  int rowsMade() const { return _rowsMade; }
  int layoutsRun() const { return _layouts; }

 Q_SIGNALS:
  void offsetChanged(qreal offset);
  void scrollEnded();  // a user scroll (wheel, bar, keys) came to rest

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
  std::shared_ptr<const FeedList> _list;
  Frame _frame;
  qreal _offset = 0;
  QString _needle;
  int _rowsMade = 0, _layouts = 0;
  std::function<void(qreal)> _onScroll;
  friend struct Impl;
};

}  // namespace feed
