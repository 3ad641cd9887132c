#include "ui/blocks/feed_block.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLine>
#include <QWidget>
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/js_text.h"
#include "core/held_shapes.h"
#include "ui/kit/device_pixels.h"
#include "ui/tokens/app_fonts.h"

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
  _placed = false;
  return _size;
}

std::optional<Hit> Block::hitTest(QPointF) const { return std::nullopt; }

QString Block::plainText() const { return {}; }

void Block::place(QWidget*, const std::optional<QRectF>&) {}

SelectionColors selectionColors(const AppTokens* tokens, const QColor& ink) {
  const AppTokens& t = tokens ? *tokens : AppTokens::light();
  if (ink.isValid() && ink.lightnessF() > 0.85 && t.brightness != Brightness::dark) {
    QColor tint(Qt::white);
    tint.setAlphaF(0.32);
    return {tint, ink};
  }
  QColor tint = t.accent;
  tint.setAlphaF(0.28);
  return {tint, t.text};
}

int Block::selectionLength() const { return int(plainText().size()); }

Block* Block::_selectionTarget(QPointF* offset) const {
  if (!_origin) return nullptr;
  const Block* at = this;
  for (int depth = 0; depth < 8; ++depth) {
    std::shared_ptr<Block> only;
    for (const auto& weak : at->_adopted) {
      auto child = weak.lock();
      if (!child || child == only || child->selectionLength() <= 0) continue;
      if (only) return nullptr;  // more than one child with text
      only = std::move(child);
    }
    if (!only || only->plainText() != at->plainText()) return nullptr;
    if (only->_origin) {
      *offset = *only->_origin - *_origin;
      return only.get();  // owned by its parent, which this block holds
    }
    at = only.get();
  }
  return nullptr;
}

int Block::selectionOffsetAt(QPointF point) const {
  QPointF shift;
  if (Block* target = _selectionTarget(&shift)) return target->selectionOffsetAt(point - shift);
  const QSizeF s = lastSize();
  const bool before = point.y() < 0 || (point.y() < s.height() && point.x() < s.width() / 2);
  return before ? 0 : selectionLength();
}

void Block::setSelection(int from, int to) {
  QPointF shift;
  if (Block* target = _selectionTarget(&shift)) {
    target->setSelection(from, to);
    _selFrom = _selTo = 0;
    return;
  }
  const int n = selectionLength();
  _selFrom = std::clamp(from, 0, n);
  _selTo = std::clamp(to, 0, n);
}

std::optional<Block::Caret> Block::caretAt(int offset, bool upstream) const {
  QPointF shift;
  if (Block* target = _selectionTarget(&shift)) {
    auto c = target->caretAt(offset, upstream);
    if (c) c->bottom += shift;
    return c;
  }
  const QSizeF s = lastSize();
  const bool start = offset <= 0 && !upstream;
  return Caret{QPointF(start ? 0 : s.width(), s.height()), s.height()};
}

void Block::markDirty(bool relayout) {
  if (relayout) _dirty = true;
  _placed = false;
  if (changed) changed(relayout);
}

void Block::markRepaint(const QRectF& area) {
  if (_origin && areaChanged) {
    areaChanged(area.translated(*_origin));
    return;
  }
  markDirty(false);
}

