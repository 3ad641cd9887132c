#include "charts/chart_data.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/text_cut.h"
#include "reply/ru_numbers.h"

namespace charts {

namespace {

constexpr int kMaxSeries = 8;
constexpr std::size_t kMaxEntries = 500;
constexpr int kMaxSlices = 12;
constexpr double kLimit = 1e300;
constexpr double kDayMs = 86400000.0;

const QStringList& typeWords() {
  static const QStringList words = {"bar", "line", "area", "pie", "donut", "scatter", "candlestick", "waterfall"};
  return words;
}

bool isFormat(const QString& f) {
  return f == u"number" || f == u"percent" || f == u"money" || f == u"duration";
}

const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

const Json& objectAt(const Json& body, const char* key) {
  const Json* v = jsonFind(body, key);
  return v && v->is_object() ? *v : emptyObject();
}

// Text reader: trimmed, none when empty, cut to `limit` units.
std::optional<QString> _s(const Json* value, int limit) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = jsTrim(QString::fromStdString(value->get<std::string>()));
  if (text.isEmpty()) return std::nullopt;
  return cutText(text, limit);
}
std::optional<QString> _s(const Json& obj, const char* key, int limit) { return _s(jsonFind(obj, key), limit); }

// Number reader: finite JSON numbers within ±1e300; text never counts.
MaybeNum _n(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > kLimit) return std::nullopt;
  return v;
}
MaybeNum _n(const Json& value) { return _n(&value); }

QString stringOf(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

QString formatOf(const Json& axis) {
  const QString f = stringOf(axis, "format");
  return isFormat(f) ? f : QStringLiteral("number");
}

QString numberText(double x) { return ruNum(x, 2, true); }

// The text of a 1-based row number.
QString rowName(std::size_t i) { return QString::number(qulonglong(i + 1)); }

// Hinnant's days-from-civil, proleptic Gregorian.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + qint64(doe) - 719468;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int monthDays(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Reads `n` ASCII digits at `i`.
bool digitsAt(const QString& t, qsizetype i, int n, int* out) {
  if (i + n > t.size()) return false;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    const QChar c = t[i + k];
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c.unicode() - u'0');
  }
  *out = v;
  return true;
}

