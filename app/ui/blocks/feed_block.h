#pragma once

// The pieces the feed's painted rows are made of. A row is a tree of blocks,
// not widgets: each block lays out for a width (kept until the width changes
// or the block is marked dirty), paints from one painter and hit-tests a
// point. Blocks that need a real widget (an inline editor, a player) make it
// only while their row is on screen (`place`).
//
//   auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 4);
//   col->add(std::make_shared<feed::TextBlock>(text, AppText::body(), t.text));
//   QSizeF size = col->size(width);
//   col->paint(painter, QPointF(x, y), env);

#include <QAccessible>
#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

class QKeyEvent;
class QPainter;

namespace feed {

// What a point over a row reaches.
struct Hit {
  QString key;      // names the target (tests, hover): "tool-copy-<id>", "picture-<id>"
  QString tooltip;  // empty: none
  QRectF rect;      // the target's rectangle in the coordinates the hit test was given
  Qt::CursorShape cursor = Qt::PointingHandCursor;
  // Runs on a press (left button released over the same target); `global` is the
  // pointer's screen position, `anchor` the target's rectangle on screen.
  std::function<void(QPoint global, QRect anchor)> press;
  // Text the hit belongs to (selection); -1: none.
  int textOffset = -1;
  // A secondary click (or a long press) at the pointer's screen position; none: nothing.
  std::function<void(QPoint global)> context;
  // A sideways scroll over the target by `dx` pixels (positive: show what lies to the
  // right); false: the target cannot move that way and the feed takes the wheel.
  std::function<bool(qreal dx)> scrollX;
  // An upright scroll inside the target by `dy` pixels (positive: show what lies
  // above); false: it cannot move that way and the feed takes the wheel.
  std::function<bool(qreal dy)> scrollY;
  // A wheel turned with Ctrl held over the target by `dy` pixels (positive: zoom
  // in); false: it cannot zoom that way. A plain wheel always scrolls past it.
  std::function<bool(qreal dy)> zoom;
  // A drag that starts on the target moves it by the pointer's sideways travel
  // (a scroll bar's thumb) instead of selecting text.
  std::function<void(qreal dx)> dragX;
  // The same both ways (a zoomed picture moved under the pointer).
  std::function<void(QPointF delta)> drag;
  // Either drag above ended: the button was let go (a pager settles on a page).
  std::function<void()> dragEnd;
  // The pointer came onto the target (`view` is the widget it is over, `global` its
  // screen position) and later left it; the feed calls them as the hovered key changes.
  std::function<void(QWidget* view, QPoint global)> enter;
  std::function<void()> exit;
};

// A painted table as read out: its column headers and its rows of cells.
struct AccessibleTable {
  QStringList columns;
  std::vector<QStringList> rows;
};

// What a painted part tells assistive technology: a node of its own (a pill, a
// copyable code, a tool) with a name and a press. A node with a press or a
// hosted widget is also a keyboard stop of its message: Tab walks them in the
// order they were noted, Enter and Space press a painted one, and a hosted
// widget takes the focus itself.
struct AccessibleNode {
  QString key;  // names the node within its row
  QAccessible::Role role = QAccessible::Button;
  QString name, description;
  // A read-only text of its own, read through the text interface (a code
  // listing named by its language); empty: the node reads as its name.
  QString text;
  // How the node stands in its message's text when not as its text or name (a
  // link named with its address stands as its words).
  QString inText;
  QString href;  // a link's address
  QRectF rect;  // in row coordinates once noted
  std::function<void()> press;
  // The press with the pointer's screen position and the target's rectangle on
  // screen (menus open at it); none: `press`.
  std::function<void(QPoint global, QRect anchor)> pressAt;
  // A live widget that takes the keyboard focus at this stop.
  QPointer<QWidget> widget;
  // A slider: its value as read out, and the steps up and down (the arrow
  // keys at the stop and the assistive actions).
  QString value;
  std::function<void()> increase, decrease;
  // Keys at this stop before the feed's own; true: taken. A press on the
  // node's rectangle puts the stop in focus.
  std::function<bool(const QKeyEvent& event)> keys;
  bool focusable() const { return press || pressAt || widget || increase || decrease || keys; }
  // How many of the nodes noted right after this one lie inside it (a card's
  // parts, theirs included): they are its children in the tree.
  int span = 0;
  // A table's cells, read through the table interface.
  std::shared_ptr<const AccessibleTable> table;
};

// What a paint sees besides the painter.
struct PaintEnv {
  const AppTokens* tokens = nullptr;
  qreal dpr = 1;
  // The pointer in the coordinates of the block being painted; none when it is
  // not over the row.
  std::optional<QPointF> mouse;
  QString hoverKey;    // the hit target under the pointer
  QString pressedKey;  // the hit target being pressed
  bool reducedMotion = false;
  // The chat's search text, lower case (empty: none): reply text marks its hits.
  QString needle;
  // The clock of motion that follows time (breathing cards); none: the system's.
  core::Clock* clock = nullptr;
  core::Clock& clockOrSystem() const { return clock ? *clock : core::systemClock(); }
  // Where the block being painted sits in its row (the selection finds the
  // text inside blocks that only wrap one child).
  QPointF origin;
  // The row has the keyboard focus: parts shown only under the pointer show.
  bool focused = false;