namespace {
quint64 mixed(quint64 h, quint64 v) {
  // splitmix64's finaliser over the running digest and the next value.
  quint64 z = h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
quint64 bitsOf(qreal v) { return std::bit_cast<quint64>(double(v)); }
}  // namespace

bool Block::placeHolds(QWidget* viewport, const std::optional<QRectF>& rect, const void* also, quint64& last) {
  // Leaving the screen always passes down: a leaf may keep a focused widget.
  if (!rect) {
    _placed = false;
    return false;
  }
  quint64 digest = mixed(quintptr(viewport), quintptr(also));
  for (const qreal v : {rect->x(), rect->y(), rect->width(), rect->height()}) digest = mixed(digest, bitsOf(v));
  if (_placed && last == digest) return true;
  last = digest;
  _placed = true;
  return false;
}

void Block::adopt(Block& child) {
  // The child may outlive its parent (a load still running), so it holds only
  // a weak token of the parent's life.
  std::weak_ptr<int> alive = _alive;
  Block* parent = this;
  child.changed = [alive, parent](bool relayout) {
    if (alive.lock()) parent->markDirty(relayout);
  };
  child.areaChanged = [alive, parent](const QRectF& rowArea) {
    if (!alive.lock()) return;
    if (parent->areaChanged)
      parent->areaChanged(rowArea);
    else
      parent->markDirty(false);
  };
  std::weak_ptr<Block> weak = child.weak_from_this();
  if (weak.expired()) return;
  // A block that adopts a new child at each rebuild (a live row) forgets the
  // ones gone, now and then: each one's memory stays while a weak pointer does.
  const std::size_t n = _adopted.size();
  if (n >= 16 && (n & (n - 1)) == 0)
    std::erase_if(_adopted, [](const std::weak_ptr<Block>& w) { return w.expired(); });
  if (!_adopted.empty() && !_adopted.back().owner_before(weak) && !weak.owner_before(_adopted.back())) return;
  _adopted.push_back(std::move(weak));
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

// A child selected whole: a tint over it.
void tintSelected(const Block& child, QPainter& p, const QRectF& rect, const PaintEnv& env) {
  if (!child.tintsSelection() || rect.isEmpty()) return;
  p.fillRect(rect, selectionColors(env.tokens, QColor()).background);
}

// The part of the painter's coordinates a paint can change: its paint event's
// region and its clip; empty when the painter knows neither (paint it all).
QRectF reachOf(const QPainter& p) {
  QRectF reach;
  if (const QPaintEngine* engine = p.paintEngine(); engine && !engine->systemClip().isEmpty())
    reach = p.deviceTransform().inverted().mapRect(QRectF(engine->systemClip().boundingRect()));
  if (p.hasClipping()) reach = reach.isEmpty() ? p.clipBoundingRect() : reach.intersected(p.clipBoundingRect());
  return reach;
}

void paintAmong(const std::vector<BlockPtr>& blocks, const std::vector<QRectF>& rects, QPainter& p,
                QPointF at, const PaintEnv& env) {
  // Children out of reach (a long row's parts above or below the screen) are
  // not painted, unless the paint collects the row's keyboard and reader
  // stops: those must all be there whatever part of the row is repainted.
  const QRectF clip = env.accessible ? (p.hasClipping() ? p.clipBoundingRect() : QRectF()) : reachOf(p);
  for (std::size_t i = 0; i < blocks.size() && i < rects.size(); ++i) {
    const QRectF r = rects[i].translated(at);
    if (!clip.isEmpty() && !clip.intersects(r.adjusted(-2, -2, 2, 2))) continue;
    const PaintEnv childEnv = env.shifted(rects[i].topLeft());
    blocks[i]->notePainted(childEnv);
    blocks[i]->paint(p, r.topLeft(), childEnv);
    tintSelected(*blocks[i], p, r, env);
  }
}

// Selection among children, in the offsets of joinTexts: the texts of the
// children that have one, "\n" between them.
int lengthAmong(const std::vector<BlockPtr>& blocks) {
  int total = 0;
  bool any = false;
  for (const auto& b : blocks) {
    const int n = b->selectionLength();
    if (n <= 0) continue;
    total += n + (any ? 1 : 0);
    any = true;
  }
  return total;
}

int offsetAmong(const std::vector<BlockPtr>& blocks, const std::vector<QRectF>& rects,
                QPointF point) {
  int base = 0;
  bool any = false;
  const std::size_t n = std::min(blocks.size(), rects.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int len = blocks[i]->selectionLength();
    if (len <= 0) continue;
    if (any) base += 1;
    any = true;
    const QRectF& r = rects[i];
    if (point.y() < r.top()) return base;
    if (point.y() < r.bottom()) {
      // In this child's band: it takes the point unless a later child on the
      // same band lies further right.
      bool later = false;
      for (std::size_t j = i + 1; j < n && !later; ++j)
        later = blocks[j]->selectionLength() > 0 && rects[j].top() < r.bottom() &&
                point.x() >= rects[j].left();
      if (!later) return base + std::clamp(blocks[i]->selectionOffsetAt(point - r.topLeft()), 0, len);
    }
    base += len;
  }
  return base;
}

void selectAmong(const std::vector<BlockPtr>& blocks, int from, int to) {
  int base = 0;
  bool any = false;
  for (const auto& b : blocks) {
    const int len = b->selectionLength();
    if (len <= 0) {
      b->setSelection(0, 0);
      continue;
    }
    if (any) base += 1;
    any = true;
    const int s = std::max(from, base), e = std::min(to, base + len);
    if (s < e)
      b->setSelection(s - base, e - base);
    else
      b->setSelection(0, 0);
    base += len;
  }
}

std::optional<Block::Caret> caretAmong(const std::vector<BlockPtr>& blocks,
                                       const std::vector<QRectF>& rects, int offset,
                                       bool upstream) {
  int base = 0;
  bool any = false;
  std::optional<Block::Caret> last;
  const std::size_t n = std::min(blocks.size(), rects.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int len = blocks[i]->selectionLength();
    if (len <= 0) continue;
    if (any) base += 1;
    any = true;
    const bool inside = upstream ? offset <= base + len : offset < base + len;
    if (offset < base || inside) {
      auto c = blocks[i]->caretAt(std::clamp(offset - base, 0, len), upstream && offset > base);
      if (c) c->bottom += rects[i].topLeft();
      return c;
    }
    last = blocks[i]->caretAt(len, true);
    if (last) last->bottom += rects[i].topLeft();
    base += len;
  }
  return last;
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
  std::stable_sort(_marks.begin(), _marks.end(), [](const Mark& a, const Mark& b) { return a.start < b.start; });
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

void TextBlock::setRuns(std::vector<Run> runs) {
  _runs = std::move(runs);
  markDirty();
}

void TextBlock::setSingleLine(bool single) {
  _single = single;
  markDirty();
}

void TextBlock::setUnderline(bool underline) {
  _underline = underline;
  markDirty(false);
}

namespace {

// What a text block lays out: everything that moves glyphs, not the colour
// it is drawn in (run colours stay: the layout draws them).
struct TextShapeKey {
  QString text;
  TextStyle style;  // without its colour
  bool underline = false;
  bool single = false;
  int align = 0;
  int maxLines = 0;
  qreal width = 0;
  std::vector<TextBlock::Run> runs;

  friend bool operator==(const TextShapeKey&, const TextShapeKey&) = default;
};

size_t qHash(const TextShapeKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.text, k.style.family, k.style.size, k.style.weight, k.width, k.maxLines,
                    k.runs.size());
}

// A text laid out for a width.
struct TextShape {
  TextShapeKey key;
  std::shared_ptr<const QTextLayout> layout;  // none in single-line mode
  QString elided;
  qreal elidedY = 0;
  int shownLines = 0, lines = 0;
  bool cut = false;
  qreal natural = 0;
  QSizeF size;
};

TextShape shapeText(const TextShapeKey& k) {
  TextShape out;
  QFont font = k.style.font();
  if (k.underline) font.setUnderline(true);
  const QFontMetricsF fm(font);
  const qreal lineHeight = k.style.lineHeight() ? std::max<qreal>(*k.style.lineHeight(), fm.height()) : fm.height();
  const qreal lead = (lineHeight - fm.height()) / 2;
  if (k.single) {
    QString line = k.text;
    line.replace(u'\n', u' ');
    const qreal full = fm.horizontalAdvance(line);
    if (full > k.width) {
      out.elided = fm.elidedText(line, Qt::ElideRight, k.width);
      out.cut = true;
      out.natural = fm.horizontalAdvance(out.elided);
    } else {
      out.elided = line;
      out.natural = full;
    }
    out.elidedY = lead;
    out.lines = out.shownLines = 1;
    out.size = {std::ceil(out.natural), lineHeight};
    return out;
  }
  QString text = k.text;
  text.replace(u'\n', QChar::LineSeparator);
  auto layout = std::make_shared<QTextLayout>(text, font);
  QTextOption option(Qt::Alignment(k.align));
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  if (!k.runs.empty()) {
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(qsizetype(k.runs.size()));
    for (const TextBlock::Run& run : k.runs) {
      const int start = std::clamp(run.start, 0, int(text.size()));
      const int length = std::clamp(run.length, 0, int(text.size()) - start);
      if (length == 0) continue;
      QTextLayout::FormatRange r;
      r.start = start;
      r.length = length;
      if (run.color.isValid()) r.format.setForeground(run.color);
      if (run.weight > 0) r.format.setFontWeight(run.weight);
      if (!run.family.isEmpty()) {
        TextStyle style = k.style;
        style.family = run.family;
        if (run.weight > 0) style.weight = run.weight;  // its file served before the layout asks
        r.format.setFontFamilies({AppFonts::familyOf(style)});
      } else if (run.weight > 0) {
        AppFonts::serve(font.family(), run.weight);
      }
      if (run.underline) {
        r.format.setFontUnderline(true);
        if (run.color.isValid()) r.format.setUnderlineColor(run.color);
      }
      if (run.strike) r.format.setFontStrikeOut(true);
      formats.push_back(r);
    }
    layout->setFormats(formats);
  }
  layout->beginLayout();
  qreal y = 0;
  while (true) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(k.width);
    ++out.lines;
    if (k.maxLines > 0 && out.lines > k.maxLines) {
      out.cut = true;
      break;
    }
    line.setPosition(QPointF(0, y + lead));
    out.natural = std::max(out.natural, line.naturalTextWidth());
    y += lineHeight;
    ++out.shownLines;
  }
  layout->endLayout();
  if (out.cut && out.shownLines > 0) {
    // The last shown line takes the rest of the text, cut with "…".
    const QTextLine last = layout->lineAt(out.shownLines - 1);
    QString rest = text.mid(last.textStart());
    rest.replace(QChar::LineSeparator, u' ');
    out.elided = fm.elidedText(rest, Qt::ElideRight, k.width);
    out.elidedY = last.y();
  }
  out.layout = std::move(layout);
  if (k.text.isEmpty())
    out.size = {0, 0};
  else
    out.size = {std::min<qreal>(k.width, std::ceil(out.natural)), std::max<qreal>(y, lineHeight)};
  return out;
}

// The shapes of the texts that blocks hold: a block made anew with the same
// text and width in other colours (a theme switch, a row made again) takes its
// shape instead of shaping the text again.
std::shared_ptr<const TextShape> shapeOf(TextShapeKey key) {
  static HeldShapes<TextShape> held;
  if (auto shape = held.find(key)) return shape;
  TextShape shape = shapeText(key);
  shape.key = std::move(key);
  return held.keep(std::move(shape));
}

}  // namespace

QSizeF TextBlock::layout(qreal width) {
  std::shared_ptr<const TextShape> held =
      shapeOf({_text, _style.withColor(QColor()), _underline, _single, int(_align), _maxLines, width, _runs});
  const TextShape& shape = *held;
  _shape = std::move(held);
  _layout = shape.layout;
  _elided = shape.elided;
  _elidedY = shape.elidedY;
  _shownLines = shape.shownLines;
  _lines = shape.lines;
  _cut = shape.cut;
  _natural = shape.natural;
  return shape.size;
}

void TextBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  notePainted(env);
  if (_text.isEmpty()) return;
  const SelectionColors selection = selectionColors(env.tokens, _color);
  QFont font = _style.font();
  if (_underline) font.setUnderline(true);
  p.save();
  p.setFont(font);
  p.setPen(_color);
  if (_single) {
    const QFontMetricsF fm(font);
    qreal x = at.x();
    if (_align & Qt::AlignRight) x += lastSize().width() - fm.horizontalAdvance(_elided);
    const QPointF base(x, at.y() + _elidedY + fm.ascent());
    _paintSelected(p, 0, at, selection, [&] { p.drawText(base, _elided); });
    p.restore();
    return;
  }
  if (!_layout) {
    p.restore();
    return;
  }
  // Marks are sorted by start: each line looks only at those that can reach it.
  int longestMark = 0;
  for (const Mark& m : _marks) longestMark = std::max(longestMark, m.length);
  const QFontMetricsF fm(font);
  const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
  for (int i = 0; i < _shownLines; ++i) {
    const QTextLine line = _layout->lineAt(i);
    const QRectF lr = line.rect().translated(at);
    if (!clip.isEmpty() && (lr.bottom() < clip.top() || lr.top() > clip.bottom())) continue;
    if (_cut && i == _shownLines - 1) {
      const QPointF base(at.x(), at.y() + _elidedY + fm.ascent());
      _paintSelected(p, i, at, selection, [&] { p.drawText(base, _elided); });
      continue;
    }
    if (!_marks.empty()) {
      const int lineStart = line.textStart(), lineEnd = line.textStart() + line.textLength();
      auto it = std::lower_bound(_marks.begin(), _marks.end(), lineStart - longestMark,
                                 [](const Mark& m, int at) { return m.start < at; });
      for (; it != _marks.end() && it->start < lineEnd; ++it) {
        const int s = std::max(it->start, lineStart);
        const int e = std::min(it->start + it->length, lineEnd);
        if (s >= e) continue;
        const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
        p.fillRect(QRectF(at.x() + std::min(x1, x2), lr.top(), std::abs(x2 - x1), lr.height()),
                   it->background);
      }
    }
    _paintSelected(p, i, at, selection, [&] { line.draw(&p, at); });
  }
  p.restore();
}

