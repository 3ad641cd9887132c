#include "reply/table_wrap.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace rich {

using feed::BlockPtr;
using feed::Hit;
using feed::PaintEnv;

namespace {

// Block::size takes an unbounded width as this.
constexpr qreal kLayoutUnbounded = 1e6;
// The thumb's strip under a scrolled table.
constexpr qreal kThumbStrip = 9;
constexpr qreal kThumbHeight = 3;
constexpr qreal kLeastThumb = 24;

bool unbounded(qreal width) { return !std::isfinite(width) || width >= kLayoutUnbounded; }

// A table's least and widest widths; a block that is no measured table
// (a builder's own) has one width.
std::pair<qreal, qreal> intrinsicOf(feed::Block& block) {
  if (auto* t = dynamic_cast<md::MeasuredTable*>(&block)) return {t->minIntrinsicWidth(), t->maxIntrinsicWidth()};
  const qreal w = block.size(FitOrScrollTableBox::kUnbounded).width();
  return {w, w};
}

}  // namespace

// ---- Columns -----------------------------------------------------------------------

const std::shared_ptr<const ReplyTableColumn>& ReplyTableColumn::desktop() {
  static const auto column = std::make_shared<const ReplyTableColumn>(false);
  return column;
}

const std::shared_ptr<const ReplyTableColumn>& ReplyTableColumn::phoneColumn() {
  static const auto column = std::make_shared<const ReplyTableColumn>(true);
  return column;
}

qreal ReplyTableColumn::maxIntrinsicWidth(qreal, qreal standardMax) const {
  return _phone ? std::clamp<qreal>(standardMax, 120, 260) : std::clamp<qreal>(standardMax, 48, 480);
}

qreal ReplyTableColumn::minIntrinsicWidth(qreal standardMin, qreal standardMax) const {
  if (_phone) return std::clamp<qreal>(standardMin, 120, 260);
  if (standardMin >= 190) return 190;
  return std::min(std::clamp<qreal>(standardMax, 48, 480), std::max<qreal>(standardMin, 132));
}

bool ReplyTableColumn::equals(const md::ColumnWidthRule& other) const {
  auto* o = dynamic_cast<const ReplyTableColumn*>(&other);
  return o && o->_phone == _phone;
}

std::size_t ReplyTableColumn::hash() const { return std::hash<bool>()(_phone); }

bool CustomReplyColumnWidth::equals(const md::ColumnWidthRule& other) const {
  auto* o = dynamic_cast<const CustomReplyColumnWidth*>(&other);
  return o && o->_column->phone() == _column->phone();
}

std::size_t CustomReplyColumnWidth::hash() const { return std::hash<bool>()(_column->phone()); }

TableWrapMode tableWrapModeOf(const md::StyleSheet& sheet) {
  auto* column = dynamic_cast<const ReplyTableColumn*>(sheet.columnWidth.get());
  if (!column) return TableWrapMode::none;
  return column->phone() ? TableWrapMode::phoneScroll : TableWrapMode::desktopAdaptive;
}

BlockPtr wrapTableByMode(BlockPtr table, const md::StyleSheet& sheet, TableWrapMode mode) {
  if (!table) return table;
  const QMarginsF inset = sheet.tableInset.value_or(QMarginsF());
  switch (mode) {
    case TableWrapMode::none:
      return table;
    case TableWrapMode::desktopAdaptive:
      return std::make_shared<AdaptiveMarkdownTable>(std::move(table), inset);
    case TableWrapMode::phoneScroll:
      return std::make_shared<PhoneScrollableMarkdownTable>(std::move(table), inset,
                                                            sheet.tableThumbAlways.value_or(false));
  }
  return table;
}

// ---- The fit-or-scroll box ------------------------------------------------------------

FitOrScrollTableBox::FitOrScrollTableBox(BlockPtr child, qreal maxWidth)
    : _child(std::move(child)), _maxWidth(maxWidth) {
  adopt(*_child);
}

void FitOrScrollTableBox::setMaxWidth(qreal maxWidth) {
  const bool same = maxWidth == _maxWidth || (std::isnan(maxWidth) && std::isnan(_maxWidth));
  if (same) return;
  _maxWidth = maxWidth;
  markDirty();
}