  // The same environment for a child painted at `offset` inside its parent.
  PaintEnv shifted(QPointF offset) const {
    PaintEnv e = *this;
    if (e.mouse) e.mouse = *e.mouse - offset;
    e.origin += offset;
    return e;
  }
  bool mouseIn(const QRectF& rect) const { return mouse && rect.contains(*mouse); }

  // Where a feed collects the accessible nodes of the row it paints on screen;
  // none elsewhere (pictures, rows painted aside).
  std::vector<AccessibleNode>* accessible = nullptr;
  // Adds a node at `rect` (the painted block's coordinates).
  void noteAccessible(AccessibleNode node, const QRectF& rect) const {
    if (!accessible) return;
    node.rect = rect.translated(origin);
    accessible->push_back(std::move(node));
  }
  // Where the nodes a part notes next begin, for noteAccessibleAround.
  std::size_t accessibleMark() const { return accessible ? accessible->size() : 0; }
  // Adds a node at `rect` that holds the nodes noted since `mark`: a card
  // noted after painting its parts still comes first, as their parent.
  void noteAccessibleAround(AccessibleNode node, const QRectF& rect, std::size_t mark) const {
    if (!accessible || mark > accessible->size()) return;
    node.rect = rect.translated(origin);
    node.span = int(accessible->size() - mark);
    accessible->insert(accessible->begin() + std::ptrdiff_t(mark), std::move(node));
  }
  // Adds a table node at `rect` around what its cells noted since `mark`: the
  // cells' paragraphs give way to its cells (the table interface reads them),
  // their links and buttons stay, as its children.
  void noteTableAround(std::shared_ptr<const AccessibleTable> table, const QString& name, const QRectF& rect,
                       std::size_t mark) const;
};

// The selection's colours over text drawn in `ink` (light text on an accent
// fill keeps its colour on a light tint).
struct SelectionColors {
  QColor background, foreground;
};
SelectionColors selectionColors(const AppTokens* tokens, const QColor& ink);

class Block : public std::enable_shared_from_this<Block> {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

 public:
  virtual ~Block();

  // The size for a width (at most `width` wide unless the block cannot be
  // narrower); laid out again only when the width differs from the last one or
  // the block was marked dirty.
  QSizeF size(qreal width);
  // The last laid-out size (empty before the first layout).
  QSizeF lastSize() const { return _size; }
  qreal lastWidth() const { return _width; }

  // Paints at `at` (the block's top left) with the last layout.
  virtual void paint(QPainter& p, QPointF at, const PaintEnv& env) const = 0;
  // The target at a point in block coordinates.
  virtual std::optional<Hit> hitTest(QPointF point) const;
  // The block's readable text, in reading order; "" when it shows none.
  virtual QString plainText() const;
  // Keeps a live widget of the block on `viewport` at `rect` (viewport
  // coordinates), or drops it when `rect` is none (the row left the screen).
  virtual void place(QWidget* viewport, const std::optional<QRectF>& rect);
  // Whether a parent's kept layer of the block saves paints; a block that
  // draws nothing itself (a live widget) or one kept picture is not.
  virtual bool layered() const { return true; }

