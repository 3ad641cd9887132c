#pragma once

// One-line texts laid out once and drawn from their glyphs: a row that paints
// the same text in a box of the same width again draws without shaping it.
// Draws as drawLine does: cut with an ellipsis, centred vertically in the box.

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QRectF>
#include <QString>
#include <vector>

#include "ui/tokens/app_text.h"

class QPainter;

class LineCache {
 public:
  void draw(QPainter& p, const QString& text, const TextStyle& style, const QRectF& box, Qt::Alignment align,
            const QColor& color);

 private:
  struct Line {
    QString text;
    TextStyle style;
    qreal width = 0;
    qreal drawn = 0;  // the laid line's own width
    qreal lineHeight = 0, top = 0;  // top: from the line's top to the glyphs' origin
    QList<QGlyphRun> runs;
  };
  const Line& _line(const QString& text, const TextStyle& style, qreal width);

  std::vector<Line> _lines;
};
