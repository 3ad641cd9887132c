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
  // A colour given while the theme changes is already the new theme's.
  if (_shownIn) _shownIn = AppTokens::of(this).brightness;
  update();
}

bool KitLabel::event(QEvent* event) {
  if (event->type() == QEvent::Polish && !_shownIn) _shownIn = AppTokens::of(this).brightness;
  return QWidget::event(event);
}

void KitLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || !_shownIn) return;
  const AppTokens& now = AppTokens::of(this);
  if (now.brightness == *_shownIn) return;
  if (auto followed = AppTokens::counterpart(AppTokens::forBrightness(*_shownIn), now, _color)) {
    _color = *followed;
    update();
  }
  _shownIn = now.brightness;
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

// The contents margins pad the text on every side.
QSize KitLabel::sizeHint() const {
  const LaidText t = layText(_text, shownStyle(), 1e6, 1);
  const QMargins m = contentsMargins();
  return QSize(int(std::ceil(t.size.width())) + m.left() + m.right(), int(std::ceil(t.lineHeight)) + m.top() + m.bottom());
}

QSize KitLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(m.left() + m.right(), int(std::ceil(lineHeightOf(shownStyle()))) + m.top() + m.bottom());
}

int KitLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int inner = std::max(width - m.left() - m.right(), 0);
  return int(std::ceil(layText(_text, shownStyle(), inner, _maxLines).size.height())) + m.top() + m.bottom();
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
  const QRect r = contentsRect();
  drawText(p, layText(_text, shownStyle(), r.width(), _maxLines), r, _align, _color);
}
