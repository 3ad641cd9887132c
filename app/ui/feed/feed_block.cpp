#include "ui/feed/feed_block.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <algorithm>
#include <cmath>

namespace feed {

namespace {

qreal finiteWidth(qreal width) {
  if (!std::isfinite(width)) return 1e6;
  return std::max<qreal>(0, width);
}

}  // namespace

// ---- Block ----------------------------------------------------------------------

Block::~Block() = default;

QSizeF Block::size(qreal width) {
  width = finiteWidth(width);
  if (!_dirty && width == _width) return _size;
  _size = layout(width);
  _width = width;
  _dirty = false;
  return _size;
}

std::optional<Hit> Block::hitTest(QPointF) const { return std::nullopt; }

QString Block::plainText() const { return {}; }

void Block::place(QWidget*, const std::optional<QRectF>&) {}

void Block::markDirty(bool relayout) {
  if (relayout) _dirty = true;
  if (changed) changed(relayout);
}

void Block::adopt(Block& child) {
  // The child may outlive its parent (a load still running), so it holds only
  // a weak token of the parent's life.
  std::weak_ptr<int> alive = _alive;
  Block* parent = this;
  child.changed = [alive, parent](bool relayout) {
    if (alive.lock()) parent->markDirty(relayout);
  };
}

std::optional<Hit> hitAmong(const std::vector<BlockPtr>& blocks, const std::vector<QRectF>& rects,
                            QPointF point) {
  const std::size_t n = std::min(blocks.size(), rects.size());
  for (std::size_t i = n; i-- > 0;) {
    if (!rects[i].contains(point)) continue;
    if (auto hit = blocks[i]->hitTest(point - rects[i].topLeft())) {
      hit->rect.translate(rects[i].topLeft());
      return hit;
    }
  }
  return std::nullopt;
}

namespace {

void placeAmong(const std::vector<BlockPtr>& blocks, const std::vector<QRectF>& rects,
                QWidget* viewport, const std::optional<QRectF>& rect) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!rect || i >= rects.size()) {
      blocks[i]->place(viewport, std::nullopt);
      continue;
    }
    blocks[i]->place(viewport, rects[i].translated(rect->topLeft()));
  }
}

void paintAmong(const std::vector<BlockPtr>& blocks, const std::vector<QRectF>& rects, QPainter& p,
                QPointF at, const PaintEnv& env) {
  const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
  for (std::size_t i = 0; i < blocks.size() && i < rects.size(); ++i) {
    const QRectF r = rects[i].translated(at);
    if (!clip.isEmpty() && !clip.intersects(r.adjusted(-2, -2, 2, 2))) continue;
    blocks[i]->paint(p, r.topLeft(), env.shifted(rects[i].topLeft()));
  }
}

QString joinTexts(const std::vector<BlockPtr>& blocks) {
  QStringList parts;
  for (const auto& b : blocks) {
    QString t = b->plainText();
    if (!t.isEmpty()) parts.push_back(std::move(t));
  }
  return parts.join(u'\n');
}

}  // namespace

// ---- TextBlock ------------------------------------------------------------------

TextBlock::TextBlock(QString text, TextStyle style, QColor color, int maxLines)
    : _text(std::move(text)), _style(std::move(style)), _color(color), _maxLines(std::max(0, maxLines)) {}

void TextBlock::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  markDirty();
}

void TextBlock::setColor(const QColor& color) {
  if (color == _color) return;
  _color = color;
  markDirty(false);
}

void TextBlock::setMarks(std::vector<Mark> marks) {
  _marks = std::move(marks);
  markDirty(false);
}

void TextBlock::markNeedle(const QString& needle, const QColor& background) {
  std::vector<Mark> marks;
  if (!needle.isEmpty()) {
    qsizetype from = 0;
    while (marks.size() < 500) {
      const qsizetype at = _text.indexOf(needle, from, Qt::CaseInsensitive);
      if (at < 0) break;
      marks.push_back({int(at), int(needle.size()), background});
      from = at + needle.size();
    }
  }
  setMarks(std::move(marks));
}

void TextBlock::setSingleLine(bool single) {
  _single = single;
  markDirty();
}

void TextBlock::setUnderline(bool underline) {
  _underline = underline;
  markDirty(false);
}