MaybeNum readIso(const QString& t) {
  int year = 0, month = 0, day = 0;
  const qsizetype n = t.size();
  if (!digitsAt(t, 0, 4, &year)) return std::nullopt;
  if (n == 4) return double(daysFromCivil(year, 1, 1));
  if (t[4] != u'-') return std::nullopt;
  // A year and a month of one or two digits.
  if ((n == 6 || n == 7) && digitsAt(t, 5, int(n - 5), &month)) {
    if (month < 1 || month > 12) return std::nullopt;
    return double(daysFromCivil(year, unsigned(month), 1));
  }
  if (n < 10 || !digitsAt(t, 5, 2, &month) || t[7] != u'-' || !digitsAt(t, 8, 2, &day)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > monthDays(year, month)) return std::nullopt;
  qint64 minutes = 0;
  qsizetype i = 10;
  if (i < n) {
    if (t[i] != u'T' && t[i] != u't' && t[i] != u' ') return std::nullopt;
    int hh = 0, mm = 0;
    if (!digitsAt(t, i + 1, 2, &hh) || i + 3 >= n || t[i + 3] != u':' || !digitsAt(t, i + 4, 2, &mm))
      return std::nullopt;
    if (hh > 23 || mm > 59) return std::nullopt;
    i += 6;
    if (i < n && t[i] == u':') {
      int ss = 0;
      if (!digitsAt(t, i + 1, 2, &ss) || ss > 60) return std::nullopt;
      i += 3;
      if (i < n && (t[i] == u'.' || t[i] == u',')) {
        qsizetype j = i + 1;
        while (j < n && t[j] >= u'0' && t[j] <= u'9') ++j;
        if (j == i + 1) return std::nullopt;
        i = j;
      }
    }
    minutes = hh * 60 + mm;
    if (i < n) {
      if (t[i] == u'Z' || t[i] == u'z') {
        if (i + 1 != n) return std::nullopt;
      } else if (t[i] == u'+' || t[i] == u'-' || t[i] == QChar(0x2212)) {
        const int sign = t[i] == u'+' ? 1 : -1;
        int oh = 0, om = 0;
        if (!digitsAt(t, i + 1, 2, &oh)) return std::nullopt;
        qsizetype j = i + 3;
        if (j < n) {
          if (t[j] == u':') ++j;
          if (!digitsAt(t, j, 2, &om) || j + 2 != n) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        minutes -= sign * (oh * 60 + om);
      } else {
        return std::nullopt;
      }
    }
  }
  const qint64 ms = (daysFromCivil(year, unsigned(month), unsigned(day)) * 1440 + minutes) * 60000;
  return double(ms) / kDayMs;
}

// Category labels: texts cut to 40, numbers as Russian number texts, the
// rest empty.
QStringList rawLabels(const Json& x) {
  QStringList out;
  const Json* cats = jsonFind(x, "categories");
  if (!cats || !cats->is_array()) return out;
  for (std::size_t i = 0; i < cats->size() && i < kMaxEntries; ++i) {
    const Json& c = (*cats)[i];
    if (c.is_string()) {
      out << _s(&c, 40).value_or(QString());
    } else if (auto v = _n(c)) {
      out << numberText(*v);
    } else {
      out << QString();
    }
  }
  return out;
}

std::optional<ChartSpec> parseCandles(const Json& body, const Json& x, const Json& y) {
  const bool plainX = stringOf(x, "type") == u"number";
  const Json& all = *jsonFind(body, "series");
  for (const Json& entry : all) {
    if (!entry.is_object()) continue;
    const Json* data = jsonFind(entry, "data");
    if (!data || !data->is_array()) continue;
    std::vector<Candle> candles;
    for (std::size_t i = 0; i < data->size() && i < kMaxEntries; ++i)
      if (auto c = Candle::tryParse((*data)[i], plainX)) candles.push_back(*c);
    if (candles.empty()) continue;
    std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a.x < b.x; });
    ChartSeries s;
    s.name = _s(entry, "name", 40).value_or(QStringLiteral("Серия 1"));
    for (const Candle& c : candles) {
      s.ys.emplace_back(c.close);
      s.xs.push_back(c.x);
    }
    ChartSpec spec({std::move(s)}, QStringLiteral("candlestick"));
    spec.xKind = plainX ? QStringLiteral("number") : QStringLiteral("time");
    spec.candles = std::move(candles);
    spec.redUp = stringOf(body, "palette") == u"cn";
    spec.title = _s(body, "title", 120);
    spec.subtitle = _s(body, "subtitle", 200);
    spec.xLabel = _s(x, "label", 40);
    spec.yLabel = _s(y, "label", 40);
    spec.unit = _s(y, "unit", 12);
    spec.yMin = _n(jsonFind(y, "min"));
    spec.yMax = _n(jsonFind(y, "max"));
    spec.format = formatOf(y);
    spec.source = _s(body, "source", 120);
    spec.note = _s(body, "note", 200);
    return spec;
  }
  return std::nullopt;
}

std::optional<ChartSpec> parseWaterfall(const Json& body, const Json& y, const QStringList& labels,
                                        const ChartSeries& first, const QString& format, MaybeNum yMin,
                                        MaybeNum yMax) {
  if (labels.isEmpty()) return std::nullopt;
  std::set<qint64> totals;
  if (const Json* t = jsonFind(body, "totals"); t && t->is_array()) {
    for (std::size_t i = 0; i < t->size() && i < kMaxEntries; ++i) {
      const MaybeNum v = _n((*t)[i]);
      if (v && std::floor(*v) == *v && *v >= 0 && *v < labels.size()) totals.insert(qint64(*v));
    }
  }
  std::vector<WfBar> bars;
  QStringList names;
  double sum = 0;
  for (qsizetype i = 0; i < labels.size(); ++i) {
    WfBar bar;
    bar.label = labels[i].isEmpty() ? rowName(std::size_t(i)) : labels[i];
    const MaybeNum v = std::size_t(i) < first.ys.size() ? first.ys[std::size_t(i)] : std::nullopt;
    if (totals.count(i)) {
      bar.from = 0;
      bar.to = sum;
      bar.total = true;
    } else if (!v) {
      bar.from = bar.to = sum;
      bar.gap = true;
    } else {
      bar.from = sum;
      bar.to = sum + *v;
      bar.delta = *v;
      sum += *v;
    }
    names << bar.label;
    bars.push_back(std::move(bar));
  }
  ChartSpec spec({first.withFlags(false, false)}, QStringLiteral("waterfall"));
  spec.categories = names;
  spec.waterfall = std::move(bars);
  spec.title = _s(body, "title", 120);
  spec.subtitle = _s(body, "subtitle", 200);
  spec.yLabel = _s(y, "label", 40);
  spec.unit = _s(y, "unit", 12);
  spec.yMin = yMin;
  spec.yMax = yMax;
  spec.format = format;
  spec.source = _s(body, "source", 120);
  spec.note = _s(body, "note", 200);
  return spec;
}

