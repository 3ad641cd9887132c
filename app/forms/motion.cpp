#include "forms/motion.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <set>

namespace forms {

qint64 motionNow(const core::Clock* clock) {
  return (clock ? *clock : core::systemClock()).monotonicMs();
}

QEasingCurve standardEasing() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(0.2, 0), QPointF(0, 1), QPointF(1, 1));
  return c;
}

QEasingCurve easeInOut() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return c;
}

void Tween::aim(qreal to, qint64 now) {
  if (!_set) {
    jump(to);
    return;
  }
  if (to == _to) return;
  _from = at(now);
  _to = to;
  _start = now;
}

void Tween::jump(qreal to) {
  _set = true;
  _from = _to = to;
  _start = 0;
}

qreal Tween::at(qint64 now, bool reduced) const {
  if (reduced || _ms <= 0 || _from == _to) return _to;
  const qreal t = std::clamp<qreal>(qreal(now - _start) / _ms, 0, 1);
  if (t >= 1) return _to;
  return _from + (_to - _from) * _curve.valueForProgress(t);
}

bool Tween::moving(qint64 now, bool reduced) const {
  return !reduced && _ms > 0 && _from != _to && now - _start < _ms;
}

void askFrame(const std::weak_ptr<feed::Block>& block) {
  // Blocks with a frame asked for, by address; the pointer is only compared.
  static std::set<const void*> asked;
  auto b = block.lock();
  if (!b || !asked.insert(b.get()).second) return;
  const void* id = b.get();
  QTimer::singleShot(16, [block, id] {
    asked.erase(id);
    if (auto b = block.lock()) b->markDirty(false);
  });
}

QColor mixColor(const QColor& from, const QColor& to, qreal t) {
  if (!from.isValid()) return to.isValid() ? QColor(to.red(), to.green(), to.blue(), int(to.alpha() * t)) : to;
  if (!to.isValid()) return QColor(from.red(), from.green(), from.blue(), int(from.alpha() * (1 - t)));
  const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
  QColor out;
  out.setRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
              lerp(from.alphaF(), to.alphaF()));
  return out;
}

}  // namespace forms