std::optional<std::pair<qreal, qreal>> TextBlock::_selectionSpan(int i) const {
  if (_selFrom >= _selTo) return std::nullopt;
  const bool elided = _single || !_layout || (_cut && i == _shownLines - 1);
  int start = 0, end = int(_text.size());
  if (_layout && i >= 0 && i < _shownLines) {
    const QTextLine line = _layout->lineAt(i);
    start = line.textStart();
    end = elided ? int(_text.size()) : line.textStart() + line.textLength();
  }
  const int s = std::max(_selFrom, start), e = std::min(_selTo, end);
  if (s >= e) return std::nullopt;
  if (elided) return std::pair{_elidedX(s - start), _elidedX(e - start)};
  const QTextLine line = _layout->lineAt(i);
  const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
  return std::pair{std::min(x1, x2), std::max(x1, x2)};
}

void TextBlock::_paintSelected(QPainter& p, int i, QPointF at, const SelectionColors& colors,
                               const std::function<void()>& draw) const {
  const auto span = _selectionSpan(i);
  if (!span) {
    draw();
    return;
  }
  qreal top = 0, height = lastSize().height();
  if (_layout && !_single && i < _shownLines) {
    const QTextLine line = _layout->lineAt(i);
    top = line.y();
    height = line.height();
  }
  // Over the marks; the selected part is drawn again in the selection's ink.
  const QRectF band(at.x() + span->first, at.y() + top, std::max<qreal>(1, span->second - span->first),
                    height);
  p.fillRect(band, colors.background);
  draw();
  p.save();
  p.setClipRect(band, Qt::IntersectClip);
  p.setPen(colors.foreground);
  draw();
  p.restore();
}