QString csvNumber(MaybeNum v) {
  if (!v) return QString();
  QString t = ruNum(*v, 6, false);
  t.replace(QChar(0x2212), u'-');
  return t;
}

const char* const kMonths[] = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};
QString monthName(int m) { return QString::fromUtf8(kMonths[std::clamp(m, 1, 12) - 1]); }

// An optional sign, a digit, then digits, blanks, "." and ","; an optional final "%".
bool plainNumber(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
  auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  if (i >= n || !digit(text[i])) return false;
  for (++i; i < n; ++i) {
    const QChar c = text[i];
    if (digit(c) || jsBlank(c) || c == u'.' || c == u',') continue;
    return c == u'%' && i + 1 == n;
  }
  return true;
}

QString csvLine(const QStringList& fields) { return fields.join(u';') + QStringLiteral("\r\n"); }

}  // namespace

// ---- Small helpers ----------------------------------------------------------------

QString cutText(const QString& text, int n) {
  if (n < 1) return text;
  return cutWithEllipsis(text, n);
}

QString csvTextField(const QString& text) {
  QString out = text;
  if (!out.isEmpty()) {
    const QChar c = out.front();
    const bool risky = c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
    if (risky && !plainNumber(out)) out.prepend(u'\'');
  }
  if (out.contains(u';') || out.contains(u'"') || out.contains(u'\r') || out.contains(u'\n')) {
    out.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    out = u'"' + out + u'"';
  }
  return out;
}

