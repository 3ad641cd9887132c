#include "reply_cards/spark.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace reply_cards {

namespace {
constexpr qreal kHeight = 34, kLine = 1.8, kLoneDot = 2.52, kEndDot = 2.7;

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }
}  // namespace

void paintSpark(QPainter& p, const QRectF& rect, const SparkValues& values, const QColor& color, bool zeroBased,
                const QColor& zeroColor) {
  double lo = 0, hi = 0;
  int count = 0;
  for (const auto& v : values)
    if (finite(v)) {
      lo = count ? std::min(lo, *v) : *v;
      hi = count ? std::max(hi, *v) : *v;
      ++count;
    }
  if (count < 2) return;
  if (zeroBased) lo = std::min(lo, 0.0), hi = std::max(hi, 0.0);
  const double span = hi - lo;
  const qreal w = rect.width(), h = rect.height();
  const std::size_t n = values.size();
  const auto x = [&](std::size_t i) { return rect.left() + (n == 1 ? w / 2 : 3 + (w - 6) * qreal(i) / qreal(n - 1)); };
  const auto y = [&](double v) { return rect.top() + (span == 0 ? h / 2 : h - 3 - (h - 6) * (v - lo) / span); };
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (zeroBased && lo < 0 && hi > 0) p.fillRect(QRectF(rect.left(), std::round(y(0) - 0.5), w, 1), zeroColor);
  QPen pen(color, kLine);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  std::size_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite(values[i])) continue;
    last = i;
    const bool before = i > 0 && finite(values[i - 1]), after = i + 1 < n && finite(values[i + 1]);
    if (before) continue;
    if (!after) {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(x(i), y(*values[i])), kLoneDot, kLoneDot);
      continue;
    }
    QPainterPath run(QPointF(x(i), y(*values[i])));
    for (std::size_t j = i + 1; j < n && finite(values[j]); ++j) run.lineTo(x(j), y(*values[j]));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(run);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(x(last), y(*values[last])), kEndDot, kEndDot);
  p.restore();
}

feed::BlockPtr sparkBlock(SparkValues values, QColor color, bool zeroBased, QColor zeroColor) {
  return std::make_shared<feed::PaintedBlock>(
      [](qreal width) { return QSizeF(width, kHeight); },
      [values = std::move(values), color, zeroBased, zeroColor](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        paintSpark(p, r, values, color, zeroBased, zeroColor);
      });
}

}  // namespace reply_cards