QSizeF TextBlock::layout(qreal width) {
  QFont font = _style.font();
  if (_underline) font.setUnderline(true);
  const QFontMetricsF fm(font);
  const qreal lineHeight = _style.lineHeight() ? std::max<qreal>(*_style.lineHeight(), fm.height()) : fm.height();
  const qreal lead = (lineHeight - fm.height()) / 2;
  _elided.clear();
  _cut = false;
  _natural = 0;
  _lines = 0;
  _shownLines = 0;
  if (_single) {
    QString line = _text;
    line.replace(u'\n', u' ');
    const qreal full = fm.horizontalAdvance(line);
    _layout.reset();
    if (full > width) {
      _elided = fm.elidedText(line, Qt::ElideRight, width);
      _cut = true;
      _natural = fm.horizontalAdvance(_elided);
    } else {
      _elided = line;
      _natural = full;
    }
    _elidedY = lead;
    _lines = _shownLines = 1;
    return {std::ceil(_natural), lineHeight};
  }
  QString text = _text;
  text.replace(u'\n', QChar::LineSeparator);
  _layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option(_align);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  _layout->setTextOption(option);
  _layout->setCacheEnabled(true);
  _layout->beginLayout();
  qreal y = 0;
  while (true) {
    QTextLine line = _layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    ++_lines;
    if (_maxLines > 0 && _lines > _maxLines) {
      _cut = true;
      break;
    }
    line.setPosition(QPointF(0, y + lead));
    _natural = std::max(_natural, line.naturalTextWidth());
    y += lineHeight;
    ++_shownLines;
  }
  _layout->endLayout();
  if (_cut && _shownLines > 0) {
    // The last shown line takes the rest of the text, cut with "…".
    const QTextLine last = _layout->lineAt(_shownLines - 1);
    QString rest = text.mid(last.textStart());
    rest.replace(QChar::LineSeparator, u' ');
    _elided = fm.elidedText(rest, Qt::ElideRight, width);
    _elidedY = last.y();
  }
  if (_text.isEmpty()) return {0, 0};
  return {std::min<qreal>(width, std::ceil(_natural)), std::max<qreal>(y, lineHeight)};
}

void TextBlock::paint(QPainter& p, QPointF at, const PaintEnv&) const {
  if (_text.isEmpty()) return;
  QFont font = _style.font();
  if (_underline) font.setUnderline(true);
  p.save();
  p.setFont(font);
  p.setPen(_color);
  if (_single) {
    const QFontMetricsF fm(font);
    qreal x = at.x();
    if (_align & Qt::AlignRight) x += lastSize().width() - fm.horizontalAdvance(_elided);
    p.drawText(QPointF(x, at.y() + _elidedY + fm.ascent()), _elided);
    p.restore();
    return;
  }
  if (!_layout) {
    p.restore();
    return;
  }
  QList<QTextLayout::FormatRange> ranges;
  for (const Mark& m : _marks) {
    QTextLayout::FormatRange r;
    r.start = m.start;
    r.length = m.length;
    r.format.setBackground(m.background);
    ranges.push_back(r);
  }
  const QFontMetricsF fm(font);
  const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
  for (int i = 0; i < _shownLines; ++i) {
    const QTextLine line = _layout->lineAt(i);
    const QRectF lr = line.rect().translated(at);
    if (!clip.isEmpty() && (lr.bottom() < clip.top() || lr.top() > clip.bottom())) continue;
    if (_cut && i == _shownLines - 1) {
      p.drawText(QPointF(at.x(), at.y() + _elidedY + fm.ascent()), _elided);
      continue;
    }
    if (!ranges.isEmpty()) {
      for (const auto& r : ranges) {
        const int s = std::max(r.start, line.textStart());
        const int e = std::min(r.start + r.length, line.textStart() + line.textLength());
        if (s >= e) continue;
        const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
        p.fillRect(QRectF(at.x() + std::min(x1, x2), lr.top(), std::abs(x2 - x1), lr.height()),
                   r.format.background());
      }
    }
    line.draw(&p, at);
  }
  p.restore();
}

int TextBlock::offsetAt(QPointF point) const {
  if (!_layout) return -1;
  for (int i = 0; i < _shownLines; ++i) {
    const QTextLine line = _layout->lineAt(i);
    if (point.y() >= line.y() && point.y() < line.y() + line.height())
      return line.xToCursor(point.x());
  }
  return -1;
}

// ---- ColumnBlock ----------------------------------------------------------------

ColumnBlock::ColumnBlock(Cross cross, qreal gap) : _cross(cross), _gap(gap) {}

void ColumnBlock::add(BlockPtr child, std::optional<qreal> gapBefore, std::optional<Cross> cross) {
  if (!child) return;
  adopt(*child);
  _children.push_back(std::move(child));
  _items.push_back({gapBefore, cross});
  markDirty();
}