qreal TextBlock::_elidedX(int offsetInElided) const {
  QFont font = _style.font();
  if (_underline) font.setUnderline(true);
  const QFontMetricsF fm(font);
  const int k = std::clamp(offsetInElided, 0, int(_elided.size()));
  qreal x = fm.horizontalAdvance(_elided.left(k));
  if (_single && (_align & Qt::AlignRight)) x += lastSize().width() - fm.horizontalAdvance(_elided);
  return x;
}

int TextBlock::_elidedOffsetAt(qreal x) const {
  // The nearest gap between characters of the drawn text.
  const int n = int(_elided.size());
  int best = 0;
  qreal bestDistance = std::abs(x - _elidedX(0));
  for (int k = 1; k <= n; ++k) {
    const qreal d = std::abs(x - _elidedX(k));
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

int TextBlock::selectionOffsetAt(QPointF point) const {
  const int n = int(_text.size());
  if (n == 0 || point.y() < 0) return 0;
  if (_single || !_layout) {
    if (point.y() >= lastSize().height()) return n;
    const int k = _elidedOffsetAt(point.x());
    return _cut && k >= int(_elided.size()) ? n : std::min(k, n);
  }
  for (int i = 0; i < _shownLines; ++i) {
    const QTextLine line = _layout->lineAt(i);
    if (point.y() >= line.y() + line.height() && i + 1 < _shownLines) continue;
    if (point.y() >= line.y() + line.height()) return n;  // below the last line
    if (_cut && i == _shownLines - 1) {
      const int k = _elidedOffsetAt(point.x());
      return k >= int(_elided.size()) ? n : std::min(line.textStart() + k, n);
    }
    return std::clamp(line.xToCursor(point.x()), 0, n);
  }
  return n;
}

void TextBlock::setSelection(int from, int to) {
  const int n = int(_text.size());
  _selFrom = std::clamp(from, 0, n);
  _selTo = std::clamp(to, 0, n);
}

std::optional<Block::Caret> TextBlock::caretAt(int offset, bool upstream) const {
  const int n = int(_text.size());
  offset = std::clamp(offset, 0, n);
  if (_single || !_layout) {
    const qreal h = lastSize().height();
    return Caret{QPointF(_elidedX(offset), h), h};
  }
  for (int i = 0; i < _shownLines; ++i) {
    const QTextLine line = _layout->lineAt(i);
    const int end = line.textStart() + line.textLength();
    const bool lastLine = i == _shownLines - 1;
    if (!lastLine && (offset > end || (offset == end && !upstream))) continue;
    qreal x = 0;
    if (_cut && lastLine)
      x = _elidedX(offset - line.textStart());
    else
      x = line.cursorToX(std::min(offset, end));
    return Caret{QPointF(x, line.y() + line.height()), line.height()};
  }
  return std::nullopt;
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

// ---- ChildrenBlock --------------------------------------------------------------

void ChildrenBlock::addChild(BlockPtr child) {
  adopt(*child);
  _children.push_back(std::move(child));
  markDirty();
}

void ChildrenBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  notePainted(env);
  paintAmong(_children, _rects, p, at, env);
}

std::optional<Hit> ChildrenBlock::hitTest(QPointF point) const { return hitAmong(_children, _rects, point); }

QString ChildrenBlock::plainText() const { return joinTexts(_children); }

void ChildrenBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (placeHolds(viewport, rect, nullptr, _placedAt)) return;
  if (!rect) std::vector<const Block*>().swap(_farPlaced);
  // A child a viewport's height or more above or below it, now and at its
  // last place here, is not placed again: nothing of it shows either way.
  const qreal h = viewport ? viewport->height() : 0;
  for (std::size_t i = 0; i < _children.size(); ++i) {
    Block* child = _children[i].get();
    if (!rect || i >= _rects.size()) {
      child->place(viewport, std::nullopt);
      if (i < _farPlaced.size()) _farPlaced[i] = nullptr;
      continue;
    }
    const QRectF r = _rects[i].translated(rect->topLeft());
    const bool far = viewport && (r.bottom() < -h || r.top() > 2 * h);
    if (far && _farPlaced.size() < _children.size()) _farPlaced.resize(_children.size(), nullptr);
    if (i < _farPlaced.size()) {
      if (far && _farPlaced[i] == child) continue;
      _farPlaced[i] = far ? child : nullptr;
    }
    child->place(viewport, r);
  }
}

int ChildrenBlock::selectionLength() const { return lengthAmong(_children); }

int ChildrenBlock::selectionOffsetAt(QPointF point) const { return offsetAmong(_children, _rects, point); }

void ChildrenBlock::setSelection(int from, int to) { selectAmong(_children, from, to); }

std::optional<Block::Caret> ChildrenBlock::caretAt(int offset, bool upstream) const {
  return caretAmong(_children, _rects, offset, upstream);
}

// ---- WrapperBlock ---------------------------------------------------------------

void WrapperBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  notePainted(env);
  Block* child = inner();
  if (!child) return;
  const QPointF offset = innerAt();
  const PaintEnv childEnv = env.shifted(offset);
  child->notePainted(childEnv);
  child->paint(p, at + offset, childEnv);
  tintSelected(*child, p, QRectF(at + offset, child->lastSize()), env);
}

