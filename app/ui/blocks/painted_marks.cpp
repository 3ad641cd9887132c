#include "ui/blocks/painted_marks.h"

#include <QPainter>

#include "ui/kit/lucide.h"

namespace feed {

BlockPtr lucideMark(const QString& name, qreal size, QColor color, qreal stroke) {
  return std::make_shared<PaintedBlock>([size](qreal) { return QSizeF(size, size); },
                                        [name, color, stroke](QPainter& p, const QRectF& r, const PaintEnv&) {
                                          p.save();
                                          p.setRenderHint(QPainter::Antialiasing);
                                          LucideIcon::paint(p, r, LucideIcon::pathOf(name), color, stroke);
                                          p.restore();
                                        });
}

BlockPtr dotMark(qreal size, QColor color) {
  return std::make_shared<PaintedBlock>([size](qreal) { return QSizeF(size, size); },
                                        [color](QPainter& p, const QRectF& r, const PaintEnv&) {
                                          p.save();
                                          p.setRenderHint(QPainter::Antialiasing);
                                          p.setPen(Qt::NoPen);
                                          p.setBrush(color);
                                          p.drawEllipse(r);
                                          p.restore();
                                        });
}

}  // namespace feed
