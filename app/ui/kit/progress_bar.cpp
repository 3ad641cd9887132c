#include "ui/kit/progress_bar.h"

#include <QPainter>
#include <algorithm>

#include "ui/kit/buttons.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_tokens.h"

LinearProgress::LinearProgress(QWidget* parent, int thickness) : QWidget(parent) {
  setFixedHeight(thickness);
  _anim.setStartValue(0.0);
  _anim.setEndValue(1.0);
  _anim.setLoopCount(-1);
  connect(&_anim, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void LinearProgress::setValue(std::optional<qreal> value) {
  if (value) value = std::clamp<qreal>(*value, 0, 1);
  if (value == _value) return;
  _value = value;
  _sync();
  update();
}

void LinearProgress::_sync() {
  const auto d = AppMotion::d(this, std::chrono::milliseconds(1400));
  if (_value || !isVisible() || d.count() <= 0) {
    _anim.stop();
    return;
  }
  if (running()) return;
  _anim.setDuration(int(d.count()));
  _anim.start();
}

void LinearProgress::showEvent(QShowEvent*) { _sync(); }
void LinearProgress::hideEvent(QHideEvent*) { _anim.stop(); }

void LinearProgress::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  const qreal w = width();
  p.fillRect(rect(), t.fill);
  if (_value) {
    p.fillRect(QRectF(0, 0, w * *_value, height()), t.accent);
    return;
  }
  const qreal phase = running() ? _anim.currentValue().toReal() : 0.3;
  const qreal run = 0.3 * w;
  const qreal x = phase * (w + run) - run;
  p.fillRect(QRectF(x, 0, run, height()).intersected(QRectF(rect())), t.accent);
}

CircleSpinner::CircleSpinner(int side, qreal stroke, QWidget* parent) : QWidget(parent), _stroke(stroke) {
  setFixedSize(side, side);
  _turn.setStartValue(0.0);
  _turn.setEndValue(1.0);
  _turn.setLoopCount(-1);
  connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void CircleSpinner::showEvent(QShowEvent*) {
  const auto d = AppMotion::d(this, std::chrono::milliseconds(900));
  if (d.count() <= 0) return;
  _turn.setDuration(int(d.count()));
  _turn.start();
}

void CircleSpinner::hideEvent(QHideEvent*) { _turn.stop(); }

void CircleSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal phase = _turn.state() == QAbstractAnimation::Running ? _turn.currentValue().toReal() : 0.25;
  const qreal half = _stroke / 2;
  paintSpinner(p, QRectF(rect()).adjusted(half, half, -half, -half), phase, AppTokens::of(this).text3, _stroke);
}
