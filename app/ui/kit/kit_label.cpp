#include "ui/kit/kit_label.h"

#include <QPainter>

KitLabel::KitLabel(const QString& text, const TextStyle& style, const QColor& color,
                   int maxLines, QWidget* parent)
    : QWidget(parent), _text(text), _style(style), _color(color), _maxLines(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void KitLabel::setText(const QString& text) {
  const bool renamed = text != _text;
  _text = text;
  if (renamed && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  updateGeometry();
  update();
}

void KitLabel::setColor(const QColor& color) {
  _color = color;
  update();
}

void KitLabel::setStyle(const TextStyle& style) {
  _style = style;
  updateGeometry();
  update();
}

void KitLabel::setAlignment(Qt::Alignment align) {
  _align = align;
  update();
}

QSize KitLabel::sizeHint() const {
  const LaidText t = layText(_text, _style, 1e6, 1);
  return QSize(int(std::ceil(t.size.width())), int(std::ceil(t.lineHeight)));
}

QSize KitLabel::minimumSizeHint() const { return QSize(0, int(std::ceil(lineHeightOf(_style)))); }

int KitLabel::heightForWidth(int width) const {
  return int(std::ceil(layText(_text, _style, width, _maxLines).size.height()));
}

KitSemantics KitLabel::semantics() const {
  KitSemantics s;
  s.role = _heading ? QAccessible::Heading : QAccessible::StaticText;
  s.name = accessibleName().isEmpty() ? _text : accessibleName();
  return s;
}

void KitLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  drawText(p, layText(_text, _style, width(), _maxLines), rect(), _align, _color);
}