QSizeF ColumnBlock::layout(qreal width) {
  _rects.assign(_children.size(), QRectF());
  qreal y = 0, widest = 0;
  std::vector<QSizeF> sizes(_children.size());
  bool first = true;
  for (std::size_t i = 0; i < _children.size(); ++i) {
    const QSizeF s = _children[i]->size(width);
    sizes[i] = s;
    if (s.isEmpty() && s.height() <= 0 && s.width() <= 0) {
      _rects[i] = QRectF(0, y, 0, 0);
      continue;
    }
    if (!first) y += _items[i].gap.value_or(_gap);
    first = false;
    _rects[i] = QRectF(0, y, s.width(), s.height());
    y += s.height();
    widest = std::max(widest, s.width());
  }
  // A column that centres or ends its children takes the width it is given.
  const bool full = _cross != Cross::start;
  const qreal w = full ? width : std::min(width, widest);
  for (std::size_t i = 0; i < _children.size(); ++i) {
    const Cross c = _items[i].cross.value_or(_cross);
    QRectF& r = _rects[i];
    switch (c) {
      case Cross::start:
      case Cross::stretch:
        break;
      case Cross::centre:
        r.moveLeft((w - r.width()) / 2);
        break;
      case Cross::end:
        r.moveLeft(w - r.width());
        break;
    }
  }
  return {w, y};
}

void ColumnBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  paintAmong(_children, _rects, p, at, env);
}

std::optional<Hit> ColumnBlock::hitTest(QPointF point) const { return hitAmong(_children, _rects, point); }

QString ColumnBlock::plainText() const { return joinTexts(_children); }

void ColumnBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  placeAmong(_children, _rects, viewport, rect);
}

// ---- WrapBlock ------------------------------------------------------------------

WrapBlock::WrapBlock(qreal spacing, qreal runSpacing, Qt::Alignment align, bool alignBottoms)
    : _spacing(spacing), _runSpacing(runSpacing), _align(align), _bottoms(alignBottoms) {}

void WrapBlock::add(BlockPtr child) {
  if (!child) return;
  adopt(*child);
  _children.push_back(std::move(child));
  markDirty();
}

QSizeF WrapBlock::layout(qreal width) {
  _rects.assign(_children.size(), QRectF());
  struct Run {
    std::size_t from = 0, to = 0;
    qreal width = 0, height = 0;
  };
  std::vector<Run> runs;
  std::vector<QSizeF> sizes(_children.size());
  Run run;
  for (std::size_t i = 0; i < _children.size(); ++i) {
    const QSizeF s = _children[i]->size(width);
    sizes[i] = s;
    const qreal need = run.to > run.from ? run.width + _spacing + s.width() : s.width();
    if (run.to > run.from && need > width + 0.01) {
      runs.push_back(run);
      run = Run{i, i, 0, 0};
    }
    run.width = run.to > run.from ? run.width + _spacing + s.width() : s.width();
    run.height = std::max(run.height, s.height());
    run.to = i + 1;
  }
  if (run.to > run.from) runs.push_back(run);
  qreal y = 0, widest = 0;
  for (const Run& r : runs) widest = std::max(widest, r.width);
  const qreal w = std::min(width, widest);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Run& r = runs[k];
    if (k > 0) y += _runSpacing;
    qreal x = 0;
    if (_align & Qt::AlignRight) x = w - r.width;
    else if (_align & Qt::AlignHCenter) x = (w - r.width) / 2;
    for (std::size_t i = r.from; i < r.to; ++i) {
      const QSizeF s = sizes[i];
      const qreal top = _bottoms ? y + r.height - s.height() : y;
      _rects[i] = QRectF(x, top, s.width(), s.height());
      x += s.width() + _spacing;
    }
    y += r.height;
  }
  return {w, y};
}

void WrapBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  paintAmong(_children, _rects, p, at, env);
}

std::optional<Hit> WrapBlock::hitTest(QPointF point) const { return hitAmong(_children, _rects, point); }

QString WrapBlock::plainText() const { return joinTexts(_children); }

void WrapBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  placeAmong(_children, _rects, viewport, rect);
}

// ---- BoxBlock -------------------------------------------------------------------

BoxBlock::BoxBlock(BlockPtr child, Look look) : _child(std::move(child)), _look(look) {
  if (_child) adopt(*_child);
}

void BoxBlock::setLook(const Look& look) {
  _look = look;
  markDirty();
}

QSizeF BoxBlock::layout(qreal width) {
  const QMarginsF& m = _look.padding;
  qreal outer = width;
  if (_look.maxWidth > 0) outer = std::min(outer, _look.maxWidth);
  const qreal inner = std::max<qreal>(0, outer - m.left() - m.right());
  const QSizeF s = _child ? _child->size(inner) : QSizeF();
  const qreal w = _look.stretch ? outer : std::min(outer, s.width() + m.left() + m.right());
  const qreal h = std::max(_look.minHeight, s.height() + m.top() + m.bottom());
  return {w, h};
}

void BoxBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const QRectF box(at, lastSize());
  const bool faded = _look.opacity < 1;
  if (faded) {
    p.save();
    p.setOpacity(p.opacity() * std::clamp<qreal>(_look.opacity, 0, 1));
  }
  if (_look.fill.isValid() || _look.border.isValid()) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(_look.fill.isValid() ? QBrush(_look.fill) : Qt::NoBrush);
    if (_look.border.isValid()) {
      p.setPen(QPen(_look.border, _look.borderWidth));
      const qreal h = _look.borderWidth / 2;
      p.drawRoundedRect(box.adjusted(h, h, -h, -h), _look.radius, _look.radius);
    } else {
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(box, _look.radius, _look.radius);
    }
    p.restore();
  }
  if (_child) {
    const QPointF inner(_look.padding.left(), _look.padding.top());
    _child->paint(p, at + inner, env.shifted(inner));
  }
  if (faded) p.restore();
}

std::optional<Hit> BoxBlock::hitTest(QPointF point) const {
  if (!_child) return std::nullopt;
  const QPointF inner(_look.padding.left(), _look.padding.top());
  auto hit = _child->hitTest(point - inner);
  if (hit) hit->rect.translate(inner);
  return hit;
}

QString BoxBlock::plainText() const { return _child ? _child->plainText() : QString(); }

void BoxBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!_child) return;
  if (!rect) {
    _child->place(viewport, std::nullopt);
    return;
  }
  const QPointF inner(_look.padding.left(), _look.padding.top());
  _child->place(viewport, QRectF(rect->topLeft() + inner, _child->lastSize()));
}

// ---- PaintedBlock ---------------------------------------------------------------

PaintedBlock::PaintedBlock(Measure measure, Paint paint, HitFn hit, QString text)
    : _measure(std::move(measure)), _paint(std::move(paint)), _hit(std::move(hit)), _text(std::move(text)) {}

void PaintedBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (_paint) _paint(p, QRectF(at, lastSize()), env);
}

std::optional<Hit> PaintedBlock::hitTest(QPointF point) const {
  if (!_hit) return std::nullopt;
  return _hit(point, lastSize());
}

// ---- PressBlock -----------------------------------------------------------------

PressBlock::PressBlock(BlockPtr child, QString key, QString tooltip,
                       std::function<void(QPoint, QRect)> press, qreal radius)
    : _child(std::move(child)), _key(std::move(key)), _tooltip(std::move(tooltip)),
      _press(std::move(press)), _radius(radius) {
  if (_child) adopt(*_child);
}

QSizeF PressBlock::layout(qreal width) { return _child ? _child->size(width) : QSizeF(); }

void PressBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (_child) _child->paint(p, at, env);
  if (_press && env.tokens && (env.hoverKey == _key || env.pressedKey == _key)) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(env.pressedKey == _key ? env.tokens->pressed : env.tokens->hover);
    p.drawRoundedRect(QRectF(at, lastSize()), _radius, _radius);
    p.restore();
  }
}

std::optional<Hit> PressBlock::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  if (_child)
    if (auto inner = _child->hitTest(point)) return inner;
  if (!_press && _tooltip.isEmpty()) return std::nullopt;
  Hit hit;
  hit.key = _key;
  hit.tooltip = _tooltip;
  hit.rect = QRectF(QPointF(), lastSize());
  hit.press = _press;
  if (!_press) hit.cursor = Qt::ArrowCursor;
  return hit;
}

void PressBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (_child) _child->place(viewport, rect);
}

// ---- NoSelectBlock --------------------------------------------------------------

NoSelectBlock::NoSelectBlock(BlockPtr child) : _child(std::move(child)) {
  if (_child) adopt(*_child);
}

QSizeF NoSelectBlock::layout(qreal width) { return _child ? _child->size(width) : QSizeF(); }

void NoSelectBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (_child) _child->paint(p, at, env);
}

std::optional<Hit> NoSelectBlock::hitTest(QPointF point) const {
  return _child ? _child->hitTest(point) : std::nullopt;
}

void NoSelectBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (_child) _child->place(viewport, rect);
}

// ---- LazyBlock ------------------------------------------------------------------

LazyBlock::LazyBlock(std::function<BlockPtr()> make) : _make(std::move(make)) {}

QSizeF LazyBlock::layout(qreal width) {
  if (!_built && _make) {
    _built = _make();
    _make = nullptr;
    if (_built) adopt(*_built);
  }
  return _built ? _built->size(width) : QSizeF();
}

void LazyBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (_built) _built->paint(p, at, env);
}

std::optional<Hit> LazyBlock::hitTest(QPointF point) const {
  return _built ? _built->hitTest(point) : std::nullopt;
}

QString LazyBlock::plainText() const { return _built ? _built->plainText() : QString(); }

void LazyBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (_built) _built->place(viewport, rect);
}

}  // namespace feed