  // The feed's text selection. A block's selectable text is its plainText();
  // offsets count its UTF-16 units. Text blocks and containers answer
  // exactly; any other block with text is selected whole and its parent tints it.
  virtual int selectionLength() const;
  // The offset nearest to a point in block coordinates (above or before the
  // block: 0; below or after it: the length).
  virtual int selectionOffsetAt(QPointF point) const;
  // The selected part [from, to) of the block's text; from >= to: none. Set
  // by the feed before a paint; it does not mark the block dirty.
  virtual void setSelection(int from, int to);
  // Where an offset sits: the bottom of its line (block coordinates) and the
  // line's height; `upstream` picks the end of the line before at a wrap.
  struct Caret {
    QPointF bottom;
    qreal lineHeight = 0;
  };
  virtual std::optional<Caret> caretAt(int offset, bool upstream) const;
  // The block is selected but draws no selection itself: the parent tints it.
  virtual bool tintsSelection() const { return _selFrom < _selTo; }
  // Where the block was last painted in its row; set by the painting parent.
  void notePainted(const PaintEnv& env) const { _origin = env.origin; }

  // Marks the block for a new layout and tells the owner (the row, then the
  // feed) through `changed`; `relayout` false asks for a repaint only.
  void markDirty(bool relayout = true);
  bool dirty() const { return _dirty; }
  // Asks a repaint of `area` (block coordinates) only, as a frame of an
  // animation inside the block does; a block not painted yet, or whose owner
  // takes no areas, asks a repaint of all of it.
  void markRepaint(const QRectF& area);
  // Set by the parent block or the feed.
  std::function<void(bool relayout)> changed;
  // Takes an area of the row (row coordinates) to repaint; set by the parent
  // block or the feed.
  std::function<void(const QRectF& rowArea)> areaChanged;

 protected:
  // The layout itself; the result is kept by `size`.
  virtual QSizeF layout(qreal width) = 0;
  // Children tell the parent through `changed`; containers wire it.
  void adopt(Block& child);
  // A container's children need placing again only when it was laid out or
  // marked since its last place, or the place itself (the viewport, the
  // rect and `also`, kept as a 64-bit digest in `last`) differs; true from
  // the start of that place (a change during it clears it).
  bool placeHolds(QWidget* viewport, const std::optional<QRectF>& rect, const void* also, quint64& last);
  int _selFrom = 0, _selTo = 0;  // the selected part (setSelection)

 private:
  // For a block that only wraps one child with the same text: that child, or
  // the first one below it whose place is known, and its offset.
  Block* _selectionTarget(QPointF* offset) const;
  mutable std::optional<QPointF> _origin;
  std::vector<std::weak_ptr<Block>> _adopted;
  QSizeF _size;
  qreal _width = -1;
  bool _dirty = true;
  bool _placed = false;  // see placeHolds
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

using BlockPtr = std::shared_ptr<Block>;

// ---- Text ---------------------------------------------------------------------

// Plain text wrapped at the width (QTextLayout), at most `maxLines` lines (0:
// any), the last one cut with "…" when text remains. Never rich text.
class TextBlock : public Block {
 public:
  TextBlock(QString text, TextStyle style, QColor color, int maxLines = 0);

  struct Mark {
    int start = 0, length = 0;
    QColor background;
  };
  void setText(const QString& text);
  void setColor(const QColor& color);
  // Highlighted runs (search hits), in UTF-16 offsets of the text.
  void setMarks(std::vector<Mark> marks);
  // Case-insensitive hits of `needle` marked with `background`.
  void markNeedle(const QString& needle, const QColor& background);
  // Styled runs drawn by the same layout (links), in UTF-16 offsets; sorted by
  // start and not overlapping.
  struct Run {
    int start = 0, length = 0;
    QColor color;  // invalid: the block's colour
    bool underline = false;
    int weight = 0;  // 0: the block's
    QString family{};     // empty: the block's
    bool strike = false;  // struck through in its colour

    friend bool operator==(const Run&, const Run&) = default;
  };
  void setRuns(std::vector<Run> runs);
  const std::vector<Run>& runs() const { return _runs; }
  const std::vector<Mark>& marks() const { return _marks; }
  // Lines wrapped at most this wide even in a wider block (0: the width).
  void setAlign(Qt::Alignment align) { _align = align; }
  // One line, never wrapped, cut with "…" at the width (the meta line, file names).
  void setSingleLine(bool single);
  void setUnderline(bool underline);

