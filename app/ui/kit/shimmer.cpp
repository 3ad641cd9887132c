#include "ui/kit/shimmer.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/kit/kit_paint.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"

namespace {

QColor lerp(const QColor& a, const QColor& b, qreal t) {
  const QColor x = a.toRgb(), y = b.toRgb();
  return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t),
                          float(x.greenF() + (y.greenF() - x.greenF()) * t),
                          float(x.blueF() + (y.blueF() - x.blueF()) * t),
                          float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
}

}  // namespace

ShimmerText::ShimmerText(const QString& text, const TextStyle& style, const QColor& highlight,
                         bool active, int maxLines, QWidget* parent)
    : QWidget(parent),
      _text(text),
      _style(style),
      _highlight(highlight),
      _active(active),
      _maxLines(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _decide();
}

void ShimmerText::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  // A new text sweeps from the left edge again.
  if (animating()) _anim->setCurrentTime(0);
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  updateGeometry();
  update();
  _decide();
}

void ShimmerText::setStyle(const TextStyle& style) {
  _style = style;
  updateGeometry();
  update();
  _decide();
}

void ShimmerText::setHighlight(const QColor& highlight) {
  _highlight = highlight;
  update();
  _decide();
}

void ShimmerText::setActive(bool active) {
  _active = active;
  update();
  _decide();
}

void ShimmerText::setMaxLines(int maxLines) {
  _maxLines = maxLines;
  updateGeometry();
  update();
  _decide();
}

bool ShimmerText::moving() const { return _active && !AppMotion::reduce(this); }

QColor ShimmerText::baseColor() const {
  if (_style.color.isValid()) return _style.color;
  const QColor ambient = palette().color(QPalette::WindowText);
  return ambient.isValid() ? ambient : QColor(0x9E, 0x9E, 0x9E);
}

QColor ShimmerText::highlightColor() const {
  if (_highlight.isValid()) return _highlight;
  if (const AppTheme* theme = AppTheme::of(this)) return theme->colorScheme.onSurface;
  return palette().color(QPalette::WindowText);
}

TextStyle ShimmerText::shownStyle() const { return AppTextScale::at(this, _style); }

QVariantAnimation& ShimmerText::animation() {
  if (!_anim) {
    _anim = new QVariantAnimation(this);
    _anim->setStartValue(0.0);
    _anim->setEndValue(1.0);
    _anim->setDuration(kPeriodMs);
    _anim->setLoopCount(-1);
    // Each frame also notices reduced motion set above since the last one.
    connect(_anim, &QVariantAnimation::valueChanged, this, [this] {
      update();
      if (!moving()) _decide();
    });
  }
  return *_anim;
}

void ShimmerText::_decide() {
  if (!moving()) {
    if (_anim && _anim->state() != QAbstractAnimation::Stopped) _anim->stop();
    return;
  }
  // Hidden, it only waits.
  if (!isVisible()) {
    if (animating()) _anim->pause();
    return;
  }
  QVariantAnimation& a = animation();
  if (a.state() == QAbstractAnimation::Paused)
    a.resume();
  else if (a.state() == QAbstractAnimation::Stopped)
    a.start();
}

bool ShimmerText::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::DynamicPropertyChange:
      _decide();
      update();
      break;
    default:
      break;
  }
  return handled;
}

QSize ShimmerText::sizeHint() const {
  const LaidText t = layText(_text, shownStyle(), 1e6, 1);
  return QSize(int(std::ceil(t.size.width())), int(std::ceil(t.lineHeight)));
}

QSize ShimmerText::minimumSizeHint() const {
  return QSize(0, int(std::ceil(lineHeightOf(shownStyle()))));
}

int ShimmerText::heightForWidth(int width) const {
  return int(std::ceil(layText(_text, shownStyle(), width, _maxLines).size.height()));
}

KitSemantics ShimmerText::semantics() const {
  KitSemantics s;
  s.role = QAccessible::StaticText;
  s.name = _text;
  return s;
}

void ShimmerText::paintEvent(QPaintEvent*) {
  const TextStyle style = shownStyle();
  const LaidText laid = layText(_text, style, width(), _maxLines);
  const QColor base = baseColor();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!moving()) {
    drawText(p, laid, rect(), Qt::AlignLeft, base);
    return;
  }
  const QColor high = highlightColor();
  const QColor middle = lerp(base, high, 0.55);
  const qreal band = std::max<qreal>(48, 4 * (style.size > 0 ? style.size : 14));
  const qreal t = _anim ? _anim->currentValue().toReal() : 0;
  const qreal left = (laid.size.width() + 2 * band) * t - 2 * band;
  QLinearGradient sweep(left, 0, left + 2 * band, 0);
  sweep.setSpread(QGradient::PadSpread);
  sweep.setColorAt(0, base);
  sweep.setColorAt(0.25, middle);
  sweep.setColorAt(0.5, high);
  sweep.setColorAt(0.75, middle);
  sweep.setColorAt(1, base);
  p.setFont(laid.font);
  p.setPen(QPen(QBrush(sweep), 1));
  for (int i = 0; i < laid.lines.size(); ++i)
    p.drawText(QPointF(0, i * laid.lineHeight + laid.baseline), laid.lines[i]);
}
