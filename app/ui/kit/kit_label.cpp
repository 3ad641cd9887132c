#include "ui/kit/kit_label.h"

#include <QPainter>

#include "ui/tokens/app_text_scale.h"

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

TextStyle KitLabel::shownStyle() const { return AppTextScale::at(this, _style); }

QSize KitLabel::sizeHint() const {
  const LaidText t = layText(_text, shownStyle(), 1e6, 1);
  return QSize(int(std::ceil(t.size.width())), int(std::ceil(t.lineHeight)));
}

QSize KitLabel::minimumSizeHint() const { return QSize(0, int(std::ceil(lineHeightOf(shownStyle())))); }

int KitLabel::heightForWidth(int width) const {
  return int(std::ceil(layText(_text, shownStyle(), width, _maxLines).size.height()));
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
  drawText(p, layText(_text, shownStyle(), width(), _maxLines), rect(), _align, _color);
}
