// velmora-svg: SVG documents drawn through Qt Svg.

#include <QPainter>
#include <QSvgRenderer>

#include "reply/svg_entry.h"

extern "C" Q_DECL_EXPORT bool velmora_svg_draw(const QByteArray& svg, QImage* into) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid() || !into || into->isNull()) return false;
  QPainter painter(into);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(into->size())));
  return true;
}