qreal FitOrScrollTableBox::_targetMaxWidth() {
  if (!std::isfinite(_maxWidth)) return kUnbounded;
  const auto [least, most] = intrinsicOf(*_child);
  if (least <= _maxWidth) return _maxWidth;
  return std::max(least, std::min(most, 1.18 * least));
}

qreal FitOrScrollTableBox::minIntrinsicWidth() { return std::min(intrinsicOf(*_child).first, _targetMaxWidth()); }

qreal FitOrScrollTableBox::maxIntrinsicWidth() { return std::min(intrinsicOf(*_child).second, _targetMaxWidth()); }

QSizeF FitOrScrollTableBox::layout(qreal width) {
  const qreal target = _targetMaxWidth();
  const QSizeF s = _child->size(std::min(width, target));
  return {std::min(s.width(), width), s.height()};
}

void FitOrScrollTableBox::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  _child->notePainted(env);
  _child->paint(p, at, env);
}

std::optional<Hit> FitOrScrollTableBox::hitTest(QPointF point) const { return _child->hitTest(point); }

// ---- Scrolled tables -----------------------------------------------------------------

ScrolledMarkdownTable::ScrolledMarkdownTable(BlockPtr child, QMarginsF inset, bool thumbAlways)
    : _child(std::move(child)), _inset(inset), _thumbAlways(thumbAlways) {
  adopt(*_child);
}

QSizeF ScrolledMarkdownTable::layout(qreal width) {
  const qreal sides = _inset.left() + _inset.right();
  const qreal visible = unbounded(width) ? FitOrScrollTableBox::kUnbounded : std::max<qreal>(0, width - sides);
  _content = layoutContent(visible);
  _visible = std::min(visible, _content.width());
  _extent = std::isfinite(visible) ? std::max<qreal>(0, std::ceil(_content.width() - visible)) : 0;
  _scroll = std::clamp<qreal>(_scroll, 0, _extent);
  const qreal strip = _extent > 0 ? kThumbStrip : 0;
  return {_visible + sides, _inset.top() + _content.height() + strip + _inset.bottom()};
}

bool ScrolledMarkdownTable::scrollBy(qreal dx) {
  const qreal next = std::clamp<qreal>(_scroll + dx, 0, _extent);
  if (next == _scroll) return false;
  _scroll = next;
  markDirty(false);
  return true;
}

QRectF ScrolledMarkdownTable::trackRect() const {
  if (_extent <= 0) return {};
  return {_inset.left(), _inset.top() + _content.height(), _visible, kThumbStrip};
}

void ScrolledMarkdownTable::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  notePainted(env);
  const QRectF view(at + QPointF(_inset.left(), _inset.top()), QSizeF(_visible, _content.height()));
  p.save();
  p.setClipRect(view, Qt::IntersectClip);
  const QPointF offset = contentOffset();
  const PaintEnv childEnv = env.shifted(offset);
  _child->notePainted(childEnv);
  _child->paint(p, at + offset, childEnv);
  p.restore();
  if (_extent > 0 && env.accessible) {
    // A stop of the keyboard walk: each press shows the next part of the
    // table, and the last one goes back to its start.
    feed::AccessibleNode node;
    node.key = QStringLiteral("table-scroll");
    node.name = QStringLiteral("Прокрутить таблицу");
    std::weak_ptr<const Block> weak = weak_from_this();
    auto* self = const_cast<ScrolledMarkdownTable*>(this);
    node.press = [weak, self] {
      if (!weak.lock()) return;
      if (self->_scroll >= self->_extent) self->scrollBy(-self->_scroll);
      else self->scrollBy(std::max<qreal>(1, self->_visible * 0.8));
    };
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
  }
  if (_extent <= 0 || (!_thumbAlways && !env.mouseIn(QRectF(QPointF(), lastSize())))) return;
  const QRectF track = trackRect().translated(at);
  const qreal thumb = std::max<qreal>(kLeastThumb, track.width() * _visible / (_visible + _extent));
  const qreal x = track.left() + (track.width() - thumb) * (_scroll / _extent);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  QColor c = env.hoverKey == u"table-thumb" ? t.text2 : t.text3;
  c.setAlphaF(c.alphaF() * 0.7f);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(x, track.top() + 3, thumb, kThumbHeight), kThumbHeight / 2, kThumbHeight / 2);
  p.restore();
}

