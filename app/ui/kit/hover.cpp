#include "ui/kit/hover.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

HoverScope::HoverScope(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  setFocusPolicy(Qt::NoFocus);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    _update(_hover, now && (now == this || isAncestorOf(now)));
  });
}

HoverScope* HoverScope::of(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (auto* scope = qobject_cast<HoverScope*>(p)) return scope;
  }
  return nullptr;
}

void HoverScope::enterEvent(QEnterEvent* event) {
  _update(true, _focus);
  QWidget::enterEvent(event);
}

void HoverScope::leaveEvent(QEvent* event) {
  _update(false, _focus);
  QWidget::leaveEvent(event);
}

void HoverScope::_update(bool hover, bool focus) {
  const bool was = active();
  _hover = hover;
  _focus = focus;
  if (active() != was) Q_EMIT activeChanged(active());
}

HoverReveal::HoverReveal(QWidget* child, QWidget* parent)
    : QWidget(parent), _effect(new QGraphicsOpacityEffect(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  _effect->setOpacity(1);
  setGraphicsEffect(_effect);
  _fade.setDuration(int(kFade.count()));
  connect(&_fade, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { _effect->setOpacity(v.toReal()); });
  _attach();
}

qreal HoverReveal::opacity() const { return _effect->opacity(); }

bool HoverReveal::event(QEvent* event) {
  // An ancestor may have moved under a scope since: look again when shown.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) _attach();
  return QWidget::event(event);
}

void HoverReveal::_attach() {
  HoverScope* scope = HoverScope::of(this);
  if (scope == _scope) return;
  if (_scope) disconnect(_scope, nullptr, this, nullptr);
  _scope = scope;
  if (_scope) {
    connect(_scope, &HoverScope::activeChanged, this, [this](bool a) { _apply(a, true); });
    _apply(_scope->active(), false);
  } else {
    _apply(true, false);
  }
}

void HoverReveal::_apply(bool active, bool animate) {
  // Hidden content takes no pointer input; child widgets are marked one by one, as the
  // attribute does not pass down.
  const auto children = findChildren<QWidget*>();
  setAttribute(Qt::WA_TransparentForMouseEvents, !active);
  for (QWidget* w : children) w->setAttribute(Qt::WA_TransparentForMouseEvents, !active);
  const qreal target = active ? 1 : 0;
  _fade.stop();
  if (!animate) {
    _effect->setOpacity(target);
    return;
  }
  _fade.setStartValue(_effect->opacity());
  _fade.setEndValue(target);
  _fade.start();
}