  const QString& text() const { return _text; }
  const TextStyle& style() const { return _style; }
  bool cut() const { return _cut; }  // the last layout left text out
  int lineCount() const { return _lines; }
  // The widest line of the last layout.
  qreal naturalWidth() const { return _natural; }
  // UTF-16 offset of the character at a point, or -1.
  int offsetAt(QPointF point) const;

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  QString plainText() const override { return _text; }
  int selectionLength() const override { return int(_text.size()); }
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override;
  std::optional<Caret> caretAt(int offset, bool upstream) const override;
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override;
  // The last layout (none in single-line mode or before the first) and its drawn lines.
  const QTextLayout* textLayout() const { return _layout.get(); }
  int shownLines() const { return _shownLines; }

 private:
  QString _text;
  TextStyle _style;
  QColor _color;
  int _maxLines;
  Qt::Alignment _align = Qt::AlignLeft;
  bool _single = false, _underline = false;
  std::vector<Mark> _marks;
  std::vector<Run> _runs;
  // Shared with blocks of the same text, look and width while one holds it (see shapeOf).
  std::shared_ptr<const void> _shape;
  std::shared_ptr<const QTextLayout> _layout;
  QString _elided;  // the last line's text when cut
  qreal _elidedY = 0;
  int _shownLines = 0;
  int _lines = 0;
  bool _cut = false;
  qreal _natural = 0;
  // The selection on one drawn line: its x span, none when it has none.
  std::optional<std::pair<qreal, qreal>> _selectionSpan(int line) const;
  void _paintSelected(QPainter& p, int line, QPointF at, const SelectionColors& colors,
                      const std::function<void()>& draw) const;
  // x of an offset inside the drawn text of the single or cut last line.
  qreal _elidedX(int offsetInElided) const;
  int _elidedOffsetAt(qreal x) const;
};

// ---- Containers -----------------------------------------------------------------

// Children placed at rectangles by the subclass's layout. Paint, hits,
// places, text, selection and caret go to the children: their texts joined
// with "\n", offsets counted across them.
class ChildrenBlock : public Block {
 public:
  const std::vector<BlockPtr>& children() const { return _children; }
  // Where a child sits after the last layout.
  QRectF childRect(std::size_t i) const { return i < _rects.size() ? _rects[i] : QRectF(); }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override;
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override;
  std::optional<Caret> caretAt(int offset, bool upstream) const override;
  bool tintsSelection() const override { return false; }

 protected:
  void addChild(BlockPtr child);
  std::vector<BlockPtr> _children;
  std::vector<QRectF> _rects;  // set by layout

 private:
  quint64 _placedAt = 0;  // see placeHolds
  // Each child last placed far off the viewport here (else null); none
  // kept until a child is.
  std::vector<const Block*> _farPlaced;
};

// One child at an offset, answering for it in everything; none shown: empty.
class WrapperBlock : public Block {
 public:
  // The child shown now, for walks over a tree (none: nothing).
  const Block* wrapped() const { return inner(); }
  bool layered() const override {
    const Block* b = inner();
    return !b || b->layered();
  }
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override;
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override;
  std::optional<Caret> caretAt(int offset, bool upstream) const override;
  bool tintsSelection() const override { return false; }

 protected:
  // The child shown now (none: nothing) and its top left in the block.
  virtual Block* inner() const = 0;
  virtual QPointF innerAt() const { return {}; }

 private:
  quint64 _placedAt = 0;  // see placeHolds
};

enum class Cross { start, centre, end, stretch };

// Children one under another with gaps; each aligned across by `cross`.
class ColumnBlock : public ChildrenBlock {
 public:
  explicit ColumnBlock(Cross cross = Cross::start, qreal gap = 0);
  // `gapBefore` replaces the column's gap above this child (not above the first).
  void add(BlockPtr child, std::optional<qreal> gapBefore = {}, std::optional<Cross> cross = {});

 protected:
  QSizeF layout(qreal width) override;

 private:
  struct Item {
    std::optional<qreal> gap;
    std::optional<Cross> cross;
  };
  Cross _cross;
  qreal _gap;
  std::vector<Item> _items;
};

// Children side by side, wrapping into runs; runs aligned by `align`
// (left, right or centre), items in a run aligned at their bottoms or tops.
class WrapBlock : public ChildrenBlock {
 public:
  WrapBlock(qreal spacing, qreal runSpacing, Qt::Alignment align = Qt::AlignLeft,
            bool alignBottoms = true);
  void add(BlockPtr child);

 protected:
  QSizeF layout(qreal width) override;