std::optional<Hit> ScrolledMarkdownTable::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  std::optional<Hit> hit;
  const QRectF view(QPointF(_inset.left(), _inset.top()), QSizeF(_visible, _content.height()));
  const QPointF offset = contentOffset();
  if (view.contains(point)) {
    hit = _child->hitTest(point - offset);
    if (hit) hit->rect = hit->rect.translated(offset).intersected(view);
  }
  if (_extent <= 0) return hit;
  std::weak_ptr<const Block> weak = weak_from_this();
  auto* self = const_cast<ScrolledMarkdownTable*>(this);
  const QRectF track = trackRect();
  if (!hit && track.contains(point)) {
    // A press on the track centres the thumb there.
    hit = Hit{};
    hit->key = QStringLiteral("table-thumb");
    hit->rect = track;
    hit->cursor = Qt::ArrowCursor;
    hit->press = [weak, self](QPoint global, QRect anchor) {
      if (!weak.lock() || anchor.width() <= 0) return;
      const qreal f = std::clamp<qreal>(qreal(global.x() - anchor.left()) / anchor.width(), 0, 1);
      self->scrollBy(f * self->_extent - self->_scroll);
    };
    // Dragged, the thumb follows the pointer: the track stands for the whole width.
    const qreal thumb = std::max<qreal>(kLeastThumb, track.width() * _visible / (_visible + _extent));
    const qreal room = std::max<qreal>(1, track.width() - thumb);
    hit->dragX = [weak, self, room](qreal dx) {
      if (weak.lock()) self->scrollBy(dx * self->_extent / room);
    };
  }
  if (!hit) {
    hit = Hit{};
    hit->key = QStringLiteral("table-scroll");
    hit->rect = QRectF(QPointF(), lastSize());
    hit->cursor = Qt::ArrowCursor;
  }
  if (!hit->scrollX) hit->scrollX = [weak, self](qreal dx) { return weak.lock() ? self->scrollBy(dx) : false; };
  return hit;
}

void ScrolledMarkdownTable::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!rect) {
    _child->place(viewport, rect);
    return;
  }
  _child->place(viewport, QRectF(rect->topLeft() + contentOffset(), _content));
}

int ScrolledMarkdownTable::selectionOffsetAt(QPointF point) const {
  return _child->selectionOffsetAt(point - contentOffset());
}

std::optional<feed::Block::Caret> ScrolledMarkdownTable::caretAt(int offset, bool upstream) const {
  auto c = _child->caretAt(offset, upstream);
  if (c) c->bottom += contentOffset();
  return c;
}

AdaptiveMarkdownTable::AdaptiveMarkdownTable(BlockPtr table, QMarginsF inset)
    : ScrolledMarkdownTable(std::make_shared<FitOrScrollTableBox>(std::move(table), FitOrScrollTableBox::kUnbounded),
                            inset, true) {
  _box = std::static_pointer_cast<FitOrScrollTableBox>(_child);
}

QSizeF AdaptiveMarkdownTable::layoutContent(qreal visible) {
  // Asked from this layout: the box need not tell its owner.
  auto changed = std::exchange(_box->changed, nullptr);
  _box->setMaxWidth(visible);
  _box->changed = std::move(changed);
  return _box->size(FitOrScrollTableBox::kUnbounded);
}

PhoneScrollableMarkdownTable::PhoneScrollableMarkdownTable(BlockPtr table, QMarginsF inset, bool thumbAlways)
    : ScrolledMarkdownTable(std::move(table), inset, thumbAlways) {}

QSizeF PhoneScrollableMarkdownTable::layoutContent(qreal) {
  return _child->size(FitOrScrollTableBox::kUnbounded);
}

}  // namespace rich