Range niceRange(double low, double high, int ticks, bool snapLo, bool snapHi) {
  if (!std::isfinite(low)) low = 0;
  if (!std::isfinite(high)) high = low + 1;
  low = std::clamp(low, -kLimit, kLimit);
  high = std::clamp(high, -kLimit, kLimit);
  if (high <= low) {
    const double pad = std::fabs(low) >= 1e-9 ? 0.1 * std::fabs(low) : 1;
    low -= pad;
    high += pad;
  }
  const double raw = (high - low) / std::max(ticks, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double r = raw / magnitude;
  const double mult = r <= 1 ? 1 : r <= 2 ? 2 : r <= 2.5 ? 2.5 : r <= 5 ? 5 : 10;
  double step = mult * magnitude;
  if (!std::isfinite(step) || step <= 0) step = std::isfinite(raw) && raw > 0 ? raw : 1;
  double lo = snapLo ? std::floor(low / step) * step : low;
  double hi = snapHi ? std::ceil(high / step) * step : high;
  if (!std::isfinite(lo)) lo = low;
  if (!std::isfinite(hi)) hi = high;
  return {lo, hi, step};
}

MaybeNum parseChartTime(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return readIso(jsTrim(QString::fromStdString(value.get<std::string>())));
}

QDateTime chartDay(double x) {
  const double ms = std::round(x * kDayMs);
  return QDateTime::fromMSecsSinceEpoch(qint64(std::clamp(ms, -8.64e15, 8.64e15)), QTimeZone::utc());
}

// ---- Records ------------------------------------------------------------------------

std::vector<double> ChartSeries::values() const {
  std::vector<double> out;
  for (const MaybeNum& y : ys)
    if (y) out.push_back(*y);
  return out;
}

ChartSeries ChartSeries::withFlags(bool line, bool right) const {
  ChartSeries s = *this;
  s.asLine = line;
  s.onRight = right;
  return s;
}

std::optional<Candle> Candle::tryParse(const Json& value, bool plainX) {
  if (!value.is_array() || value.size() < 5) return std::nullopt;
  const MaybeNum x = plainX ? _n(value[0]) : parseChartTime(value[0]);
  const MaybeNum o = _n(value[1]), h = _n(value[2]), l = _n(value[3]), c = _n(value[4]);
  if (!x || !o || !h || !l || !c) return std::nullopt;
  if (*h < std::max(*o, *c) || *l > std::min(*o, *c)) return std::nullopt;
  Candle candle{*x, *o, *h, *l, *c, std::nullopt};
  if (value.size() >= 6)
    if (const MaybeNum v = _n(value[5]); v && *v >= 0) candle.volume = v;
  return candle;
}

QString Y2Axis::fmt(double x) const { return formatChartValue(true, format, unit, x); }

namespace {
std::optional<QString> captionOf(const std::optional<QString>& unitIn, const std::optional<QString>& labelIn,
                                 const QString& format) {
  std::optional<QString> unit = unitIn;
  if (unit && (unit->isEmpty() || *unit == u"%" || format == u"percent" || format == u"duration")) unit.reset();
  std::optional<QString> label = labelIn;
  if (label && label->isEmpty()) label.reset();
  if (!unit && !label) return std::nullopt;
  if (!unit) return label;
  if (!label) return unit;
  if (label->contains(*unit)) return label;
  return *label + QStringLiteral(", ") + *unit;
}
}  // namespace

std::optional<QString> Y2Axis::caption() const { return captionOf(unit, label, format); }

// ---- Reader -------------------------------------------------------------------------

std::optional<ChartSpec> ChartSpec::parseText(const QString& text) {
  const Json body = jsonParseOrDiscarded(text);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return parse(body);
}

namespace {

// One series: numbers by row, or [x, y] points by number or time, which may turn the x axis from
// rows to numbers.
ChartSeries readSeries(const Json& entry, const Json& data, std::size_t index, const QString& type, bool guessMode,
                       QString& mode, std::size_t& longest) {
  const std::size_t used = std::min(data.size(), kMaxEntries);
  ChartSeries s;
  s.name = _s(entry, "name", 40).value_or(QStringLiteral("Серия ") + QString::number(index + 1));
  const bool right = stringOf(entry, "axis") == u"right";
  const bool line = stringOf(entry, "type") == u"line";
  if (mode == u"category" && guessMode) {
    for (std::size_t i = 0; i < used; ++i)
      if (data[i].is_array()) {
        mode = QStringLiteral("number");
        break;
      }
  }
  if (mode == u"category") {
    for (std::size_t i = 0; i < used; ++i) {
      const Json& e = data[i];
      if (e.is_number()) {
        s.ys.push_back(_n(e));
      } else if (e.is_array() && e.size() >= 2 && e[1].is_number()) {
        s.ys.push_back(_n(e[1]));
      } else {
        s.ys.emplace_back(std::nullopt);
      }
    }
    s.onRight = right;
    s.asLine = line;
    longest = std::max(longest, used);
  } else {
    std::vector<std::pair<double, MaybeNum>> points;
    for (std::size_t i = 0; i < used; ++i) {
      const Json& e = data[i];
      if (!e.is_array() || e.size() < 2) continue;
      MaybeNum px = mode == u"number" ? (e[0].is_number() ? _n(e[0]) : std::nullopt) : parseChartTime(e[0]);
      if (!px) continue;
      points.emplace_back(*px, _n(e[1]));
    }
    const bool sorted = type == u"line" || type == u"area";
    if (sorted)
      std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [px, py] : points) {
      s.xs.push_back(px);
      s.ys.push_back(py);
    }
    s.onRight = right;
    s.asLine = sorted ? false : line;
  }
  return s;
}

// A pie or a donut: the first series' positive values, one slice each.
std::optional<ChartSpec> roundSpec(const Json& body, const Json& y, const QString& type, const ChartSeries& first,
                                   const QStringList& labels, const QString& format) {
  ChartSeries slices;
  slices.name = first.name;
  QStringList names;
  for (std::size_t i = 0; i < first.ys.size() && int(slices.ys.size()) < kMaxSlices; ++i) {
    if (!first.ys[i] || *first.ys[i] <= 0) continue;
    slices.ys.push_back(first.ys[i]);
    names << (qsizetype(i) < labels.size() && !labels[qsizetype(i)].isEmpty() ? labels[qsizetype(i)] : rowName(i));
  }
  if (slices.ys.empty()) return std::nullopt;
  ChartSpec spec({std::move(slices)}, type);
  spec.categories = names;
  spec.title = _s(body, "title", 120);
  spec.subtitle = _s(body, "subtitle", 200);
  spec.yLabel = _s(y, "label", 40);
  spec.unit = _s(y, "unit", 12);
  spec.format = format;
  spec.source = _s(body, "source", 120);
  spec.note = _s(body, "note", 200);
  return spec;
}

// Bars over numbers or times become rows, one per distinct x, named by its text.
QStringList barRows(std::vector<ChartSeries>& series, const QString& type, const QString& mode) {
  std::set<double> xs;
  for (const ChartSeries& s : series) xs.insert(s.xs.begin(), s.xs.end());
  ChartSpec probe(series, type);
  probe.xKind = mode;
  const double span = probe._timeStep();
  QStringList finalLabels;
  for (double v : xs) finalLabels << (mode == u"time" ? ChartSpec::_timeText(v, span) : numberText(v));
  for (ChartSeries& s : series) {
    std::vector<MaybeNum> ys;
    for (double v : xs) {
      MaybeNum found;
      for (std::size_t i = 0; i < s.xs.size(); ++i)
        if (s.xs[i] == v) {
          found = s.ys[i];
          break;
        }
      ys.push_back(found);
    }
    s.ys = std::move(ys);
    s.xs.clear();
  }
  return finalLabels;
}

}  // namespace

