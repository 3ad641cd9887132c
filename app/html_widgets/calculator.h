#pragma once

// The calculator block ("velmora-ui"): inputs, outputs computed by formulas
// from the inputs and earlier outputs, an optional chart of up to four
// formulas over one variable, and the question text it can send. The model
// only; the view is calc_view.h.

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "calc/expr.h"
#include "core/json.h"

namespace html_widgets {

using UiValues = QHash<QString, double>;
using UiTexts = QHash<QString, QString>;

// A finite real from a JSON number or a numeric text ("2,5" reads 2.5).
std::optional<double> numOf(const Json& value);
// A text trimmed, none when empty or not a text, longer than n cut to n−1 and "…".
std::optional<QString> cutStr(const Json& value, int n);

struct UiOption {
  QString label;
  double value = 0;
};

struct UiInput {
  QString id, label, type;
  double value = 0;
  std::optional<double> min, max, step;
  std::optional<QString> unit;
  std::vector<UiOption> options;
  QString text;

  static std::optional<UiInput> parse(const Json& entry);
};

struct UiOutput {
  QString label;
  std::optional<calc::Expr> formula;
  bool formulaError = false;
  QString format = QStringLiteral("number");
  std::optional<QString> unit;
  std::optional<int> digits;
};

struct UiSeries {
  QString name;
  std::optional<calc::Expr> formula;
};

struct UiChart {
  QString type = QStringLiteral("line");
  QString var;
  std::optional<calc::Expr> from, to;
  std::optional<double> step;
  std::optional<QString> label;
  std::vector<UiSeries> series;
};

struct UiChartData {
  std::vector<double> xs;
  std::vector<std::vector<double>> ys;
  QStringList names;
};

struct UiBlock {
  static constexpr int kMaxInputs = 12;
  static constexpr int kMaxOutputs = 8;
  static constexpr int kMaxSamples = 500;

  std::optional<QString> title;
  std::vector<UiInput> inputs;
  std::vector<UiOutput> outputs;
  std::optional<UiChart> chart;
  std::optional<QString> ask;

  static std::optional<UiBlock> parse(const QString& body);
  static std::optional<UiChart> _parseChart(const Json& chart, const QStringList& inputIds, int outputs);

  calc::Vars vars(const UiValues& values, const std::vector<double>& results) const;
  std::vector<double> compute(const UiValues& values) const;
  QString valueText(const UiInput& input, const UiValues& values, const UiTexts& texts) const;
  QString outText(int i, const std::vector<double>& results) const;
  QString askText(const UiValues& values, const UiTexts& texts) const;
  std::optional<UiChartData> chartData(const UiValues& values, const std::vector<double>& results) const;
};

// Whether a text is an input or chart variable id.
bool isUiId(const QString& id);

}  // namespace html_widgets
