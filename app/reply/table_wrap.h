#pragma once

// Standard markdown tables of replies fitted to the reply column. The reply
// style sheet carries a ReplyTableColumn marker; the shared markdown view
// turns it into a table mode and hands the view builder a CustomReplyColumnWidth
// instead, so that tables come out bare and get wrapped here:
//
//   desktop: AdaptiveMarkdownTable, laid out within the column when the
//            table's narrowest layout fits, else a little wider and scrolled;
//   narrow:  PhoneScrollableMarkdownTable, natural widths, scrolled.
//
//   md::StyleSheet sheet;
//   sheet.columnWidth = rich::ReplyTableColumn::of(narrow);
//
// UI thread only.

#include <QMarginsF>
#include <limits>
#include <memory>

#include "ui/blocks/feed_block.h"
#include "markdown/md_view.h"

namespace rich {

// The column widths of reply tables: desktop columns ask for 132 at least
// (less only when their widest content is narrower), never insist on more than
// 190 and never want more than 480; narrow-window columns want 120..260.
class ReplyTableColumn : public md::ColumnWidthRule {
 public:
  explicit ReplyTableColumn(bool phone) : _phone(phone) {}
  static const std::shared_ptr<const ReplyTableColumn>& desktop();
  static const std::shared_ptr<const ReplyTableColumn>& phoneColumn();
  static const std::shared_ptr<const ReplyTableColumn>& of(bool phone) { return phone ? phoneColumn() : desktop(); }

  bool phone() const { return _phone; }
  qreal minIntrinsicWidth(qreal standardMin, qreal standardMax) const override;
  qreal maxIntrinsicWidth(qreal standardMin, qreal standardMax) const override;
  bool equals(const md::ColumnWidthRule& other) const override;
  std::size_t hash() const override;

 private:
  bool _phone;
};

// What the view builder gets in place of the marker: the same widths, but the
// table is left bare for the wrappers.
class CustomReplyColumnWidth : public md::ColumnWidthRule {
 public:
  explicit CustomReplyColumnWidth(std::shared_ptr<const ReplyTableColumn> column) : _column(std::move(column)) {}
  const ReplyTableColumn& column() const { return *_column; }

  qreal minIntrinsicWidth(qreal standardMin, qreal standardMax) const override {
    return _column->minIntrinsicWidth(standardMin, standardMax);
  }
  qreal maxIntrinsicWidth(qreal standardMin, qreal standardMax) const override {
    return _column->maxIntrinsicWidth(standardMin, standardMax);
  }
  bool intrinsic() const override { return false; }
  bool equals(const md::ColumnWidthRule& other) const override;
  std::size_t hash() const override;

 private:
  std::shared_ptr<const ReplyTableColumn> _column;
};

enum class TableWrapMode { none, phoneScroll, desktopAdaptive };

// The mode a sheet's column rule selects.
TableWrapMode tableWrapModeOf(const md::StyleSheet& sheet);

// A table in the wrapper of the mode (none: the table itself).
feed::BlockPtr wrapTableByMode(feed::BlockPtr table, const md::StyleSheet& sheet, TableWrapMode mode);

// Lays its table out within `maxWidth` when the table's narrowest layout fits
// there; else as wide as the narrowest layout plus 18 %, never wider than the
// natural one.
class FitOrScrollTableBox : public feed::Block {
 public:
  static constexpr qreal kUnbounded = std::numeric_limits<qreal>::infinity();
  FitOrScrollTableBox(feed::BlockPtr child, qreal maxWidth);
  Block* child() const { return _child.get(); }
  qreal maxWidth() const { return _maxWidth; }
  // A new width lays out again; the same one changes nothing.
  void setMaxWidth(qreal maxWidth);

  // The widest the table may be laid out.
  qreal _targetMaxWidth();
  qreal minIntrinsicWidth();
  qreal maxIntrinsicWidth();

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _child->plainText(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override { _child->place(viewport, rect); }
  int selectionLength() const override { return _child->selectionLength(); }
  int selectionOffsetAt(QPointF point) const override { return _child->selectionOffsetAt(point); }
  void setSelection(int from, int to) override { _child->setSelection(from, to); }
  std::optional<Caret> caretAt(int offset, bool upstream) const override { return _child->caretAt(offset, upstream); }
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  feed::BlockPtr _child;
  qreal _maxWidth;
};

// A table that scrolls sideways inside the width it is given, with a thumb
// under it while there is more to see. Wheel and trackpad scroll it; a press
// on the thumb's track moves the thumb there.
class ScrolledMarkdownTable : public feed::Block {
 public:
  // The table (or the box around it).
  Block* child() const { return _child.get(); }
  const QMarginsF& inset() const { return _inset; }
  bool thumbAlways() const { return _thumbAlways; }
  qreal scrollOffset() const { return _scroll; }
  // How far it scrolls: the content's width beyond the visible one.
  qreal scrollExtent() const { return _extent; }
  // Sideways by dx; false when it cannot move that way.
  bool scrollBy(qreal dx);
  // The thumb's track under the table (empty when nothing scrolls).
  QRectF trackRect() const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _child->plainText(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override { return _child->selectionLength(); }
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override { _child->setSelection(from, to); }
  std::optional<Caret> caretAt(int offset, bool upstream) const override;
  bool tintsSelection() const override { return false; }

 protected:
  ScrolledMarkdownTable(feed::BlockPtr child, QMarginsF inset, bool thumbAlways);
  QSizeF layout(qreal width) override;
  // The content laid out for a visible width (unbounded: kUnbounded).
  virtual QSizeF layoutContent(qreal visible) = 0;
  QPointF contentOffset() const { return {_inset.left() - _scroll, _inset.top()}; }

  feed::BlockPtr _child;

 private:
  QMarginsF _inset;
  bool _thumbAlways;
  qreal _scroll = 0, _extent = 0, _visible = 0;
  QSizeF _content;
};

// Desktop windows: the table fits the column when it can, else scrolls.
class AdaptiveMarkdownTable : public ScrolledMarkdownTable {
 public:
  AdaptiveMarkdownTable(feed::BlockPtr table, QMarginsF inset);
  FitOrScrollTableBox& box() const { return *_box; }

 protected:
  QSizeF layoutContent(qreal visible) override;

 private:
  std::shared_ptr<FitOrScrollTableBox> _box;
};

// Narrow windows: the table at its natural widths, scrolled.
class PhoneScrollableMarkdownTable : public ScrolledMarkdownTable {
 public:
  PhoneScrollableMarkdownTable(feed::BlockPtr table, QMarginsF inset, bool thumbAlways);

 protected:
  QSizeF layoutContent(qreal visible) override;
};

}  // namespace rich