 private:
  qreal _spacing, _runSpacing;
  Qt::Alignment _align;
  bool _bottoms;
};

// One child inside padding, at most `maxWidth` wide, optionally on a rounded
// fill with a border; the box itself is only as wide as its content unless
// `stretch`.
class BoxBlock : public WrapperBlock {
 public:
  struct Look {
    QMarginsF padding{};
    qreal maxWidth = 0;  // 0: none
    qreal minHeight = 0;
    QColor fill{};  // invalid: none
    QColor border{};  // invalid: none
    qreal borderWidth = 1;
    qreal radius = 0;
    bool stretch = false;  // take the whole width
    qreal opacity = 1;
  };
  BoxBlock(BlockPtr child, Look look);
  Block* child() const { return _child.get(); }
  const Look& look() const { return _look; }
  void setLook(const Look& look);

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _child.get(); }
  QPointF innerAt() const override { return {_look.padding.left(), _look.padding.top()}; }

 private:
  BlockPtr _child;
  Look _look;
};

// A fixed-size gap.
class SpaceBlock : public Block {
 public:
  explicit SpaceBlock(QSizeF size) : _fixed(size) {}
  void paint(QPainter&, QPointF, const PaintEnv&) const override {}

 protected:
  QSizeF layout(qreal) override { return _fixed; }

 private:
  QSizeF _fixed;
};

// A block drawn by functions: the size for a width, the paint, and the hit test.
class PaintedBlock : public Block {
 public:
  using Measure = std::function<QSizeF(qreal width)>;
  using Paint = std::function<void(QPainter&, const QRectF& rect, const PaintEnv&)>;
  using HitFn = std::function<std::optional<Hit>(QPointF point, QSizeF size)>;
  PaintedBlock(Measure measure, Paint paint, HitFn hit = {}, QString text = {});
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _text; }

 protected:
  QSizeF layout(qreal width) override { return _measure(width); }

 private:
  Measure _measure;
  Paint _paint;
  HitFn _hit;
  QString _text;
};

// A pressable wrapper: the whole child area is one target (after the child's own
// targets, which win), with a key, a tooltip and an action.
class PressBlock : public WrapperBlock {
 public:
  PressBlock(BlockPtr child, QString key, QString tooltip,
             std::function<void(QPoint global, QRect anchor)> press, qreal radius = 8);
  Block* child() const { return _child.get(); }
  const QString& key() const { return _key; }
  // Assistive technology sees the target as a button named by its tooltip.
  void setAccessible(QString description) {
    _accessible = true;
    _description = std::move(description);
  }
  // The name assistive technology reads when the tooltip and the child's text say nothing
  // (a painted button's label).
  void setName(QString name) { _name = std::move(name); }
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _child.get(); }

 private:
  BlockPtr _child;
  QString _key, _tooltip, _description, _name;
  bool _accessible = false;
  std::function<void(QPoint, QRect)> _press;
  qreal _radius;
};

// Leaves the child's text out of the feed's selection (tools, meta lines, marks).
class NoSelectBlock : public Block {
 public:
  explicit NoSelectBlock(BlockPtr child);
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return {}; }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override { return 0; }
  int selectionOffsetAt(QPointF) const override { return 0; }
  void setSelection(int, int) override {}
  std::optional<Caret> caretAt(int, bool) const override { return std::nullopt; }
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  BlockPtr _child;
};

// A block whose content is made when it is first laid out (the parts of a long
// reply are built only when they are reached).
class LazyBlock : public WrapperBlock {
 public:
  explicit LazyBlock(std::function<BlockPtr()> make);
  Block* built() const { return _built.get(); }

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _built.get(); }

 private:
  std::function<BlockPtr()> _make;
  BlockPtr _built;
};

// Notes, in this order, the targets the block's own hit test gives at the
// centres of `rects` (block coordinates) as accessible nodes, so that painted
// buttons are stops of the keyboard walk; each is named `names[i]` when that
// is given and not empty, else by its tooltip.
void noteTargets(const Block& block, const PaintEnv& env, const std::vector<QRectF>& rects,
                 const QStringList& names = {});

// Finds the first hit among blocks placed at rectangles (containers use it).
std::optional<Hit> hitAmong(const std::vector<BlockPtr>& blocks, const std::vector<QRectF>& rects,
                            QPointF point);

}  // namespace feed