std::optional<ChartSpec> ChartSpec::parse(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const QString type = stringOf(body, "type");
  const Json* seriesJson = jsonFind(body, "series");
  if (!typeWords().contains(type) || !seriesJson || !seriesJson->is_array() || seriesJson->empty())
    return std::nullopt;
  const Json& x = objectAt(body, "x");
  const Json& y = objectAt(body, "y");
  if (type == u"candlestick") return parseCandles(body, x, y);

  const QStringList labels = rawLabels(x);
  const bool round = type == u"pie" || type == u"donut";
  const Json* catsJson = jsonFind(x, "categories");
  QString mode = QStringLiteral("category");
  if (!round && !(catsJson && catsJson->is_array() && !catsJson->empty())) {
    const QString xt = stringOf(x, "type");
    if (xt == u"number" || xt == u"time") mode = xt;
  }

  std::vector<ChartSeries> series;
  std::size_t longest = 0;
  for (const Json& entry : *seriesJson) {
    if (int(series.size()) >= kMaxSeries) break;
    if (!entry.is_object()) continue;
    const Json* data = jsonFind(entry, "data");
    if (!data || !data->is_array()) continue;
    ChartSeries s = readSeries(entry, *data, series.size(), type, !round && labels.isEmpty(), mode, longest);
    series.push_back(std::move(s));
  }

  if (mode != u"category") {
    const bool mixed = std::any_of(series.begin(), series.end(), [](const ChartSeries& s) {
      return s.xs.empty() && !s.ys.empty();
    });
    if (mixed)
      std::erase_if(series, [](const ChartSeries& s) { return s.xs.empty(); });
  }
  std::erase_if(series, [](const ChartSeries& s) {
    return std::none_of(s.ys.begin(), s.ys.end(), [](const MaybeNum& v) { return v.has_value(); });
  });
  if (series.empty()) return std::nullopt;

  const bool stacked = jsonTrue(body, "stacked");
  const bool horizontal = jsonTrue(body, "horizontal");
  if (stacked && type == u"bar") {
    for (qsizetype row = 0; row < labels.size(); ++row) {
      double pos = 0, neg = 0;
      for (const ChartSeries& s : series) {
        if (std::size_t(row) >= s.ys.size() || !s.ys[std::size_t(row)]) continue;
        const double v = *s.ys[std::size_t(row)];
        (v >= 0 ? pos : neg) += v;
      }
      if (pos > kLimit || neg < -kLimit) return std::nullopt;
    }
  }

  const MaybeNum yMin = _n(jsonFind(y, "min"));
  const MaybeNum yMax = _n(jsonFind(y, "max"));
  const QString format = formatOf(y);
  if (type == u"waterfall") return parseWaterfall(body, y, labels, series.front(), format, yMin, yMax);

  const bool plainBar = type == u"bar" && !stacked && !horizontal;
  const bool rightAllowed = plainBar || type == u"line" || type == u"area";
  const bool someLeft = std::any_of(series.begin(), series.end(), [](const ChartSeries& s) { return !s.onRight; });
  for (ChartSeries& s : series) {
    s.onRight = s.onRight && rightAllowed && someLeft;
    s.asLine = s.asLine && plainBar;
  }
  std::optional<Y2Axis> y2;
  if (std::any_of(series.begin(), series.end(), [](const ChartSeries& s) { return s.onRight; })) {
    const Json& y2j = objectAt(body, "y2");
    Y2Axis axis;
    axis.unit = _s(y2j, "unit", 12);
    axis.label = _s(y2j, "label", 40);
    axis.format = formatOf(y2j);
    axis.min = _n(jsonFind(y2j, "min"));
    axis.max = _n(jsonFind(y2j, "max"));
    if (axis.min && axis.max && *axis.min >= *axis.max) axis.min = axis.max = std::nullopt;
    y2 = axis;
  }

  if (round) return roundSpec(body, y, type, series.front(), labels, format);

  QStringList finalLabels;
  if (mode == u"category") {
    const std::size_t rows = std::max(std::size_t(labels.size()), longest);
    if (rows == 0) return std::nullopt;
    for (std::size_t i = 0; i < rows; ++i)
      finalLabels << (qsizetype(i) < labels.size() && !labels[qsizetype(i)].isEmpty() ? labels[qsizetype(i)]
                                                                                       : rowName(i));
    for (ChartSeries& s : series)
      if (s.ys.size() < rows) s.ys.resize(rows);
  }

  if (type == u"bar" && mode != u"category") {
    finalLabels = barRows(series, type, mode);
    mode = QStringLiteral("category");
  }

  ChartSpec spec(std::move(series), type);
  spec.title = _s(body, "title", 120);
  spec.subtitle = _s(body, "subtitle", 200);
  spec.xKind = mode;
  spec.xLabel = _s(x, "label", 40);
  if (mode == u"category") spec.categories = finalLabels;
  spec.yLabel = _s(y, "label", 40);
  spec.unit = _s(y, "unit", 12);
  spec.yMin = yMin;
  spec.yMax = yMax;
  spec.format = format;
  spec.stacked = stacked && type == u"bar";
  spec.horizontal = horizontal && type == u"bar";
  spec.source = _s(body, "source", 120);
  spec.note = _s(body, "note", 200);
  spec.y2 = y2;
  return spec;
}

