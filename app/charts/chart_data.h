#pragma once

// The model of a "velmora-chart" body: a forgiving reader that caps, fills
// in or refuses, the values every view derives from it, and its summary,
// CSV and file name. A model never changes once read.
//
//   auto spec = charts::ChartSpec::parseText(body);  // none: no chart
//   QString csv = spec->toCsv();

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

namespace charts {

using MaybeNum = std::optional<double>;

struct ChartSeries {
  QString name;
  bool onRight = false;
  bool asLine = false;
  std::vector<MaybeNum> ys;  // none: a missing value
  std::vector<double> xs;    // empty in category mode

  // The present values of `ys`, in order.
  std::vector<double> values() const;
  ChartSeries withFlags(bool line, bool right) const;
};

struct Candle {
  double x = 0, open = 0, high = 0, low = 0, close = 0;
  MaybeNum volume;

  // [x, open, high, low, close(, volume)]; none when a price is missing or
  // high and low do not hold open and close.
  static std::optional<Candle> tryParse(const Json& value, bool plainX);
};

struct WfBar {
  QString label;
  double from = 0, to = 0;
  MaybeNum delta;  // none for totals and gaps
  bool total = false;
  bool gap = false;
};

struct Y2Axis {
  std::optional<QString> unit, label;
  MaybeNum min, max;
  QString format = QStringLiteral("number");

  // The compact text of a right-axis value.
  QString fmt(double x) const;
  std::optional<QString> caption() const;
};

// An axis span: low end, high end and a positive step.
struct Range {
  double low = 0, high = 1, step = 0.25;
};

// Widens [low, high] to ends on a step of 1, 2, 2.5, 5 or 10 × 10^k aiming at
// `ticks` intervals; always finite.
Range niceRange(double low, double high, int ticks = 4, bool snapLo = true, bool snapHi = true);

// A date text as days since 1970-01-01 UTC (time of day as the fraction):
// "2024", "2024-3", or an ISO 8601 calendar date with an optional time and
// zone. Anything else, numbers included, gives none.
MaybeNum parseChartTime(const Json& value);

// The UTC moment of a day number, to the millisecond.
QDateTime chartDay(double x);

// A text longer than `n` becomes its first n - 1 units and "…"; a surrogate
// pair is never split (the cut then is one unit shorter).
QString cutText(const QString& text, int n);

class ChartSpec {
 public:
  ChartSpec(std::vector<ChartSeries> series, QString type) : series(std::move(series)), type(std::move(type)) {}

  std::vector<ChartSeries> series;
  QString type;
  std::optional<Y2Axis> y2;
  std::vector<Candle> candles;
  std::vector<WfBar> waterfall;
  bool redUp = false;
  std::optional<QString> title, subtitle, xLabel, yLabel, unit, source, note;
  QString xKind = QStringLiteral("category");
  QStringList categories;
  MaybeNum yMin, yMax;
  QString format = QStringLiteral("number");
  bool stacked = false;
  bool horizontal = false;

  static std::optional<ChartSpec> parseText(const QString& text);
  static std::optional<ChartSpec> parse(const Json& body);

  // Derived values.
  std::pair<double, double> range() const;
  std::vector<double> rowX() const;
  MaybeNum cell(const ChartSeries& s, int index, double x) const;
  bool byCategory() const { return xKind == QLatin1String("category"); }
  bool isCandle() const { return type == QLatin1String("candlestick"); }
  bool isWaterfall() const { return type == QLatin1String("waterfall"); }
  bool isRound() const { return type == QLatin1String("pie") || type == QLatin1String("donut"); }
  bool hasRight() const;
  bool hasCombo() const;
  int count() const;
  QString xText(double x) const;
  double _timeStep() const;
  static QString _timeText(double x, double span);
  QString xTextFor(double x, double span) const;
  std::optional<QString> axisCaption() const;
  QString fmt(double v, bool compact = false, bool signedPlus = false) const;

  // Texts outside the drawing.
  QString xHeader() const;
  QString dateText(double x) const;
  QString typeName() const;
  QString summary() const;
  QString toCsv() const;
  QString fileStem() const;
  // Header and rows of display texts.
  std::pair<QStringList, std::vector<QStringList>> table() const;
};

// The cell of a text field in the chart CSV: the spreadsheet formula guard,
// then quotes for ";", quotes and line breaks.
QString csvTextField(const QString& text);

}  // namespace charts
