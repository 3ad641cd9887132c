#include "ui/theme/running_arc.h"

#include <QPainter>

#include <cmath>
#include <numbers>

#include "ui/theme/app_theme.h"

namespace {

// Looks of the spinner.
struct RunningArcStyle {
  int side = 12;
  qreal stroke = 1.8;
  int frameMs = 16;
  qreal periodMs = 1333;  // one grow-and-shrink of the arc
};

const RunningArcStyle& arcStyle() {
  static const RunningArcStyle s;
  return s;
}

}  // namespace

RunningArc::RunningArc(QWidget* parent) : QWidget(parent) {
  const RunningArcStyle& s = arcStyle();
  setFixedSize(s.side, s.side);
  setAccessibleName(QStringLiteral("Отвечает"));
  _tick.setInterval(s.frameMs);
  connect(&_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize RunningArc::sizeHint() const { return {arcStyle().side, arcStyle().side}; }

void RunningArc::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _clock.start();
  _tick.start();
}

void RunningArc::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _tick.stop();
}

void RunningArc::paintEvent(QPaintEvent*) {
  const RunningArcStyle& s = arcStyle();
  const qreal t = _clock.isValid() ? qreal(_clock.elapsed()) / s.periodMs : 0;
  // The arc sweeps between a tenth and three quarters of the circle while it turns.
  const qreal phase = t - std::floor(t);
  const qreal sweep = 36 + 234 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
  const qreal start = std::fmod(t * 300, 360.0);

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Lc::of(this).accent, s.stroke, Qt::SolidLine, Qt::RoundCap));
  const qreal inset = s.stroke / 2;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  p.drawArc(box, int(-start * 16), int(-sweep * 16));
}
