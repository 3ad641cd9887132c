#include "ui/theme/running_arc.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "ui/theme/app_theme.h"

namespace {

// Looks of the spinner.
struct RunningArcStyle {
  int side = 12;
  qreal stroke = 1.8;
};

const RunningArcStyle& arcStyle() {
  static const RunningArcStyle s;
  return s;
}

// Every frame side by side, drawn in one go: one pass with warm caches costs
// less than a cold arc stroke in each frame.
QPixmap drawSheet(QSize size, qreal dpr, const QColor& color, qreal stroke) {
  const int w = qCeil(size.width() * dpr);
  QPixmap sheet(QSize(w * running_arc::kFrames, qCeil(size.height() * dpr)));
  sheet.fill(Qt::transparent);
  QPainter p(&sheet);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
  p.scale(dpr, dpr);
  const qreal inset = stroke / 2;
  for (int frame = 0; frame < running_arc::kFrames; ++frame) {
    const qreal t = qreal(frame) / running_arc::kSteps;
    // The arc sweeps between a tenth and three quarters of the circle while it turns.
    const qreal phase = t - std::floor(t);
    const qreal sweep = 36 + 234 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
    const qreal start = std::fmod(t * 300, 360.0);
    const QRectF box(QPointF(frame * w / dpr, 0), QSizeF(size));
    p.drawArc(box.adjusted(inset, inset, -inset, -inset), int(-start * 16), int(-sweep * 16));
  }
  return sheet;
}

}  // namespace

namespace running_arc {

int frameAt(qint64 ms) {
  const qint64 step = std::llround(qreal(std::max<qint64>(ms, 0)) * kSteps / kPeriodMs);
  return int(step % kFrames);
}

void paint(QPainter& p, const QRect& box, const QColor& color, qreal stroke, int frame) {
  struct Key {
    QRgb rgba;
    int w, h, dpr, stroke;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k, size_t seed = 0) const {
      return qHashMulti(seed, k.rgba, k.w, k.h, k.dpr, k.stroke);
    }
  };
  // A few colours and sizes at most: the cache starts over rather than grow.
  static std::unordered_map<Key, QPixmap, KeyHash> sheets;
  if (box.isEmpty()) return;
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const Key key{color.rgba(), box.width(), box.height(), qRound(dpr * 100), qRound(stroke * 100)};
  auto it = sheets.find(key);
  if (it == sheets.end()) {
    if (sheets.size() >= 16) sheets.clear();
    it = sheets.emplace(key, drawSheet(box.size(), dpr, color, stroke)).first;
  }
  const int w = it->second.width() / kFrames;
  const int at = ((frame % kFrames) + kFrames) % kFrames;
  p.drawPixmap(QRectF(box), it->second, QRectF(at * w, 0, w, it->second.height()));
}

}  // namespace running_arc

RunningArc::RunningArc(QWidget* parent) : QWidget(parent) {
  const RunningArcStyle& s = arcStyle();
  setFixedSize(s.side, s.side);
  setAccessibleName(QStringLiteral("Отвечает"));
  _tick.setInterval(running_arc::kFrameMs);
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
  QPainter p(this);
  const int frame = running_arc::frameAt(_clock.isValid() ? _clock.elapsed() : 0);
  running_arc::paint(p, rect(), Lc::of(this).accent, arcStyle().stroke, frame);
}
