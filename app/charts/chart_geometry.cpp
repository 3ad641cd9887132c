#include "charts/chart_geometry.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "reply/ru_numbers.h"

namespace charts {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

int intervals(const Range& r) {
  const double n = std::round((r.high - r.low) / r.step);
  return std::isfinite(n) ? int(std::clamp(n, 1.0, 40.0)) : 1;
}

}  // namespace

double RightAxis::toLeft(double x) const {
  const double span = rightMax - rightMin;
  if (span == 0) return leftMin;
  return leftMin + (x - rightMin) / span * (leftMax - leftMin);
}

double RightAxis::toRight(double v) const {
  const double span = leftMax - leftMin;
  if (span == 0) return rightMin;
  return rightMin + (v - leftMin) / span * (rightMax - rightMin);
}

bool rightOn(const ChartSpec& spec, const std::vector<int>& visible) {
  if (!spec.hasRight()) return false;
  bool right = false, left = false;
  for (int i : visible) {
    if (i < 0 || std::size_t(i) >= spec.series.size()) continue;
    (spec.series[std::size_t(i)].onRight ? right : left) = true;
  }
  return right && left;
}

Range yRange(const ChartSpec& spec, const std::vector<int>& visible) {
  double lo = kInf, hi = -kInf;
  if (spec.stacked && spec.type == u"bar") {
    for (int row = 0; row < spec.count(); ++row) {
      double pos = 0, neg = 0;
      for (int i : visible) {
        const ChartSeries& s = spec.series[std::size_t(i)];
        if (std::size_t(row) < s.ys.size() && s.ys[std::size_t(row)]) {
          const double v = *s.ys[std::size_t(row)];
          (v >= 0 ? pos : neg) += v;
        }
      }
      hi = std::max(hi, pos);
      lo = std::min(lo, neg);
    }
    if (std::isfinite(hi) && hi < 0) hi = 0;
    if (std::isfinite(lo) && lo > 0) lo = 0;
  } else {
    const bool right = rightOn(spec, visible);
    for (int i : visible) {
      const ChartSeries& s = spec.series[std::size_t(i)];
      if (right && s.onRight) continue;
      for (const MaybeNum& v : s.ys)
        if (v) {
          lo = std::min(lo, *v);
          hi = std::max(hi, *v);
        }
    }
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = 0;
    hi = 1;
  }
  if (spec.type == u"bar" || spec.type == u"area") {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  } else if (lo >= 0 && lo <= 0.4 * hi) {
    lo = 0;
  }
  if (spec.yMin) lo = *spec.yMin;
  if (spec.yMax) hi = *spec.yMax;
  if (hi <= lo) hi = lo + 1;
  return niceRange(lo, hi, 4, !spec.yMin, !spec.yMax);
}

Range xRange(const ChartSpec& spec, const std::vector<int>& visible, bool narrow) {
  if (spec.byCategory()) return {-0.5, spec.count() - 0.5, 1};
  double lo = kInf, hi = -kInf;
  for (int i : visible)
    for (double x : spec.series[std::size_t(i)].xs) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  if (!std::isfinite(lo)) return {0, 1, 0.25};
  if (spec.type == u"scatter" && hi > lo) {
    const double pad = (hi - lo) * 0.04;
    lo -= pad;
    hi += pad;
  }
  Range r = niceRange(lo, hi, narrow ? 3 : 5);
  if (spec.xKind == u"time" && r.step < 1) r.step = 1;
  return r;
}

qreal yWidth(const ChartSpec& spec, const Range& range, const Measure& m) {
  const int n = intervals(range);
  qreal widest = 0;
  for (int i = 0; i <= n; ++i)
    widest = std::max(widest, m.width(formatChartValue(true, spec.format, spec.unit, range.low + range.step * i)));
  return widest + 12;
}

