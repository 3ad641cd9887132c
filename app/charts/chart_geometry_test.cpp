#include "charts/chart_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using charts::ChartSpec;
using charts::Range;

ChartSpec must(const QString& body) {
  auto spec = ChartSpec::parseText(body);
  EXPECT_TRUE(spec) << body.toStdString();
  return spec ? *spec : ChartSpec({}, QStringLiteral("bar"));
}

std::vector<int> all(const ChartSpec& s) {
  std::vector<int> out;
  for (int i = 0; i < int(s.series.size()); ++i) out.push_back(i);
  return out;
}

// Seven pixels a character, lines wrapped by characters.
charts::Measure fixedMeasure() {
  charts::Measure m;
  m.lineHeight = 16;
  m.width = [](const QString& t) { return qreal(t.size()) * 7; };
  m.lines = [](const QString& t, qreal w) { return std::max(1, int(std::ceil(qreal(t.size()) * 7 / std::max<qreal>(w, 1)))); };
  return m;
}

void expectRange(const Range& r, double low, double high, double step) {
  EXPECT_NEAR(r.low, low, 1e-9);
  EXPECT_NEAR(r.high, high, 1e-9);
  EXPECT_NEAR(r.step, step, 1e-9);
}

TEST(ChartAxes, LeftRanges) {
  struct Case {
    const char* body;
    double low, high, step;
  } cases[] = {
      {R"({"type": "line", "series": [{"data": [5, 5]}]})", 5, 6, 0.25},
      {R"({"type": "line", "series": [{"data": [30, 100]}]})", 0, 100, 25},    // 30 is within 40 % of 100
      {R"({"type": "line", "series": [{"data": [50, 100]}]})", 40, 100, 20},   // 50 is not
      {R"({"type": "bar", "series": [{"data": [-3, -8]}]})", -8, 0, 2},
      {R"({"type": "bar", "stacked": true, "series": [{"data": [10, 3]}, {"data": [-4, -9]}]})", -10, 10, 5},
      {R"({"type": "line", "y": {"min": 0, "max": 7}, "series": [{"data": [1, 2]}]})", 0, 7, 2},
      {R"({"type": "line", "y": {"min": 5, "max": 5}, "series": [{"data": [1, 2]}]})", 5, 6, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ChartSpec s = must(QString::fromUtf8(c.body));
    expectRange(charts::yRange(s, all(s)), c.low, c.high, c.step);
  }
  // No visible value: 0 … 1.
  const ChartSpec gaps = must(QStringLiteral(R"({"type": "line", "series": [{"data": [1]}, {"data": [null, 2]}]})"));
  expectRange(charts::yRange(gaps, {}), 0, 1, 0.25);
}

TEST(ChartAxes, XRanges) {
  const ChartSpec number = must(QStringLiteral(R"({"type": "line", "series": [{"data": [[0, 1], [30, 2]]}]})"));
  EXPECT_NEAR(charts::xRange(number, all(number), true).step, 10, 1e-9);  // 3 intervals
  EXPECT_NEAR(charts::xRange(number, all(number), false).step, 10, 1e-9);  // 30 / 5 = 6 → 10
  const ChartSpec days = must(QStringLiteral(R"({"type": "line", "x": {"type": "time"}, "series": [{"data": [["2024-01-01", 1], ["2024-01-03", 2]]}]})"));
  EXPECT_EQ(charts::xRange(days, all(days), false).step, 1);
  const ChartSpec cats = must(QStringLiteral(R"({"type": "bar", "series": [{"data": [1, 2, 3]}]})"));
  expectRange(charts::xRange(cats, all(cats), false), -0.5, 2.5, 1);
}

TEST(ChartAxes, RightAxisAlignsToTheLeftGrid) {
  struct Case {
    int n;
    charts::MaybeNum min, max;
    double low, high, wantLow, wantHigh;
  } cases[] = {
      {4, {}, {}, 0, 7.3, 0, 8},
      {4, {}, {}, 12, 47, 10, 50},
      {5, 0, {}, 0, 33, 0, 50},
      {3, {}, {}, -5, 5, -5, 10},
      {4, {}, 100, 0, 80, 0, 100},
      {4, 1, 9, 0, 100, 1, 9},
  };
  for (const Case& c : cases) {
    const auto [lo, hi] = charts::alignRight(c.n, c.min, c.max, c.low, c.high);
    EXPECT_NEAR(lo, c.wantLow, 1e-9) << c.low << " " << c.high;
    EXPECT_NEAR(hi, c.wantHigh, 1e-9) << c.low << " " << c.high;
  }

  const auto m = fixedMeasure();
  const ChartSpec s = must(QStringLiteral(R"({"type": "line", "y2": {"max": 100},
      "series": [{"data": [0, 100]}, {"data": [3, 80], "axis": "right"}]})"));
  const Range left = charts::yRange(s, all(s));
  expectRange(left, 0, 100, 25);
  const charts::RightAxis right = charts::prepRight(s, all(s), left, m);
  EXPECT_TRUE(right.on);
  EXPECT_EQ(right.rightMin, 0);
  EXPECT_EQ(right.rightMax, 100);
  EXPECT_GT(right.width, 12);
  EXPECT_NEAR(right.toLeft(50), 50, 1e-9);
  EXPECT_FALSE(charts::prepRight(s, {0}, left, m).on);

  // A right label that would read "-0" reads 0.
  charts::RightAxis axis;
  axis.on = true;
  axis.leftMin = 0;
  axis.leftMax = 3;
  axis.rightMin = -1;
  axis.rightMax = 2;
  EXPECT_EQ(charts::rightLabel(s, axis, 1 - 1e-12), QStringLiteral("0"));

  // Bars on the right keep zero on their axis.
  const ChartSpec bars = must(QStringLiteral(R"({"type": "bar", "y2": {}, "series": [{"data": [1, 2]}, {"data": [90, 100], "axis": "right"}]})"));
  EXPECT_EQ(charts::prepRight(bars, all(bars), charts::yRange(bars, all(bars)), m).rightMin, 0);
}

TEST(ChartAxes, CategoryLabelPlans) {
  const auto m = fixedMeasure();
  QString shortCats, longCats, data;
  for (int i = 0; i < 30; ++i) {
    if (i < 10) shortCats += QStringLiteral("\"к%1\",").arg(i);
    longCats += QStringLiteral("\"%1\",").arg(QString(20, QChar(u'a' + i % 26)));
    data += QStringLiteral("%1,").arg(i);
  }
  shortCats.chop(1);
  longCats.chop(1);
  data.chop(1);
  const ChartSpec ten = must(QStringLiteral(R"({"type": "bar", "x": {"categories": [%1]}, "series": [{"data": [1]}]})").arg(shortCats));
  const charts::XPlan wide = charts::xPlan(ten, ten.count(), m, 800);
  EXPECT_EQ(wide.every, 1);
  EXPECT_EQ(wide.lines, 1);
  EXPECT_EQ(wide.band, 16 + 8);

  const ChartSpec thirty = must(QStringLiteral(R"({"type": "bar", "x": {"categories": [%1]}, "series": [{"data": [%2]}]})").arg(longCats, data));
  const charts::XPlan plan = charts::xPlan(thirty, thirty.count(), m, 600);
  EXPECT_GT(plan.every, 1);
  EXPECT_EQ(plan.lines, 1);
  EXPECT_GE(plan.labelWidth, 20 * 7);  // the chosen step fits the labels

  EXPECT_EQ(charts::cutText(QString(40, u'x'), 28), QString(27, u'x') + QChar(0x2026));
  EXPECT_EQ(charts::cutText(QString(30, u'x'), 18), QString(17, u'x') + QChar(0x2026));
  EXPECT_EQ(charts::cutText(QString(18, u'x'), 18), QString(18, u'x'));
}

TEST(ChartBars, RodsAndSegments) {
  EXPECT_EQ(charts::rodWidth(500, 10, 1), 30);
  EXPECT_EQ(charts::rodRadius(30), 5);
  EXPECT_NEAR(charts::rodWidth(500, 10, 4), 6.25, 1e-12);
  EXPECT_NEAR(charts::rodRadius(6.25), 2.0833333333, 1e-9);
  EXPECT_EQ(charts::rodWidth(10, 10, 8), 4);

  const ChartSpec stacked = must(QStringLiteral(R"({"type": "bar", "stacked": true, "series": [{"data": [5]}, {"data": [-3]}, {"data": [2]}]})"));
  const auto rods = charts::rodsOf(stacked, 0, all(stacked), {});
  ASSERT_EQ(rods.size(), 1u);
  ASSERT_EQ(rods[0].size(), 3u);
  EXPECT_EQ(std::make_pair(rods[0][0].from, rods[0][0].to), std::make_pair(0.0, 5.0));
  EXPECT_EQ(std::make_pair(rods[0][1].from, rods[0][1].to), std::make_pair(-3.0, 0.0));
  EXPECT_EQ(std::make_pair(rods[0][2].from, rods[0][2].to), std::make_pair(5.0, 7.0));

  // Grouped: a missing value keeps a transparent rod; lines take no rod.
  const ChartSpec grouped = must(QStringLiteral(R"({"type": "bar", "series": [{"data": [1, null]}, {"data": [2, 3]}, {"data": [4, 4], "type": "line"}]})"));
  const auto row1 = charts::rodsOf(grouped, 1, all(grouped), {});
  ASSERT_EQ(row1.size(), 2u);
  EXPECT_EQ(row1[0][0].series, -1);
  EXPECT_EQ(row1[1][0].to, 3);
  EXPECT_EQ(charts::rodsOf(grouped, 0, {2}, {}).size(), 1u);  // only the line shown: one empty rod

  const ChartSpec many = must(QStringLiteral(R"({"type": "bar", "series": [{"data": [1, 2]}, {"data": [2, 1]}]})"));
  EXPECT_EQ(charts::horizontalHeight(many, 2, 280), 280);
  EXPECT_EQ(charts::horizontalHeight(many, 2, 100), (2 * 16 + 14) * 2 + 30);
}

TEST(ChartHits, Reaches) {
  const std::vector<QPointF> pts = {{10, 10}, {60, 50}, {200, 10}};
  EXPECT_EQ(charts::nearestByX(pts, 95), 1u);   // x distance alone, within 40
  EXPECT_FALSE(charts::nearestByX(pts, 130));
  EXPECT_EQ(charts::nearestPoint(pts, {70, 55}), 1u);
  EXPECT_FALSE(charts::nearestPoint(pts, {60, 70}));  // 20 away
  EXPECT_TRUE(charts::nearBar(QRectF(0, 0, 10, 50), {13.5, 20}));
  EXPECT_FALSE(charts::nearBar(QRectF(0, 0, 10, 50), {14.5, 20}));

  const auto secs = charts::sections({1, 1, 2}, {0, 1, 2}, 2, 220, 0.27 * 220);
  ASSERT_EQ(secs.size(), 3u);
  EXPECT_EQ(secs[2].outer, 220 / 2 - 6 + 5);  // the picked slice reaches 5 further
  EXPECT_EQ(secs[0].outer, 220 / 2 - 6);
  const QPointF c(110, 110);
  EXPECT_EQ(charts::sectionAt(secs, c, {190, 90}), 0);  // top right quarter
  EXPECT_EQ(charts::sectionAt(secs, c, {30, 110}), 2);
  EXPECT_FALSE(charts::sectionAt(secs, c, c));  // the hole

  // The curve passes through its points and never overshoots a peak.
  const std::vector<QPointF> peak = {{0, 100}, {50, 0}, {100, 100}};
  const QPainterPath path = charts::curveThrough(peak, true);
  EXPECT_GE(path.boundingRect().top(), -1e-9);
  EXPECT_EQ(charts::curveThrough(peak, false).elementCount(), 3);
  EXPECT_EQ(charts::lineRuns({QPointF(0, 0), std::nullopt, QPointF(2, 2), QPointF(3, 3)}).size(), 2u);
}

}  // namespace
