#include "steps/step_blocks.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"

namespace steps {

using feed::Block;

LiveBlock::LiveBlock(std::function<BlockPtr()> make) : _make(std::move(make)) {
  if (_make) rebuild();
}

void LiveBlock::setMake(std::function<BlockPtr()> make) {
  _make = std::move(make);
  rebuild();
}

void LiveBlock::rebuild() {
  _built = _make ? _make() : nullptr;
  if (_built) adopt(*_built);
  markDirty();
}

QSizeF LiveBlock::layout(qreal width) { return _built ? _built->size(width) : QSizeF(0, 0); }

void LineRow::add(BlockPtr child, bool fill) {
  if (!child) return;
  addChild(std::move(child));
  _fill.push_back(fill);
}

QSizeF LineRow::layout(qreal width) {
  const std::size_t n = _children.size();
  std::vector<QSizeF> sizes(n);
  qreal used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (_fill[i]) continue;
    sizes[i] = _children[i]->size(std::max<qreal>(0, width - used));
    used += sizes[i].width();
  }
  used += _gap * qreal(n > 0 ? n - 1 : 0);
  for (std::size_t i = 0; i < n; ++i)
    if (_fill[i]) sizes[i] = QSizeF(std::max<qreal>(0, width - used), _children[i]->size(std::max<qreal>(0, width - used)).height());
  qreal height = 0;
  for (const QSizeF& s : sizes) height = std::max(height, s.height());
  _rects.assign(n, QRectF());
  qreal x = 0;
  for (std::size_t i = 0; i < n; ++i) {
    _rects[i] = QRectF(QPointF(x, (height - sizes[i].height()) / 2), sizes[i]);
    x += sizes[i].width() + _gap;
  }
  const bool anyFill = std::find(_fill.begin(), _fill.end(), true) != _fill.end();
  return {anyFill ? width : std::max<qreal>(0, x - _gap), height};
}

ClipBox::ClipBox(BlockPtr child, qreal maxHeight, bool anchorBottom)
    : _child(std::move(child)), _max(maxHeight), _bottom(anchorBottom) {
  if (_child) adopt(*_child);
}

QSizeF ClipBox::layout(qreal width) {
  if (!_child) return {0, 0};
  const QSizeF inner = _child->size(width);
  const qreal shown = std::min(inner.height(), _max);
  const qreal most = inner.height() - shown;
  if (_bottom && !_moved) _offset = most;
  _offset = std::clamp(_offset, qreal(0), most);
  return {inner.width(), shown};
}

qreal ClipBox::hiddenBelow() const {
  return _child ? std::max<qreal>(0, _child->lastSize().height() - lastSize().height() - _offset) : 0;
}

void ClipBox::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  p.save();
  p.setClipRect(QRectF(at, lastSize()), Qt::IntersectClip);
  WrapperBlock::paint(p, at, env);
  p.restore();
}

bool ClipBox::_scrollBy(qreal dy) {
  if (!_child) return false;
  const qreal most = std::max<qreal>(0, _child->lastSize().height() - lastSize().height());
  const qreal next = std::clamp(_offset - dy, qreal(0), most);
  if (next == _offset) return false;
  _offset = next;
  _moved = !(_bottom && _offset >= most);
  markDirty(false);
  return true;
}

std::optional<feed::Hit> ClipBox::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  std::optional<feed::Hit> hit = WrapperBlock::hitTest(point);
  if (_child && _child->lastSize().height() <= lastSize().height()) return hit;
  if (!hit) {
    hit = feed::Hit{};
    hit->rect = QRectF(QPointF(), lastSize());
    hit->cursor = Qt::IBeamCursor;
  }
  std::weak_ptr<Block> weak = const_cast<ClipBox*>(this)->shared_from_this();
  hit->scrollY = [weak](qreal dy) {
    auto self = std::static_pointer_cast<ClipBox>(weak.lock());
    return self && self->_scrollBy(dy);
  };
  return hit;
}

BlockPtr icon(const QString& name, qreal size, const QColor& color, qreal stroke) {
  return std::make_shared<feed::PaintedBlock>(
      [size](qreal) { return QSizeF(size, size); },
      [name, color, stroke](QPainter& p, const QRectF& rect, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        LucideIcon::paint(p, rect, LucideIcon::pathOf(name), color, stroke);
        p.restore();
      });
}

BlockPtr spinner(qreal size, const QColor& color, qreal stroke) {
  return std::make_shared<feed::PaintedBlock>(
      [size](qreal) { return QSizeF(size, size); },
      [color, stroke](QPainter& p, const QRectF& rect, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), 90 * 16, 270 * 16);
        p.restore();
      });
}

BlockPtr gap(qreal width, qreal height) { return std::make_shared<feed::SpaceBlock>(QSizeF(width, height)); }

BlockPtr text(const QString& text, const TextStyle& style, const QColor& color, int maxLines) {
  auto block = std::make_shared<feed::TextBlock>(text, style, color, maxLines);
  if (maxLines == 1) block->setSingleLine(true);
  return block;
}

BlockPtr pressable(BlockPtr child, const QString& key, std::function<void()> press) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), [press](QPoint, QRect) {
    if (press) press();
  }, 6);
}

namespace {
TextStyle scaled(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }
}  // namespace

TextStyle caption() { return scaled(AppText::caption()); }

TextStyle body13() {
  TextStyle s = AppText::body();
  s.size = 13;
  return scaled(s);
}

TextStyle code12(double height) {
  TextStyle s = AppText::code();
  s.size = 12;
  s.height = height;
  return scaled(s);
}

const AppTokens& stepTokens() { return AppTokens::of(nullptr); }

StepLink::StepLink(QString label, QString iconName, std::function<void()> onTap, QString key) {
  const AppTokens& t = stepTokens();
  auto row = std::make_shared<LineRow>(4);
  row->add(icon(iconName, 13, t.text2));
  row->add(text(label, caption(), t.text2, 1));
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(2, 3, 4, 3);
  _press = pressable(std::make_shared<feed::BoxBlock>(row, look), key.isEmpty() ? QStringLiteral("link-") + label : key,
                     std::move(onTap));
  adopt(*_press);
}

}  // namespace steps