std::optional<Hit> WrapperBlock::hitTest(QPointF point) const {
  Block* child = inner();
  if (!child) return std::nullopt;
  const QPointF offset = innerAt();
  auto hit = child->hitTest(point - offset);
  if (hit) hit->rect.translate(offset);
  return hit;
}

QString WrapperBlock::plainText() const {
  Block* child = inner();
  return child ? child->plainText() : QString();
}

void WrapperBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  Block* child = inner();
  if (!child) return;
  if (placeHolds(viewport, rect, child, _placedAt)) return;
  if (!rect) {
    child->place(viewport, std::nullopt);
    return;
  }
  child->place(viewport, QRectF(rect->topLeft() + innerAt(), child->lastSize()));
}

int WrapperBlock::selectionLength() const {
  Block* child = inner();
  return child ? child->selectionLength() : 0;
}

int WrapperBlock::selectionOffsetAt(QPointF point) const {
  Block* child = inner();
  return child ? child->selectionOffsetAt(point - innerAt()) : 0;
}

void WrapperBlock::setSelection(int from, int to) {
  if (Block* child = inner()) child->setSelection(from, to);
}

std::optional<Block::Caret> WrapperBlock::caretAt(int offset, bool upstream) const {
  Block* child = inner();
  if (!child) return std::nullopt;
  auto c = child->caretAt(offset, upstream);
  if (c) c->bottom += innerAt();
  return c;
}

