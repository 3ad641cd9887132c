#include "model_picker/line_cache.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "ui/kit/kit_paint.h"

namespace {

// A row paints a handful of texts; more than this means they keep changing.
constexpr size_t kMostLines = 12;

}  // namespace

const LineCache::Line& LineCache::_line(const QString& text, const TextStyle& style, qreal width) {
  for (const Line& l : _lines)
    if (l.width == width && l.text == text && l.style == style) return l;
  if (_lines.size() >= kMostLines) _lines.erase(_lines.begin());
  const LaidText laid = layText(text, style, width, 1);
  Line line;
  line.text = text;
  line.style = style;
  line.width = width;
  line.drawn = laid.widths.value(0);
  line.lineHeight = laid.lineHeight;
  QTextLayout layout(laid.lines.value(0), laid.font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine one = layout.createLine();
  if (one.isValid()) one.setLineWidth(1e6);
  layout.endLayout();
  line.top = laid.baseline - (one.isValid() ? one.ascent() : 0);
  line.runs = layout.glyphRuns();
  _lines.push_back(std::move(line));
  return _lines.back();
}

void LineCache::draw(QPainter& p, const QString& text, const TextStyle& style, const QRectF& box,
                     Qt::Alignment align, const QColor& color) {
  const Line& line = _line(text, style, box.width());
  qreal x = box.left();
  if (align & Qt::AlignHCenter) x += (box.width() - line.drawn) / 2;
  if (align & Qt::AlignRight) x += box.width() - line.drawn;
  const qreal y = box.top() + (box.height() - line.lineHeight) / 2 + line.top;
  p.save();
  p.setPen(color);
  for (const QGlyphRun& run : line.runs) p.drawGlyphRun(QPointF(x, y), run);
  p.restore();
}