// ---- Derived values ---------------------------------------------------------------

std::pair<double, double> ChartSpec::range() const {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  if (isCandle()) {
    for (const Candle& c : candles) {
      lo = std::min(lo, c.low);
      hi = std::max(hi, c.high);
    }
  } else if (isWaterfall()) {
    lo = hi = 0;
    for (const WfBar& b : waterfall) {
      if (b.gap) continue;
      lo = std::min({lo, b.from, b.to});
      hi = std::max({hi, b.from, b.to});
    }
  } else if (stacked && type == u"bar") {
    for (qsizetype row = 0; row < categories.size(); ++row) {
      double pos = 0, neg = 0;
      for (const ChartSeries& s : series)
        if (std::size_t(row) < s.ys.size() && s.ys[std::size_t(row)]) {
          const double v = *s.ys[std::size_t(row)];
          (v >= 0 ? pos : neg) += v;
        }
      hi = std::max({hi, pos, neg});
      lo = std::min({lo, pos, neg});
    }
  } else {
    for (const ChartSeries& s : series)
      for (const MaybeNum& v : s.ys)
        if (v) {
          lo = std::min(lo, *v);
          hi = std::max(hi, *v);
        }
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 0};
  return {lo, hi};
}

std::vector<double> ChartSpec::rowX() const {
  std::vector<double> out;
  if (byCategory()) {
    for (qsizetype i = 0; i < categories.size(); ++i) out.push_back(double(i));
    return out;
  }
  std::set<double> xs;
  for (const ChartSeries& s : series) xs.insert(s.xs.begin(), s.xs.end());
  return {xs.begin(), xs.end()};
}

MaybeNum ChartSpec::cell(const ChartSeries& s, int index, double x) const {
  if (byCategory()) return index >= 0 && std::size_t(index) < s.ys.size() ? s.ys[std::size_t(index)] : std::nullopt;
  for (std::size_t i = 0; i < s.xs.size(); ++i)
    if (s.xs[i] == x) return i < s.ys.size() ? s.ys[i] : std::nullopt;
  return std::nullopt;
}

bool ChartSpec::hasRight() const {
  return y2 && std::any_of(series.begin(), series.end(), [](const ChartSeries& s) { return s.onRight; });
}

bool ChartSpec::hasCombo() const {
  return type == u"bar" && std::any_of(series.begin(), series.end(), [](const ChartSeries& s) { return s.asLine; });
}

int ChartSpec::count() const {
  if (byCategory()) return int(categories.size());
  std::size_t n = 0;
  for (const ChartSeries& s : series) n = std::max(n, s.ys.size());
  return int(n);
}