// ---- ColumnBlock ----------------------------------------------------------------

ColumnBlock::ColumnBlock(Cross cross, qreal gap) : _cross(cross), _gap(gap) {}

void ColumnBlock::add(BlockPtr child, std::optional<qreal> gapBefore, std::optional<Cross> cross) {
  if (!child) return;
  addChild(std::move(child));
  _items.push_back({gapBefore, cross});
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

// ---- WrapBlock ------------------------------------------------------------------

WrapBlock::WrapBlock(qreal spacing, qreal runSpacing, Qt::Alignment align, bool alignBottoms)
    : _spacing(spacing), _runSpacing(runSpacing), _align(align), _bottoms(alignBottoms) {}

void WrapBlock::add(BlockPtr child) {
  if (child) addChild(std::move(child));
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

namespace {

// A tall box drawn as the raster engine draws fastest: its straight middle as
// rectangles on whole device pixels, only its rounded ends as shapes. Drawn
// whole, it is cut into a span per row, which the engine hands to its thread
// pool and waits for. False when the box is short, turned or scaled, or its
// colours let the fill show through the border: then it is drawn whole.
bool paintTallBox(QPainter& p, const QRectF& at, const BoxBlock::Look& look) {
  constexpr qreal kTallRows = 96;  // spans the engine still fills itself
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  if (p.transform().type() > QTransform::TxTranslate) return false;
  if (look.fill.isValid() && look.fill.alpha() < 255) return false;
  if (look.border.isValid() && look.border.alpha() < 255) return false;
  const QRectF box(onDevicePixels(p, at.topLeft()), onDevicePixels(p, at.bottomRight()));
  const qreal r = std::round(std::clamp<qreal>(look.radius, 0, std::min(box.width(), box.height()) / 2) * dpr) / dpr;
  const qreal bw = look.border.isValid() ? std::round(look.borderWidth * dpr) / dpr : 0;
  if ((box.height() - 2 * r) * dpr < kTallRows || (look.border.isValid() && bw <= 0)) return false;
  const QRectF middle(box.left(), box.top() + r, box.width(), box.height() - 2 * r);
  if (look.fill.isValid()) p.fillRect(middle, look.fill);
  if (bw > 0) {
    p.fillRect(QRectF(middle.left(), middle.top(), bw, middle.height()), look.border);
    p.fillRect(QRectF(middle.right() - bw, middle.top(), bw, middle.height()), look.border);
  }
  // Each end: the box's shape cut to the end's rows.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(look.fill.isValid() ? QBrush(look.fill) : Qt::NoBrush);
  p.setPen(bw > 0 ? QPen(look.border, bw) : Qt::NoPen);
  const qreal h = bw / 2;
  for (const bool top : {true, false}) {
    const QRectF band(box.left(), top ? box.top() : middle.bottom(), box.width(), r);
    const QRectF shape(box.left(), top ? box.top() : box.bottom() - 4 * r, box.width(), 4 * r);
    p.save();
    p.setClipRect(band, Qt::IntersectClip);
    p.drawRoundedRect(shape.adjusted(h, h, -h, -h), r, r);
    p.restore();
  }
  p.restore();
  return true;
}

}  // namespace

void BoxBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  notePainted(env);
  const QRectF box(at, lastSize());
  const bool faded = _look.opacity < 1;
  if (faded) {
    p.save();
    p.setOpacity(p.opacity() * std::clamp<qreal>(_look.opacity, 0, 1));
  }
  if ((_look.fill.isValid() || _look.border.isValid()) && !paintTallBox(p, box, _look)) {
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
  WrapperBlock::paint(p, at, env);
  if (faded) p.restore();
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
  // Noted before the child's own targets: reading order.
  if (_press) {
    AccessibleNode node;
    node.key = _key;
    node.name = _accessible || !_tooltip.isEmpty() ? _tooltip : (_child ? _child->plainText() : QString());
    if (jsTrim(node.name).isEmpty()) node.name = _name;
    node.description = _description;
    node.press = [press = _press] { press({}, {}); };
    node.pressAt = _press;
    env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
  }
  WrapperBlock::paint(p, at, env);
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

// ---- NoSelectBlock --------------------------------------------------------------

NoSelectBlock::NoSelectBlock(BlockPtr child) : _child(std::move(child)) {
  if (_child) adopt(*_child);
}

QSizeF NoSelectBlock::layout(qreal width) { return _child ? _child->size(width) : QSizeF(); }

void NoSelectBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (_child) _child->notePainted(env);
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

void noteTargets(const Block& block, const PaintEnv& env, const std::vector<QRectF>& rects,
                 const QStringList& names) {
  if (!env.accessible) return;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].isEmpty()) continue;
    const auto hit = block.hitTest(rects[i].center());
    if (!hit || !hit->press) continue;
    AccessibleNode node;
    node.key = hit->key;
    const QString given = qsizetype(i) < names.size() ? names[qsizetype(i)] : QString();
    node.name = !given.isEmpty() ? given : hit->tooltip;
    node.pressAt = hit->press;
    env.noteAccessible(std::move(node), rects[i]);
  }
}

void PaintEnv::noteTableAround(std::shared_ptr<const AccessibleTable> table, const QString& name, const QRectF& rect,
                               std::size_t mark) const {
  if (!accessible || mark > accessible->size()) return;
  auto& noted = *accessible;
  for (std::size_t i = noted.size(); i-- > mark;) {
    if (noted[i].role != QAccessible::Paragraph) continue;
    // What held the paragraph holds one node less.
    for (std::size_t k = mark; k < i; ++k)
      if (k + std::size_t(noted[k].span) >= i) --noted[k].span;
    noted.erase(noted.begin() + std::ptrdiff_t(i));
  }
  AccessibleNode node;
  node.key = QStringLiteral("table");
  node.role = QAccessible::Table;
  node.name = name;
  node.table = std::move(table);
  noteAccessibleAround(std::move(node), rect, mark);
}

}  // namespace feed
