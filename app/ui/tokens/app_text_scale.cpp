#include "ui/tokens/app_text_scale.h"

#include <QApplication>
#include <QLayout>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kScalingOff[] = "velmoraTextScalingOff";

// The widgets with scaling off (also kept as their property): a lookup per
// parent instead of a property search.
QSet<const QWidget*>& scalingOffWidgets() {
  static QSet<const QWidget*> widgets;
  return widgets;
}

// Sizes that came from text are asked for again and every widget repaints.
void relayout(QWidget* w) {
  w->updateGeometry();
  if (QLayout* l = w->layout()) l->invalidate();
  w->update();
}

void relayoutAll() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  for (QWidget* w : QApplication::allWidgets()) relayout(w);
}

}  // namespace

AppTextScale::AppTextScale() { connect(this, &AppTextScale::changed, this, relayoutAll); }

AppTextScale& AppTextScale::instance() {
  static AppTextScale* scale = new AppTextScale;  // lives as long as the process
  return *scale;
}

qreal AppTextScale::clamp(qreal value) {
  if (!std::isfinite(value)) return value > 0 ? kMax : value < 0 ? kMin : kDefault;
  return std::clamp(value, kMin, kMax);
}

void AppTextScale::setValue(qreal value) {
  const qreal v = clamp(value);
  if (v == _value) return;
  _value = v;
  Q_EMIT changed();
}

void AppTextScale::setPlatformFactor(qreal factor) {
  if (!std::isfinite(factor) || factor <= 0 || factor == _platform) return;
  _platform = factor;
  Q_EMIT changed();
}

qreal AppTextScale::combine(qreal platform, qreal chosen) {
  return std::clamp(platform * chosen, qreal(0.7), qreal(2.5));
}

qreal AppTextScale::of(const QWidget* w) {
  const auto& off = scalingOffWidgets();
  if (!off.isEmpty())
    for (; w; w = w->parentWidget())
      if (off.contains(w)) return 1;
  return instance().effective();
}

void AppTextScale::setScalingOff(QWidget* w, bool off) {
  w->setProperty(kScalingOff, off ? QVariant(true) : QVariant());
  auto& widgets = scalingOffWidgets();
  if (off && !widgets.contains(w)) {
    widgets.insert(w);
    QObject::connect(w, &QObject::destroyed, [w] { scalingOffWidgets().remove(w); });
  } else if (!off) {
    widgets.remove(w);
  }
  relayout(w);
  for (QWidget* c : w->findChildren<QWidget*>()) relayout(c);
}

TextStyle AppTextScale::at(const QWidget* w, const TextStyle& style) {
  return apply(style, of(w));
}

TextStyle AppTextScale::apply(const TextStyle& style, qreal scale) {
  TextStyle s = style;
  s.size *= scale;
  s.letterSpacing *= scale;
  return s;
}