QString ChartSpec::xText(double x) const {
  if (byCategory()) {
    const double r = std::round(x);
    if (std::isfinite(r) && r >= 0 && r < double(categories.size())) return categories[qsizetype(r)];
    return numberText(x);
  }
  if (xKind == u"time") return _timeText(x, _timeStep());
  return numberText(x);
}

double ChartSpec::_timeStep() const {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  int n = 0;
  for (const ChartSeries& s : series)
    for (double v : s.xs) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      ++n;
    }
  return n < 2 ? 1 : hi - lo;
}

QString ChartSpec::_timeText(double x, double span) {
  const QDate d = chartDay(x).date();
  if (span > 1095) return QString::number(d.year());
  if (span > 62) return monthName(d.month()) + u' ' + QString::number(d.year());
  return QString::number(d.day()) + u' ' + monthName(d.month());
}

QString ChartSpec::xTextFor(double x, double span) const {
  return xKind == u"time" ? _timeText(x, span) : xText(x);
}

std::optional<QString> ChartSpec::axisCaption() const { return captionOf(unit, yLabel, format); }

QString ChartSpec::fmt(double v, bool compact, bool signedPlus) const {
  const QString text = formatChartValue(compact, format, unit, v);
  return signedPlus && v > 0 ? u'+' + text : text;
}

// ---- Texts --------------------------------------------------------------------------

QString ChartSpec::xHeader() const {
  if (xLabel) return *xLabel;
  if (byCategory()) return QStringLiteral("Категория");
  return xKind == u"time" ? QStringLiteral("Дата") : QStringLiteral("x");
}

QString ChartSpec::dateText(double x) const {
  if (xKind != u"time") return numberText(x);
  const QDateTime d = chartDay(x);
  QString out = QString::number(d.date().day()) + u' ' + monthName(d.date().month()) + u' ' +
                QString::number(d.date().year());
  const QTime t = d.time();
  if (t.hour() != 0 || t.minute() != 0)
    out += u' ' + QStringLiteral("%1:%2").arg(t.hour(), 2, 10, QChar(u'0')).arg(t.minute(), 2, 10, QChar(u'0'));
  return out;
}

QString ChartSpec::typeName() const {
  if (isCandle()) return QStringLiteral("свечи");
  if (isWaterfall()) return QStringLiteral("водопад");
  if (type == u"bar") {
    if (hasCombo()) return QStringLiteral("столбцы и линия");
    if (horizontal) return QStringLiteral("горизонтальные столбцы");
    if (stacked) return QStringLiteral("составные столбцы");
    return QStringLiteral("столбцы");
  }
  if (type == u"line") return QStringLiteral("линии");
  if (type == u"area") return QStringLiteral("области");
  if (type == u"pie") return QStringLiteral("круговая");
  if (type == u"donut") return QStringLiteral("кольцевая");
  return QStringLiteral("точки");
}

QString ChartSpec::summary() const {
  const QString name = title.value_or(QStringLiteral("без названия"));
  const auto [lo, hi] = range();
  if (isCandle()) {
    const qint64 n = qint64(candles.size());
    return QStringLiteral("График: ") + name + QStringLiteral(", свечи, ") + QString::number(n) + u' ' +
           ruPlural(n, QStringLiteral("свеча"), QStringLiteral("свечи"), QStringLiteral("свечей")) +
           QStringLiteral(", от ") + fmt(lo) + QStringLiteral(" до ") + fmt(hi) +
           QStringLiteral(", последнее закрытие ") + fmt(candles.empty() ? 0 : candles.back().close);
  }
  if (isWaterfall()) {
    const qint64 n = qint64(waterfall.size());
    double total = waterfall.empty() ? 0 : waterfall.back().to;
    for (auto it = waterfall.rbegin(); it != waterfall.rend(); ++it)
      if (!it->gap) {
        total = it->to;
        break;
      }
    return QStringLiteral("График: ") + name + QStringLiteral(", водопад, ") + QString::number(n) + u' ' +
           ruPlural(n, QStringLiteral("столбец"), QStringLiteral("столбца"), QStringLiteral("столбцов")) +
           QStringLiteral(", итог ") + fmt(total);
  }
  const std::size_t n = series.size();
  const QString word = ruPlural(qint64(n), QStringLiteral("серия"), QStringLiteral("серии"), QStringLiteral("серий"));
  QString out = QStringLiteral("График: ") + name + QStringLiteral(", ") + typeName() + QStringLiteral(", ") +
                QString::number(n) + u' ' + word + QStringLiteral(", от ") + fmt(lo) + QStringLiteral(" до ") + fmt(hi);
  if (hasRight()) {
    QStringList right;
    for (const ChartSeries& s : series)
      if (s.onRight) right << s.name;
    out += QStringLiteral(", правая шкала: ") + right.join(QStringLiteral(", "));
  }
  return out;
}

