#include "ui/kit/kit_parts.h"

#include <QPainter>

KitLabel* keyedLabel(const QString& text, const TextStyle& style, const QColor& color, QWidget* parent,
                     const QString& key, int lines) {
  auto* l = new KitLabel(text, style, color, lines, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

KitDot::KitDot(QColor color, QWidget* parent, int side) : QWidget(parent), _color(color) { setFixedSize(side, side); }

void KitDot::setColor(QColor color) {
  if (color == _color) return;
  _color = color;
  update();
}

void KitDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(_color);
  p.drawEllipse(QRectF(rect()));
}