XPlan xPlan(const ChartSpec& spec, int count, const Measure& m, qreal plotWidth) {
  const qreal slot = plotWidth / std::max(count, 1);
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  auto fits = [&](int every, int lines) {
    const qreal w = slot * every - 8;
    if (w < 12) return false;
    for (int i = 0; i < count; i += every) {
      const QString label = cutText(i < spec.categories.size() ? spec.categories[i] : QString(), 28);
      if (lines == 1) {
        if (m.width(label) > w) return false;
        continue;
      }
      if (m.lines(label, w) > lines) return false;
      for (const QString& word : label.split(blanks, Qt::SkipEmptyParts))
        if (m.width(word) > w) return false;
    }
    return true;
  };
  XPlan plan;
  if (fits(1, 1)) {
    plan.every = 1;
    plan.lines = 1;
  } else if (fits(1, 2)) {
    plan.every = 1;
    plan.lines = 2;
  } else {
    qsizetype longest = 0;
    for (const QString& c : spec.categories) longest = std::max(longest, c.size());
    if (longest > 12 || slot - 8 < 38 * m.scale) {
      plan.lines = 1;
      plan.every = std::max(count, 1);
      for (int every = 1; every < count; ++every)
        if (fits(every, 1)) {
          plan.every = every;
          break;
        }
    }
  }
  plan.band = m.lineHeight * plan.lines + 8;
  plan.labelWidth = slot * plan.every - 8;
  return plan;
}

std::pair<double, double> alignRight(int n, MaybeNum fixedMin, MaybeNum fixedMax, double low, double high) {
  if (fixedMin && fixedMax) return {*fixedMin, *fixedMax};
  n = std::max(n, 1);
  const double h = 1e-9 * (high - low);
  double magnitude = std::pow(10.0, std::floor(std::log10((high - low) / n)) - 1);
  if (!std::isfinite(magnitude) || magnitude <= 0) magnitude = 1e-300;
  static const double mults[] = {1, 2, 2.5, 5};
  for (int decade = 0; decade < 60; ++decade) {
    for (double mult : mults) {
      const double step = mult * magnitude;
      if (fixedMin) {
        const double top = *fixedMin + n * step;
        if (top >= high - h) return {*fixedMin, top};
      } else if (fixedMax) {
        const double bottom = *fixedMax - n * step;
        if (bottom <= low + h) return {bottom, *fixedMax};
      } else {
        const double base = std::floor(low / step) * step;
        const double top = base + n * step;
        if (top >= high - h) return {base, top};
      }
    }
    magnitude *= 10;
  }
  return {fixedMin.value_or(low), fixedMax.value_or(high)};
}

RightAxis prepRight(const ChartSpec& spec, const std::vector<int>& visible, const Range& left, const Measure& m) {
  RightAxis axis;
  axis.on = rightOn(spec, visible);
  axis.leftMin = left.low;
  axis.leftMax = left.high;
  if (!axis.on) return axis;
  bool zero = spec.type == u"area";
  double lo = kInf, hi = -kInf;
  for (int i : visible) {
    const ChartSeries& s = spec.series[std::size_t(i)];
    if (!s.onRight) continue;
    if (spec.type == u"bar" && !s.asLine) zero = true;
    for (const MaybeNum& v : s.ys)
      if (v) {
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
      }
  }
  if (!std::isfinite(lo)) {
    lo = 0;
    hi = 1;
  }
  if (zero) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  } else if (lo >= 0 && lo <= 0.4 * hi) {
    lo = 0;
  }
  if (hi <= lo) hi = lo + (std::fabs(lo) >= 1e-9 ? 0.1 * std::fabs(lo) : 1);
  const int n = intervals(left);
  const Y2Axis& y2 = *spec.y2;
  std::tie(axis.rightMin, axis.rightMax) = alignRight(n, y2.min, y2.max, lo, hi);
  qreal widest = 0;
  for (int i = 0; i <= n; ++i)
    widest = std::max(widest, m.width(y2.fmt(axis.rightMin + (axis.rightMax - axis.rightMin) / n * i)));
  axis.width = widest + 12;
  return axis;
}

QString rightLabel(const ChartSpec& spec, const RightAxis& axis, double v) {
  double x = std::round(axis.toRight(v) * 1e9) / 1e9;
  if (x == 0) x = 0;  // no negative zero
  return spec.y2 ? spec.y2->fmt(x) : QString();
}

std::optional<QString> rightCaption(const ChartSpec& spec, const std::vector<int>& visible) {
  if (!spec.hasRight() || !rightOn(spec, visible)) return std::nullopt;
  return spec.y2->caption();
}

std::vector<double> gridValues(const Range& range) {
  std::vector<double> out;
  if (!(range.step > 0)) return out;
  const double first = std::ceil(range.low / range.step - 1e-9);
  for (int k = 0; k <= 200; ++k) {
    const double v = (first + k) * range.step;
    if (v > range.high + range.step * 1e-9) break;
    out.push_back(std::fabs(v) < range.step * 1e-9 ? 0 : v);
  }
  return out;
}