QString ChartSpec::toCsv() const {
  QString out(QChar(0xFEFF));
  if (isCandle()) {
    const bool volume = std::any_of(candles.begin(), candles.end(), [](const Candle& c) { return c.volume.has_value(); });
    QStringList head = {csvTextField(xHeader()), QStringLiteral("Открытие"), QStringLiteral("Максимум"),
                        QStringLiteral("Минимум"), QStringLiteral("Закрытие")};
    if (volume) head << QStringLiteral("Объём");
    out += csvLine(head);
    for (const Candle& c : candles) {
      QStringList f = {csvTextField(dateText(c.x)), csvNumber(c.open), csvNumber(c.high), csvNumber(c.low),
                       csvNumber(c.close)};
      if (volume) f << csvNumber(c.volume);
      out += csvLine(f);
    }
    return out;
  }
  if (isWaterfall()) {
    out += csvLine({csvTextField(xHeader()), QStringLiteral("Изменение"), QStringLiteral("Накоплено")});
    for (const WfBar& b : waterfall)
      out += csvLine({csvTextField(b.label), b.total || b.gap ? QString() : csvNumber(b.delta),
                      b.gap ? QString() : csvNumber(b.to)});
    return out;
  }
  QStringList head = {csvTextField(xHeader())};
  for (const ChartSeries& s : series) head << csvTextField(s.name);
  out += csvLine(head);
  const std::vector<double> xs = rowX();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    QStringList f = {csvTextField(xText(xs[i]))};
    for (const ChartSeries& s : series) f << csvNumber(cell(s, int(i), xs[i]));
    out += csvLine(f);
  }
  return out;
}

QString ChartSpec::fileStem() const {
  const QString start = title.value_or(QStringLiteral("график"));
  QString out;
  bool inRun = false;
  for (QChar c : start) {
    const bool bad = QStringView(u"\\/:*?\"<>|\n\r").contains(c);
    if (bad) {
      if (!inRun) out += u' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  out = jsTrim(out);
  if (out.isEmpty()) return QStringLiteral("график");
  if (out.size() > 60) {
    qsizetype keep = 60;
    if (out[keep - 1].isHighSurrogate()) --keep;
    out = jsTrim(out.left(keep));
  }
  return out.isEmpty() ? QStringLiteral("график") : out;
}

std::pair<QStringList, std::vector<QStringList>> ChartSpec::table() const {
  QStringList head;
  std::vector<QStringList> rows;
  if (isCandle()) {
    const bool volume = std::any_of(candles.begin(), candles.end(), [](const Candle& c) { return c.volume.has_value(); });
    head = {xHeader(), QStringLiteral("Открытие"), QStringLiteral("Максимум"), QStringLiteral("Минимум"),
            QStringLiteral("Закрытие")};
    if (volume) head << QStringLiteral("Объём");
    for (const Candle& c : candles) {
      QStringList r = {dateText(c.x), fmt(c.open), fmt(c.high), fmt(c.low), fmt(c.close)};
      if (volume) r << (c.volume ? ruNum(*c.volume) : QString());
      rows.push_back(r);
    }
    return {head, rows};
  }
  if (isWaterfall()) {
    head = {xHeader(), QStringLiteral("Изменение"), QStringLiteral("Накоплено")};
    for (const WfBar& b : waterfall)
      rows.push_back({b.label, !b.gap && !b.total && b.delta ? fmt(*b.delta, false, true) : QString(),
                      b.gap ? QString() : fmt(b.to)});
    return {head, rows};
  }
  head << xHeader();
  for (const ChartSeries& s : series) head << s.name;
  const std::vector<double> xs = rowX();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    QStringList r = {xText(xs[i])};
    for (const ChartSeries& s : series) {
      const MaybeNum v = cell(s, int(i), xs[i]);
      r << (v ? fmt(*v) : QString());
    }
    rows.push_back(r);
  }
  return {head, rows};
}

}  // namespace charts
