#include "ui/tokens/app_motion.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char kProperty[] = "velmoraDisableAnimations";

}  // namespace

bool AppMotion::reduce(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property(kProperty);
    if (v.isValid()) return v.toBool();
  }
  return false;
}

std::chrono::milliseconds AppMotion::d(const QWidget* w, std::chrono::milliseconds duration) {
  return reduce(w) ? std::chrono::milliseconds::zero() : duration;
}

void AppMotion::setDisableAnimations(QWidget* w, bool disable) {
  w->setProperty(kProperty, disable);
}

void AppMotion::clearDisableAnimations(QWidget* w) { w->setProperty(kProperty, QVariant()); }

bool AppMotion::platformDisablesAnimations() {
  return !QApplication::isEffectEnabled(Qt::UI_General);
}

void AppMotion::fadeOut(QWidget* w, std::chrono::milliseconds duration, std::function<void()> then) {
  const auto length = d(w, duration);
  if (length.count() == 0) {
    then();
    return;
  }
  auto* effect = new QGraphicsOpacityEffect(w);
  w->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", w);
  fade->setDuration(int(length.count()));
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  QObject::connect(fade, &QPropertyAnimation::finished, w, std::move(then));
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}