double rodWidth(double plotWidth, int count, int rodsPerGroup) {
  rodsPerGroup = std::max(rodsPerGroup, 1);
  const double w = ((plotWidth / std::max(count, 1)) * 0.62 - 2.0 * (rodsPerGroup - 1)) / rodsPerGroup;
  return std::clamp(w, 4.0, 30.0);
}

double rodRadius(double w) { return std::clamp(w / 3, 2.0, 5.0); }

std::vector<std::vector<Segment>> rodsOf(const ChartSpec& spec, int row, const std::vector<int>& visible,
                                         const RightAxis& right) {
  auto valueAt = [&](int s) -> MaybeNum {
    const ChartSeries& series = spec.series[std::size_t(s)];
    return row >= 0 && std::size_t(row) < series.ys.size() ? series.ys[std::size_t(row)] : std::nullopt;
  };
  std::vector<std::vector<Segment>> rods;
  if (spec.stacked) {
    std::vector<Segment> rod;
    double p = 0, q = 0;
    for (int s : visible) {
      const MaybeNum v = valueAt(s);
      if (!v || *v == 0) continue;
      if (*v > 0) {
        rod.push_back({p, p + *v, s});
        p += *v;
      } else {
        rod.push_back({q + *v, q, s});
        q += *v;
      }
    }
    if (rod.empty()) rod.push_back({0, 0, -1});
    rods.push_back(std::move(rod));
    return rods;
  }
  for (int s : visible) {
    const ChartSeries& series = spec.series[std::size_t(s)];
    if (series.asLine) continue;
    const MaybeNum v = valueAt(s);
    if (!v) {
      rods.push_back({{0, 0, -1}});
      continue;
    }
    double from = 0, to = *v;
    if (right.on && series.onRight) {
      from = right.toLeft(0);
      to = right.toLeft(*v);
    }
    rods.push_back({{from, to, s}});
  }
  if (rods.empty()) rods.push_back({{0, 0, -1}});
  return rods;
}

bool autoHorizontal(const ChartSpec& spec, const std::vector<int>& visible, const Measure& m, qreal plotWidth) {
  const int n = spec.count();
  if (spec.type != u"bar" || n < 2 || n > 20 || rightOn(spec, visible) || spec.hasCombo()) return false;
  return xPlan(spec, n, m, plotWidth).every > 1;
}

qreal horizontalHeight(const ChartSpec& spec, int visibleCount, qreal base, qreal rowText) {
  const int k = spec.stacked ? 1 : std::max(visibleCount, 1);
  return std::clamp(std::max(qreal(k * 16 + 14), rowText) * spec.count() + 30, base, qreal(520));
}

std::pair<qreal, int> hBarLabels(const ChartSpec& spec, const Measure& m, qreal width) {
  if (spec.categories.isEmpty()) return {12, 1};
  qreal widest = 0;
  for (const QString& c : spec.categories) widest = std::max(widest, m.width(cutText(c, 18)));
  // Larger text may take more of the width, up to about half of it.
  const qreal column = std::min(widest + 12, std::min(0.42 * std::max<qreal>(m.scale, 1), 0.55) * width);
  int lines = 1;
  if (m.lines)
    for (const QString& c : spec.categories) lines = std::max(lines, std::min(m.lines(cutText(c, 36), column - 12), 2));
  return {column, lines};
}

HBarPlan hBarPlan(const ChartSpec& spec, const Range& range, const Measure& m, qreal width) {
  HBarPlan plan;
  std::tie(plan.labelColumn, plan.labelLines) = hBarLabels(spec, m, width);
  auto tickWidth = [&](double interval) {
    const double n = std::round((range.high - range.low) / interval);
    const int count = std::isfinite(n) ? int(std::clamp(n, 0.0, 400.0)) : 0;
    qreal w = 0;
    for (int i = 0; i <= count; ++i)
      w = std::max(w, m.width(formatChartValue(true, spec.format, spec.unit, range.low + interval * i)));
    return w + 10;
  };
  const double stepsRaw = std::round((range.high - range.low) / range.step);
  const int steps = std::isfinite(stepsRaw) ? int(std::clamp(stepsRaw, 1.0, 400.0)) : 1;
  const qreal t = tickWidth(range.step);
  const int most = int(std::clamp(std::floor((width - plan.labelColumn - 18 - t / 2) / (t + 18)), 2.0, 8.0));
  const int g = most < steps ? (steps + most - 1) / most : 1;
  plan.interval = range.step * g;
  plan.tickWidth = tickWidth(plan.interval);
  return plan;
}

