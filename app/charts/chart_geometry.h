#pragma once

// The pure geometry of chart plots: axis ranges, label bands and plans, the
// right axis aligned to the left grid, rods, curves, pie sections and the
// hit rules. No painting here; text widths come from a measurer.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "charts/chart_data.h"
#include "ui/tokens/app_text.h"

namespace charts {

// Text widths on one line and the line height of one style.
struct Measure {
  std::function<qreal(const QString&)> width;
  qreal lineHeight = 16;
  // How many lines a text takes wrapped at a width.
  std::function<int(const QString&, qreal)> lines;
  // The text scale the style is shown at: the least room a label is cut into grows with it.
  qreal scale = 1;

  static Measure of(const TextStyle& style, qreal scale = 1);
};

// The right axis of one build.
struct RightAxis {
  bool on = false;
  qreal width = 0;
  double leftMin = 0, leftMax = 1;
  double rightMin = 0, rightMax = 1;

  // A right-axis value on the left scale, and back.
  double toLeft(double x) const;
  double toRight(double v) const;
};

struct XPlan {
  int every = 1;
  int lines = 1;
  qreal band = 0;
  qreal labelWidth = 0;
};

// Visible series on the right and on the left both.
bool rightOn(const ChartSpec& spec, const std::vector<int>& visible);
Range yRange(const ChartSpec& spec, const std::vector<int>& visible);
Range xRange(const ChartSpec& spec, const std::vector<int>& visible, bool narrow);
qreal yWidth(const ChartSpec& spec, const Range& range, const Measure& m);
XPlan xPlan(const ChartSpec& spec, int count, const Measure& m, qreal plotWidth);
// Ends of a right range of exactly `n` intervals of a tidy step.
std::pair<double, double> alignRight(int n, MaybeNum fixedMin, MaybeNum fixedMax, double low, double high);
RightAxis prepRight(const ChartSpec& spec, const std::vector<int>& visible, const Range& left, const Measure& m);
// The right label at a left-axis position.
QString rightLabel(const ChartSpec& spec, const RightAxis& axis, double v);
std::optional<QString> rightCaption(const ChartSpec& spec, const std::vector<int>& visible);

// Grid values: every multiple of the step inside the range.
std::vector<double> gridValues(const Range& range);

// Bars.
double rodWidth(double plotWidth, int count, int rodsPerGroup);
double rodRadius(double rodWidth);
struct Segment {
  double from = 0, to = 0;
  int series = -1;  // -1: a transparent rod
};
// The rods of row j: one list of segments per rod.
std::vector<std::vector<Segment>> rodsOf(const ChartSpec& spec, int row, const std::vector<int>& visible,
                                         const RightAxis& right);
// Vertical bars turn horizontal by themselves.
bool autoHorizontal(const ChartSpec& spec, const std::vector<int>& visible, const Measure& m, qreal plotWidth);
// The height of horizontal bars: each row holds its rods, or `rowText` (its label's lines) when taller.
qreal horizontalHeight(const ChartSpec& spec, int visibleCount, qreal base, qreal rowText = 0);
struct HBarPlan {
  qreal labelColumn = 12;
  int labelLines = 1;  // 2 when a category label wraps in its column
  double interval = 1;  // between value labels
  qreal tickWidth = 0;
};
HBarPlan hBarPlan(const ChartSpec& spec, const Range& range, const Measure& m, qreal width);
// The category label column's width and lines (1 or 2) at a chart width: the widest label
// decides, within 42 % of the width (more for larger text, at most 55 %).
std::pair<qreal, int> hBarLabels(const ChartSpec& spec, const Measure& m, qreal width);

// Lines.
// A smooth curve through points (smoothness 0.18), flattened at turning
// points so that it never overshoots; straight with 2 points or fewer.
QPainterPath curveThrough(const std::vector<QPointF>& points, bool smooth);
// Runs of consecutive present points (a missing value breaks the line).
std::vector<std::vector<QPointF>> lineRuns(const std::vector<std::optional<QPointF>>& points);

// Hits. The index of the point nearest to x within `reach`, else none.
std::optional<std::size_t> nearestByX(const std::vector<QPointF>& points, qreal x, qreal reach = 40);
std::optional<std::size_t> nearestPoint(const std::vector<QPointF>& points, QPointF at, qreal reach = 16);
// A bar rectangle within 4 px.
bool nearBar(const QRectF& bar, QPointF at, qreal reach = 4);

// Pie sections.
struct Section {
  int slice = 0;
  double startDeg = 0, sweepDeg = 0;  // clockwise from the top, gap removed
  qreal inner = 0, outer = 0;
};
std::vector<Section> sections(const std::vector<double>& values, const std::vector<int>& shown,
                              std::optional<int> picked, qreal size, qreal hole, qreal gap = 2);
QPainterPath sectionPath(const Section& s, QPointF centre);
// The section under a point, if any.
std::optional<int> sectionAt(const std::vector<Section>& all, QPointF centre, QPointF at);

// The value an animation of `ms` shows at `t` ms after its start: ease-out.
double easeOut(double t, double ms);

}  // namespace charts
