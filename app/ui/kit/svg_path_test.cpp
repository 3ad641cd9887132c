#include "ui/kit/svg_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

std::string num(qreal v) {
  if (std::fabs(v) < 5e-4) v = 0;
  QString s = QString::number(v, 'f', 3);
  while (s.endsWith('0')) s.chop(1);
  if (s.endsWith('.')) s.chop(1);
  return s.toStdString();
}

// The path's elements, curves with both control points: "M0,0 L1,1 C0,1 1,2 2,2".
std::string elements(const QPainterPath& path) {
  std::string out;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const std::string xy = num(e.x) + "," + num(e.y);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        out += " M" + xy;
        break;
      case QPainterPath::LineToElement:
        out += " L" + xy;
        break;
      case QPainterPath::CurveToElement:
        out += " C" + xy;
        break;
      case QPainterPath::CurveToDataElement:
        out += " " + xy;
        break;
    }
  }
  return out.empty() ? out : out.substr(1);
}

struct Case {
  const char* name;
  const char* data;
  const char* expected;
  std::ptrdiff_t errorAt = -1;
};

TEST(SvgPath, Grammar) {
  const Case cases[] = {
      {"empty", "", ""},
      {"blank", " \t\n", ""},
      {"absolute lines", "M10 10L20 20", "M10,10 L20,20"},
      {"relative lines", "m10 10 l5 5", "M10,10 L15,15"},
      {"repeats after M are lines", "M1 1 2 2 3 3", "M1,1 L2,2 L3,3"},
      {"repeats after m are relative lines", "m1 1 2 2 3 3", "M1,1 L3,3 L6,6"},
      {"repeated L", "M0 0L1 1 2 2", "M0,0 L1,1 L2,2"},
      {"H and V", "M0 0H10V10h-5v-5", "M0,0 L10,0 L10,10 L5,10 L5,5"},
      {"repeated h", "M0 0h1 2 3", "M0,0 L1,0 L3,0 L6,0"},
      {"numbers share dots", "M1.5.5L.5.5", "M1.5,0.5 L0.5,0.5"},
      {"minus separates", "M0 0L10-5-1-1", "M0,0 L10,-5 L-1,-1"},
      {"exponents", "M-1e-3 0L1E2 2e+1", "M-0.001,0 L100,20"},
      {"plus sign", "M+1+2", "M1,2"},
      {"dot before exponent", "M1.e1 0", "M10,0"},
      {"commas and white space", "\tM 1,2\n L\r3 , 4 ", "M1,2 L3,4"},
      {"a move after a move replaces it", "M1 1M2 2L3 3", "M2,2 L3,3"},
      {"close returns to the start", "M10 10 l10 0 z l0 10", "M10,10 L20,10 L10,10 M10,10 L10,20"},
      {"m after z is relative to the start", "M0 0L10 0Zm5 5l1 0", "M0,0 L10,0 L0,0 M5,5 L6,5"},
      {"double close", "M0 0L1 0zz", "M0,0 L1,0 L0,0"},
      {"cubic", "M0 0C0 10 10 10 10 0", "M0,0 C0,10 10,10 10,0"},
      {"relative cubic repeats", "M1 1c0 1 1 1 1 0 0 1 1 1 1 0", "M1,1 C1,2 2,2 2,1 C2,2 3,2 3,1"},
      {"smooth cubic reflects", "M0 0C0 10 10 10 10 0S20-10 20 0",
       "M0,0 C0,10 10,10 10,0 C10,-10 20,-10 20,0"},
      {"smooth cubic alone starts at the point", "M0 0S10 10 20 0", "M0,0 C0,0 10,10 20,0"},
      {"smooth cubic after a line", "M0 0L5 5s5 5 10 0", "M0,0 L5,5 C5,5 10,10 15,5"},
      {"quadratic", "M0 0Q5 10 10 0", "M0,0 C3.333,6.667 6.667,6.667 10,0"},
      {"smooth quadratic reflects", "M0 0Q5 10 10 0T20 0",
       "M0,0 C3.333,6.667 6.667,6.667 10,0 C13.333,-6.667 16.667,-6.667 20,0"},
      {"smooth quadratic alone is straight", "M0 0T6 0", "M0,0 C0,0 2,0 6,0"},
      {"relative smooth quadratic", "M0 0q5 10 10 0t10 0",
       "M0,0 C3.333,6.667 6.667,6.667 10,0 C13.333,-6.667 16.667,-6.667 20,0"},
      {"arc with zero radius is a line", "M0 0A0 5 0 0 1 10 0", "M0,0 L10,0"},
      {"arc to its own start is left out", "M5 5A3 3 0 0 1 5 5", "M5,5"},
      {"first command must move", "L10 10", "", 0},
      {"unknown command", "M0 0 X1 1", "M0,0", 5},
      {"missing coordinate", "M0 0 L10", "M0,0", 8},
      {"lone e", "M0 0e", "M0,0", 4},
      {"trailing comma", "M0 0 L1 1,", "M0,0 L1,1", 9},
      {"comma before a command", "M0 0,L1 1", "M0,0", 4},
      {"bad arc flag", "M0 0A1 1 0 2 1 1 1", "M0,0", 11},
      {"command without arguments", "M", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SvgPath p = parseSvgPath(c.data);
    EXPECT_EQ(elements(p.path), c.expected);
    EXPECT_EQ(p.errorAt, c.errorAt);
    EXPECT_EQ(p.ok(), c.errorAt < 0);
  }
}

TEST(SvgPath, Arcs) {
  const struct {
    const char* name;
    const char* data;
    QPointF end;
    QPointF middle;  // point halfway along the arc
  } cases[] = {
      {"half circle, sweep", "M0 12A12 12 0 0 1 24 12", {24, 12}, {12, 0}},
      {"half circle, no sweep", "M0 12A12 12 0 0 0 24 12", {24, 12}, {12, 24}},
      {"compact flags", "M0 0a1 1 0 012 0", {2, 0}, {1, -1}},
      {"radius grows to reach", "M0 0A1 1 0 0 1 10 0", {10, 0}, {5, -5}},
      {"rotated ellipse", "M0 0A10 5 90 0 1 0 20", {0, 20}, {5, 10}},
      {"small arc of a big circle", "M0 0A10 10 0 0 1 10 10", {10, 10}, {7.071, 2.929}},
      {"large arc of the same circle", "M0 0A10 10 0 1 1 10 10", {10, 10}, {17.071, -7.071}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SvgPath p = parseSvgPath(c.data);
    ASSERT_TRUE(p.ok());
    EXPECT_NEAR(p.path.currentPosition().x(), c.end.x(), 1e-9);
    EXPECT_NEAR(p.path.currentPosition().y(), c.end.y(), 1e-9);
    const QPointF mid = p.path.pointAtPercent(0.5);
    EXPECT_NEAR(mid.x(), c.middle.x(), 0.02);
    EXPECT_NEAR(mid.y(), c.middle.y(), 0.02);
  }
  // A full circle as two arcs stays on the circle everywhere.
  const SvgPath circle = parseSvgPath("M2 12a10 10 0 1 0 20 0a10 10 0 1 0-20 0z");
  ASSERT_TRUE(circle.ok());
  for (int i = 0; i <= 40; ++i) {
    const QPointF q = circle.path.pointAtPercent(i / 40.0) - QPointF(12, 12);
    EXPECT_NEAR(std::hypot(q.x(), q.y()), 10, 0.01);
  }
}

}  // namespace