QPainterPath curveThrough(const std::vector<QPointF>& pts, bool smooth) {
  QPainterPath path;
  if (pts.empty()) return path;
  path.moveTo(pts[0]);
  if (!smooth || pts.size() <= 2) {
    for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
    return path;
  }
  constexpr qreal s = 0.18;
  // The tangent at point i, flat at a turn so the curve stays within its points.
  auto tangent = [&](std::size_t i) {
    const QPointF prev = pts[i == 0 ? 0 : i - 1];
    const QPointF next = pts[std::min(i + 1, pts.size() - 1)];
    QPointF t = (next - prev) / 2 * s;
    if (i > 0 && i + 1 < pts.size()) {
      const qreal a = pts[i].y() - prev.y(), b = next.y() - pts[i].y();
      if (a * b <= 0) t.setY(0);
    }
    return t;
  };
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const QPointF c1 = pts[i - 1] + tangent(i - 1);
    const QPointF c2 = pts[i] - tangent(i);
    path.cubicTo(c1, c2, pts[i]);
  }
  return path;
}

std::vector<std::vector<QPointF>> lineRuns(const std::vector<std::optional<QPointF>>& points) {
  std::vector<std::vector<QPointF>> runs;
  std::vector<QPointF> run;
  for (const auto& p : points) {
    if (p) {
      run.push_back(*p);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

std::optional<std::size_t> nearestByX(const std::vector<QPointF>& points, qreal x, qreal reach) {
  std::optional<std::size_t> best;
  qreal bestD = reach;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const qreal d = std::fabs(points[i].x() - x);
    if (d <= bestD && (!best || d < bestD)) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

std::optional<std::size_t> nearestPoint(const std::vector<QPointF>& points, QPointF at, qreal reach) {
  std::optional<std::size_t> best;
  qreal bestD = reach;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const qreal d = std::hypot(points[i].x() - at.x(), points[i].y() - at.y());
    if (d <= bestD && (!best || d < bestD)) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

bool nearBar(const QRectF& bar, QPointF at, qreal reach) {
  return bar.normalized().adjusted(-reach, -reach, reach, reach).contains(at);
}

std::vector<Section> sections(const std::vector<double>& values, const std::vector<int>& shown,
                              std::optional<int> picked, qreal size, qreal hole, qreal gap) {
  std::vector<Section> out;
  double total = 0;
  for (int i : shown) total += values[std::size_t(i)];
  if (!(total > 0)) return out;
  const qreal outer = size / 2 - 6;
  const double gapDeg = shown.size() > 1 && outer > 0 ? gap / outer * 180 / M_PI : 0;
  double angle = 0;
  for (int i : shown) {
    const double sweep = values[std::size_t(i)] / total * 360;
    Section s;
    s.slice = i;
    s.startDeg = angle + gapDeg / 2;
    s.sweepDeg = std::max(0.0, sweep - gapDeg);
    s.inner = hole;
    s.outer = outer + (picked && *picked == i ? 5 : 0);
    out.push_back(s);
    angle += sweep;
  }
  return out;
}

QPainterPath sectionPath(const Section& s, QPointF c) {
  // Qt angles run counter-clockwise from three o'clock; sections run clockwise from the top.
  const double qtStart = 90 - s.startDeg;
  QPainterPath path;
  const QRectF outer(c.x() - s.outer, c.y() - s.outer, 2 * s.outer, 2 * s.outer);
  path.arcMoveTo(outer, qtStart);
  path.arcTo(outer, qtStart, -s.sweepDeg);
  if (s.inner > 0) {
    const QRectF inner(c.x() - s.inner, c.y() - s.inner, 2 * s.inner, 2 * s.inner);
    path.arcTo(inner, qtStart - s.sweepDeg, s.sweepDeg);
  } else {
    path.lineTo(c);
  }
  path.closeSubpath();
  return path;
}

std::optional<int> sectionAt(const std::vector<Section>& all, QPointF c, QPointF at) {
  const qreal d = std::hypot(at.x() - c.x(), at.y() - c.y());
  double deg = std::atan2(at.x() - c.x(), -(at.y() - c.y())) * 180 / M_PI;  // clockwise from the top
  if (deg < 0) deg += 360;
  for (const Section& s : all)
    if (d >= s.inner && d <= s.outer && deg >= s.startDeg && deg <= s.startDeg + s.sweepDeg) return s.slice;
  return std::nullopt;
}

double easeOut(double t, double ms) {
  if (ms <= 0 || t >= ms) return 1;
  if (t <= 0) return 0;
  const double u = 1 - t / ms;
  return 1 - u * u * u;
}

}  // namespace charts
