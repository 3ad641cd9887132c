#include "ui/tokens/app_motion.h"

#include <QApplication>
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
