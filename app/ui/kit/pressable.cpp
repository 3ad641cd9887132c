#include "ui/kit/pressable.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include <algorithm>

#include "ui/kit/keyboard.h"
#include "ui/tokens/app_motion.h"

PressableStyle PressableStyle::of(const QWidget* w) {
  PressableStyle s;
  const AppTokens& t = AppTokens::of(w);
  s.focusRing = t.text;
  s.ringGap = t.bg;
  return s;
}

void paintFocusRing(QPainter& p, const PressableStyle& style, const QRectF& box, qreal radius) {
  const qreal half = style.ringWidth / 2;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(style.focusRing, style.ringWidth));
  p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), std::max<qreal>(radius - half, 0)));
  const qreal in = style.ringWidth + style.gapWidth / 2;
  p.setPen(QPen(style.ringGap, style.gapWidth));
  p.drawPath(roundedRect(box.adjusted(in, in, -in, -in), std::max<qreal>(radius - in, 0)));
  p.setPen(Qt::NoPen);
}

Pressable::Pressable(QWidget* parent) : QWidget(parent), _scale(this, qreal(1)) {
  _longPress.setSingleShot(true);
  _longPress.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  connect(&_longPress, &QTimer::timeout, this, [this] {
    if (!_pressed || !_onLongPress) return;
    _set(false);
    auto call = _onLongPress;
    call();
  });
  _sync();
}

void Pressable::setOnTap(std::function<void()> onTap) {
  _onTap = std::move(onTap);
  _sync();
}

void Pressable::setOnLongPress(std::function<void()> onLongPress) {
  _onLongPress = std::move(onLongPress);
  _sync();
}

void Pressable::setSemanticLabel(const QString& label) {
  // Each set tells assistive technology of a new name: only a real change does.
  if (label != accessibleName()) setAccessibleName(label);
}

void Pressable::setSemanticDescription(const QString& description) {
  if (description != accessibleDescription()) setAccessibleDescription(description);
}

void Pressable::setSelected(std::optional<bool> selected) {
  if (selected == _selected) return;
  _selected = selected;
  QAccessible::State changed;
  changed.selected = true;
  kitAnnounceState(this, changed);
}

void Pressable::setToggled(std::optional<bool> toggled) {
  if (toggled == _toggled) return;
  _toggled = toggled;
  QAccessible::State changed;
  changed.checked = true;
  kitAnnounceState(this, changed);
}

void Pressable::setExpanded(std::optional<bool> expanded) {
  if (expanded == _expanded) return;
  _expanded = expanded;
  QAccessible::State changed;
  changed.expanded = changed.collapsed = true;
  kitAnnounceState(this, changed);
}

KitSemantics Pressable::semantics() const {
  KitSemantics s;
  s.role = _radio ? QAccessible::RadioButton : _button || !_toggled ? QAccessible::Button : QAccessible::CheckBox;
  s.name = accessibleName();
  // An icon with no words is read by its tooltip.
  if (s.name.trimmed().isEmpty()) s.name = toolTip();
  s.description = accessibleDescription();
  s.enabled = active();
  s.focusable = active();
  s.checked = _toggled;
  s.selected = _selected;
  s.expanded = _expanded;
  if (_onTap) {
    auto* self = const_cast<Pressable*>(this);
    s.actions.append({QAccessibleActionInterface::pressAction(), [self] { self->tap(); }});
    if (_toggled) {
      s.actions.append({QAccessibleActionInterface::toggleAction(), [self] { self->tap(); }});
    }
  }
  return s;
}

void Pressable::setRadius(qreal radius) {
  _radius = radius;
  update();
}

void Pressable::setMinSize(std::optional<QSize> size) {
  _minSize = size;
  updateGeometry();
}

void Pressable::_sync() {
  if (active()) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  } else {
    setFocusPolicy(Qt::NoFocus);
    unsetCursor();
    _set(false);
    if (hasFocus()) clearFocus();
  }
}

QSize Pressable::sizeHint() const {
  QSize s = contentSize();
  if (_minSize) s = s.expandedTo(*_minSize);
  return s;
}

QRect Pressable::contentRect() const {
  const QSize c = contentSize().boundedTo(size());
  if (!_minSize) return rect();
  return QRect(QPoint((width() - c.width()) / 2, (height() - c.height()) / 2), c);
}

void Pressable::_set(bool pressed) {
  if (pressed == _pressed) return;
  _pressed = pressed;
  const PressableStyle st = PressableStyle::of(this);
  const bool scaled = _pressed && !AppMotion::reduce(this);
  _scale.to(scaled ? st.pressedScale : qreal(1), AppMotion::d(this, st.pressDuration),
            QEasingCurve::OutCubic);
  if (!_pressed) _longPress.stop();
  update();
}

void Pressable::tap() {
  if (!_onTap) return;
  auto call = _onTap;  // the action may rebuild this widget's actions
  call();
}

void Pressable::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = contentRect();
  const qreal k = _scale.real();
  if (k != 1) {
    p.translate(box.center());
    p.scale(k, k);
    p.translate(-box.center());
  }
  p.save();
  paintContent(p);
  p.restore();
  if (_focusShown) paintFocusRing(p, PressableStyle::of(this), box, _radius);
}

void Pressable::mousePressEvent(QMouseEvent* event) {
  if (!active() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  _set(true);
  if (_onLongPress) _longPress.start();
}

void Pressable::mouseMoveEvent(QMouseEvent* event) {
  if (_pressed && !rect().contains(event->position().toPoint())) _set(false);
}

void Pressable::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed || event->button() != Qt::LeftButton) return;
  _set(false);
  if (rect().contains(event->position().toPoint())) tap();
}

void Pressable::keyPressEvent(QKeyEvent* event) {
  if (!active()) {
    event->ignore();
    return;
  }
  if (!_focusShown && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
    _focusShown = true;  // a key press while focused switches to the keyboard's highlight
    update();
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!event->isAutoRepeat()) tap();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void Pressable::focusInEvent(QFocusEvent* event) {
  _focusShown = focusRingReason(event->reason());
  update();
  QWidget::focusInEvent(event);
}

void Pressable::focusOutEvent(QFocusEvent* event) {
  _focusShown = false;
  _set(false);
  update();
  QWidget::focusOutEvent(event);
}
