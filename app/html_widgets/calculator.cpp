#include "html_widgets/calculator.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "calc/value_format.h"
#include "core/js_text.h"
#include "core/text_cut.h"

namespace html_widgets {

namespace {

const QRegularExpression& idRe() {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_\\x{0400}-\\x{04FF}][A-Za-z0-9_\\x{0400}-\\x{04FF}]{0,39}$"));
  return re;
}
const QRegularExpression& outRe() {
  static const QRegularExpression re(QStringLiteral("^out\\d+$"));
  return re;
}

QString textOf(const Json* v) { return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString(); }

// A formula from a text (or a number's decimal text) that names only `allowed`.
std::optional<calc::Expr> formulaOf(const QString& text, const QStringList& allowed) {
  std::optional<calc::Expr> e = calc::Expr::tryParse(text);
  if (!e) return std::nullopt;
  for (const QString& name : e->names())
    if (!allowed.contains(name)) return std::nullopt;
  return e;
}

QString numberText(const Json& v) { return QString::fromStdString(v.dump()); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

bool isUiId(const QString& id) { return idRe().match(id).hasMatch(); }

std::optional<double> numOf(const Json& value) {
  double x;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    QString t = jsTrim(QString::fromStdString(value.get<std::string>()));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    x = t.toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<QString> cutStr(const Json& value, int n) {
  if (!value.is_string()) return std::nullopt;
  const QString t = jsTrim(QString::fromStdString(value.get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  if (t.size() > n) return cutWithEllipsis(t, n);
  return t;
}

std::optional<UiInput> UiInput::parse(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const QString id = textOf(jsonFind(entry, "id"));
  if (!jsonFind(entry, "id") || !jsonFind(entry, "id")->is_string() || !isUiId(id) || outRe().match(id).hasMatch())
    return std::nullopt;
  const auto at = [&entry](const char* key) -> Json {
    const Json* v = jsonFind(entry, key);
    return v ? *v : Json();
  };
  UiInput in;
  in.id = id;
  in.label = cutStr(at("label"), 80).value_or(id);
  in.unit = cutStr(at("unit"), 12);
  in.type = textOf(jsonFind(entry, "type"));
  if (in.type == QLatin1String("number") || in.type == QLatin1String("slider")) {
    in.min = numOf(at("min"));
    in.max = numOf(at("max"));
    if (in.type == QLatin1String("slider")) {
      if (!in.min || !in.max || !(*in.min < *in.max)) return std::nullopt;
    } else if (in.min && in.max && *in.min > *in.max) {
      in.max.reset();
    }
    in.step = numOf(at("step"));
    in.value = numOf(at("value")).value_or(in.min.value_or(0));
    if (in.min) in.value = std::max(in.value, *in.min);
    if (in.max) in.value = std::min(in.value, *in.max);
  } else if (in.type == QLatin1String("toggle")) {
    const Json v = at("value");
    in.value = (v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() != 0) ? 1 : 0;
    in.unit.reset();
  } else if (in.type == QLatin1String("select")) {
    const Json options = at("options");
    if (!options.is_array()) return std::nullopt;
    for (const Json& o : options) {
      if (int(in.options.size()) >= 12) break;
      if (o.is_object()) {
        const Json* v = jsonFind(o, "value");
        const std::optional<double> value = v ? numOf(*v) : std::nullopt;
        if (!value) continue;
        const Json* label = jsonFind(o, "label");
        in.options.push_back({cutStr(label ? *label : Json(), 60).value_or(calc::formatNumber(*value)), *value});
      } else if (const std::optional<double> value = numOf(o)) {
        in.options.push_back({calc::formatNumber(*value), *value});
      }
    }
    if (in.options.empty()) return std::nullopt;
    in.value = in.options.front().value;
    if (const std::optional<double> v = numOf(at("value")))
      for (const UiOption& o : in.options)
        if (o.value == *v) in.value = *v;
  } else if (in.type == QLatin1String("text")) {
    in.text = cutStr(at("value"), 60).value_or(QString());
    in.value = 0;
    in.unit.reset();
  } else {
    return std::nullopt;
  }
  if (in.type != QLatin1String("number") && in.type != QLatin1String("slider")) in.min = in.max = in.step = std::nullopt;
  return in;
}

std::optional<UiBlock> UiBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const Json* inputs = jsonFind(j, "inputs");
  const Json* outputs = jsonFind(j, "outputs");
  if (!inputs || !inputs->is_array() || !outputs || !outputs->is_array()) return std::nullopt;
  UiBlock b;
  QStringList ids;
  for (const Json& entry : *inputs) {
    if (int(b.inputs.size()) >= kMaxInputs) break;
    std::optional<UiInput> in = UiInput::parse(entry);
    if (!in || ids.contains(in->id)) continue;
    ids << in->id;
    b.inputs.push_back(std::move(*in));
  }
  if (b.inputs.empty()) return std::nullopt;
  for (const Json& entry : *outputs) {
    if (int(b.outputs.size()) >= kMaxOutputs) break;
    if (!entry.is_object()) continue;
    const Json* label = jsonFind(entry, "label");
    const std::optional<QString> cut = label ? cutStr(*label, 80) : std::nullopt;
    if (!cut) continue;
    const Json* expr = jsonFind(entry, "expr");
    if (!expr || !(expr->is_string() || expr->is_number())) continue;
    UiOutput out;
    out.label = *cut;
    QStringList allowed = ids;
    for (int k = 0; k < int(b.outputs.size()); ++k) allowed << QStringLiteral("out%1").arg(k);
    allowed << QStringLiteral("pi") << QStringLiteral("e");
    out.formula = formulaOf(expr->is_string() ? textOf(expr) : numberText(*expr), allowed);
    out.formulaError = !out.formula;
    const QString format = textOf(jsonFind(entry, "format"));
    if (format == QLatin1String("money") || format == QLatin1String("percent") || format == QLatin1String("duration"))
      out.format = format;
    const Json* unit = jsonFind(entry, "unit");
    out.unit = unit ? cutStr(*unit, 12) : std::nullopt;
    if (const Json* digits = jsonFind(entry, "digits"))
      if (const std::optional<double> d = numOf(*digits))
        out.digits = int(std::clamp(std::round(*d), 0.0, 10.0));
    b.outputs.push_back(std::move(out));
  }
  if (b.outputs.empty()) return std::nullopt;
  if (const Json* title = jsonFind(j, "title")) b.title = cutStr(*title, 120);
  if (const Json* chart = jsonFind(j, "chart")) b.chart = _parseChart(*chart, ids, int(b.outputs.size()));
  if (const Json* ask = jsonFind(j, "ask")) b.ask = cutStr(*ask, 60);
  return b;
}

std::optional<UiChart> UiBlock::_parseChart(const Json& chart, const QStringList& inputIds, int outputs) {
  if (!chart.is_object()) return std::nullopt;
  const Json* x = jsonFind(chart, "x");
  if (!x || !x->is_object()) return std::nullopt;
  const Json* var = jsonFind(*x, "var");
  if (!var || !var->is_string()) return std::nullopt;
  UiChart c;
  c.var = textOf(var);
  if (!isUiId(c.var) || inputIds.contains(c.var)) return std::nullopt;
  QStringList allowed = inputIds;
  allowed << c.var;
  for (int k = 0; k < outputs; ++k) allowed << QStringLiteral("out%1").arg(k);
  allowed << QStringLiteral("pi") << QStringLiteral("e");
  const auto bound = [&](const char* key) -> std::optional<calc::Expr> {
    const Json* v = jsonFind(*x, key);
    if (!v) return std::nullopt;
    if (v->is_number()) return formulaOf(numberText(*v), allowed);
    if (v->is_string()) return formulaOf(textOf(v), allowed);
    return std::nullopt;
  };
  c.from = bound("from");
  c.to = bound("to");
  if (!c.from || !c.to) return std::nullopt;
  const Json* series = jsonFind(chart, "series");
  if (!series || !series->is_array()) return std::nullopt;
  bool anyFormula = false;
  for (const Json& s : *series) {
    if (int(c.series.size()) >= 4) break;
    if (!s.is_object()) continue;
    const Json* expr = jsonFind(s, "expr");
    if (!expr || !expr->is_string()) continue;
    UiSeries one;
    one.formula = formulaOf(textOf(expr), allowed);
    anyFormula = anyFormula || one.formula.has_value();
    const Json* name = jsonFind(s, "name");
    one.name = (name ? cutStr(*name, 60) : std::nullopt).value_or(QStringLiteral("Серия %1").arg(c.series.size() + 1));
    c.series.push_back(std::move(one));
  }
  if (!anyFormula) return std::nullopt;
  c.type = textOf(jsonFind(chart, "type")) == QLatin1String("bar") ? QStringLiteral("bar") : QStringLiteral("line");
  if (const Json* step = jsonFind(*x, "step")) c.step = numOf(*step);
  if (const Json* label = jsonFind(*x, "label")) c.label = cutStr(*label, 40);
  return c;
}

calc::Vars UiBlock::vars(const UiValues& values, const std::vector<double>& results) const {
  calc::Vars v;
  for (const UiInput& in : inputs) {
    auto it = values.find(in.id);
    v.insert(in.id, it != values.end() ? *it : in.value);
  }
  for (std::size_t j = 0; j < results.size(); ++j) v.insert(QStringLiteral("out%1").arg(j), results[j]);
  return v;
}

std::vector<double> UiBlock::compute(const UiValues& values) const {
  std::vector<double> results;
  results.reserve(outputs.size());
  for (const UiOutput& out : outputs) {
    const double r = out.formula ? out.formula->eval(vars(values, results)) : kNaN;
    results.push_back(std::isfinite(r) ? r : kNaN);
  }
  return results;
}

QString UiBlock::valueText(const UiInput& input, const UiValues& values, const UiTexts& texts) const {
  const double x = values.contains(input.id) ? values.value(input.id) : input.value;
  if (input.type == QLatin1String("toggle")) return x != 0 ? QStringLiteral("да") : QStringLiteral("нет");
  if (input.type == QLatin1String("text")) return texts.contains(input.id) ? texts.value(input.id) : input.text;
  if (input.type == QLatin1String("select")) {
    for (const UiOption& o : input.options)
      if (o.value == x) return o.label;
    return calc::formatNumber(x);
  }
  return calc::formatValue(x, input.unit.value_or(QString()), QStringLiteral("number"));
}

QString UiBlock::outText(int i, const std::vector<double>& results) const {
  const UiOutput& out = outputs[std::size_t(i)];
  const double r = i < int(results.size()) ? results[std::size_t(i)] : kNaN;
  return calc::formatValue(r, out.unit.value_or(QString()), out.format, out.digits);
}

QString UiBlock::askText(const UiValues& values, const UiTexts& texts) const {
  const std::vector<double> results = compute(values);
  QStringList parts;
  for (const UiInput& in : inputs) {
    const QString v = valueText(in, values, texts);
    if (in.type == QLatin1String("text") && v.isEmpty()) continue;
    parts << in.label + QStringLiteral(" = ") + v;
  }
  for (int i = 0; i < int(outputs.size()); ++i) parts << outputs[std::size_t(i)].label + QStringLiteral(" = ") + outText(i, results);
  const QString head = ask ? *ask : title ? *title : QStringLiteral("Расчёт");
  return head + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

std::optional<UiChartData> UiBlock::chartData(const UiValues& values, const std::vector<double>& results) const {
  if (!chart) return std::nullopt;
  calc::Vars v = vars(values, results);
  v.remove(chart->var);
  const double a = chart->from->eval(v), b = chart->to->eval(v);
  if (std::isnan(a) || std::isnan(b) || !(a <= b)) return std::nullopt;
  double step = chart->step && *chart->step > 0 ? *chart->step : (b - a) / 20;
  if (!(step > 0)) step = 1;
  const double d = std::floor((b - a) / step + 1e-9) + 1;
  UiChartData data;
  if (d <= kMaxSamples) {
    for (int i = 0; i < int(d); ++i) data.xs.push_back(a + i * step);
  } else {
    for (int i = 0; i < kMaxSamples; ++i) data.xs.push_back(a + i * (b - a) / (kMaxSamples - 1));
  }
  bool any = false;
  for (const UiSeries& s : chart->series) {
    if (!s.formula) continue;
    data.names << s.name;
    calc::Vars sv = v;
    std::vector<double> ys;
    ys.reserve(data.xs.size());
    for (double x : data.xs) {
      sv.insert(chart->var, x);
      const double y = s.formula->eval(sv);
      ys.push_back(std::isfinite(y) ? y : kNaN);
      any = any || std::isfinite(y);
    }
    data.ys.push_back(std::move(ys));
  }
  if (data.ys.empty() || !any) return std::nullopt;
  return data;
}

}  // namespace html_widgets
