#include "stat_cards/quote_model.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "stat_cards/figure_text.h"
#include "reply/ru_numbers.h"

namespace stat_cards {

namespace {

const char* const kMonths[] = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};

QString month(int m) { return QString::fromUtf8(kMonths[m - 1]); }
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

std::optional<QuoteTime> timeOf(const Json& v) {
  if (v.is_string()) {
    if (auto s = cutText(&v, 40)) return QuoteTime(*s);
    return std::nullopt;
  }
  if (auto n = finiteNumber(&v)) return QuoteTime(*n);
  return std::nullopt;
}

std::optional<QuoteRange> readRange(const QString& key, const Json& o) {
  QuoteRange r;
  r.key = key;
  QuoteSeries points;
  if (const Json* list = jsonFind(o, "points"); list && list->is_array())
    for (const Json& e : *list) {
      if (points.values.size() == 120) break;
      if (!e.is_array() || e.size() < 2) continue;
      const auto time = timeOf(e[0]);
      const auto value = finiteNumber(&e[1]);
      if (!time || !value) continue;
      points.times.push_back(*time);
      points.values.push_back(*value);
    }
  std::vector<QuoteCandle> candles;
  if (const Json* list = jsonFind(o, "candles"); list && list->is_array())
    for (const Json& e : *list) {
      if (candles.size() == 90) break;
      if (!e.is_array() || e.size() < 5) continue;
      const auto time = timeOf(e[0]);
      const auto open = finiteNumber(&e[1]), high = finiteNumber(&e[2]), low = finiteNumber(&e[3]),
                 close = finiteNumber(&e[4]);
      if (!time || !open || !high || !low || !close) continue;
      if (*high < *open || *high < *close || *low > *open || *low > *close) continue;
      candles.push_back({*time, *open, *high, *low, *close});
    }
  if (points.values.size() < 2 && candles.size() < 2) return std::nullopt;
  if (points.values.size() >= 2) {
    r.series = std::move(points);
  } else {
    for (const QuoteCandle& c : candles) {
      r.series.times.push_back(c.time);
      r.series.values.push_back(c.close);
    }
    r.fromCandles = true;
  }
  if (candles.size() >= 2) r.candles = std::move(candles);
  r.changePct = finiteNumber(o, "change_pct");
  return r;
}

std::optional<QString> rangeKey(const QString& text) {
  const QString k = jsTrim(text).toUpper();
  for (const QString& known : quoteRangeKeys())
    if (k == known) return k;
  return std::nullopt;
}

QString raw(const QuoteTime& time) {
  if (const QString* s = std::get_if<QString>(&time)) return *s;
  return ruNum(std::get<double>(time), 2);
}

}  // namespace

const std::vector<QString>& quoteRangeKeys() {
  static const std::vector<QString> keys{QStringLiteral("1D"), QStringLiteral("1W"), QStringLiteral("1M"),
                                         QStringLiteral("1Y"), QStringLiteral("ALL")};
  return keys;
}

std::optional<double> QuoteRange::change() const {
  if (changePct) return changePct;
  if (series.values.size() >= 2 && series.values.front() != 0)
    return (series.values.back() / series.values.front() - 1) * 100;
  return std::nullopt;
}

std::optional<QuoteBlock> QuoteBlock::parse(const QString& body) {
  if (body.size() > 200000) return std::nullopt;
  const Json doc = jsonParseOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  QuoteBlock q;
  const auto symbol = cutText(doc, "symbol", 20);
  const auto name = cutText(doc, "name", 80);
  const auto price = finiteNumber(doc, "price");
  if ((!symbol && !name) || !price || std::fabs(*price) > 1e15) return std::nullopt;
  q.symbol = symbol ? *symbol : *name;
  if (symbol) q.name = name;
  q.price = *price;
  if (const Json* ranges = jsonFind(doc, "ranges"); ranges && ranges->is_object())
    for (auto it = ranges->begin(); it != ranges->end(); ++it) {
      const auto key = rangeKey(QString::fromStdString(it.key()));
      if (!key || q.rangeOf(*key) || !it.value().is_object()) continue;
      if (auto r = readRange(*key, it.value())) q.ranges.push_back(std::move(*r));
    }
  if (const Json* stats = jsonFind(doc, "stats"); stats && stats->is_array())
    for (const Json& e : *stats) {
      if (q.stats.size() == 12) break;
      if (!e.is_object()) continue;
      const auto label = cutText(e, "label", 24);
      std::optional<QString> value;
      if (const Json* v = jsonFind(e, "value")) {
        if (v->is_number()) {
          if (auto n = finiteNumber(v)) value = std::fabs(*n) >= 1e6 ? ruCompact(*n) : ruNum(*n, 2);
        } else if (v->is_string()) {
          value = cutText(v, 24);
        }
      }
      if (!label || !value) continue;
      q.stats.push_back({*label, *value, cutText(e, "hint", 60)});
    }
  if (const Json* r = jsonFind(doc, "range"); r && r->is_string())
    q.range = rangeKey(QString::fromStdString(r->get<std::string>()));
  q.exchange = cutText(doc, "exchange", 20);
  q.currency = cutText(doc, "currency", 8);
  q.asOf = cutText(doc, "as_of", 40);
  q.source = cutText(doc, "source", 60);
  if (const Json* url = jsonFind(doc, "url"); url && url->is_string()) {
    const QString s = QString::fromStdString(url->get<std::string>());
    if (okUrl(s)) q.url = jsTrim(s);
  }
  q.change = finiteNumber(doc, "change");
  q.changePct = finiteNumber(doc, "change_pct");
  q.prevClose = finiteNumber(doc, "prev_close");
  q.high52 = finiteNumber(doc, "high52");
  q.low52 = finiteNumber(doc, "low52");
  const Json* delayed = jsonFind(doc, "delayed");
  q.delayed = delayed && delayed->is_boolean() && delayed->get<bool>();
  return q;
}

const QuoteRange* QuoteBlock::rangeOf(const QString& key) const {
  for (const QuoteRange& r : ranges)
    if (r.key == key) return &r;
  return nullptr;
}

std::vector<QString> QuoteBlock::rangeKeys() const {
  std::vector<QString> out;
  for (const QString& k : quoteRangeKeys())
    if (rangeOf(k)) out.push_back(k);
  return out;
}

std::optional<QString> QuoteBlock::defaultRange() const {
  if (ranges.empty()) return std::nullopt;
  if (range && rangeOf(*range)) return range;
  return ranges.front().key;
}

bool QuoteBlock::cn() const { return quoteIsCn(exchange, symbol); }

bool quoteIsCn(const std::optional<QString>& exchange, const QString& symbol) {
  static const QStringList markets{QStringLiteral("SSE"), QStringLiteral("SZSE"), QStringLiteral("HKEX"),
                                   QStringLiteral("SEHK"), QStringLiteral("HK"), QStringLiteral("SH"),
                                   QStringLiteral("SZ"), QStringLiteral("BJSE"), QStringLiteral("SHSE"),
                                   QStringLiteral("CN"), QStringLiteral("HKG")};
  if (exchange && markets.contains(jsTrim(*exchange).toUpper())) return true;
  static const QRegularExpression suffix(QStringLiteral("\\.(SS|SZ|HK|BJ)$"), QRegularExpression::CaseInsensitiveOption);
  return suffix.match(jsTrim(symbol)).hasMatch();
}

std::optional<QuoteTimeParts> quoteTimeParts(const QuoteTime& time) {
  if (const QString* s = std::get_if<QString>(&time)) {
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})(?:-(\\d{2}))?(?:[T ](\\d{2}):(\\d{2}))?"));
    const auto m = re.match(*s);
    if (!m.hasMatch()) return std::nullopt;
    QuoteTimeParts p;
    p.year = m.captured(1).toInt();
    p.month = m.captured(2).toInt();
    if (p.month < 1 || p.month > 12) return std::nullopt;
    if (m.capturedStart(3) >= 0) p.day = m.captured(3).toInt();
    if (m.capturedStart(4) >= 0) {
      p.hour = m.captured(4).toInt();
      p.minute = m.captured(5).toInt();
    }
    return p;
  }
  const double v = std::get<double>(time);
  double ms;
  if (v >= 1e11) ms = v;
  else if (v >= 1e9) ms = v * 1000;
  else return std::nullopt;
  // Past the range of script dates (about year 275760) the moment is no date.
  if (!(ms <= 8.64e15)) return std::nullopt;
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(ms)), QTimeZone::utc());
  if (!at.isValid()) return std::nullopt;
  QuoteTimeParts p;
  p.year = at.date().year();
  p.month = at.date().month();
  p.day = at.date().day();
  p.hour = at.time().hour();
  p.minute = at.time().minute();
  return p;
}

QString quotePrice(double x) {
  const double a = std::fabs(x);
  return ruNum(x, a >= 1 ? 2 : a >= 0.01 ? 4 : 6);
}

QString quoteSigned(double x, int decimals) {
  const QString body = ruNum(std::fabs(x), decimals);
  if (body == QLatin1String("0")) return body;
  return (x >= 0 ? QStringLiteral("+") : QString(QChar(0x2212))) + body;
}

QString quotePct(double x) { return quoteSigned(x, 2) + u'%'; }

QString quoteAsOf(const QString& text) {
  const auto p = quoteTimeParts(QuoteTime(text));
  if (!p || !p->day) return text;
  QString out = two(*p->day) + u'.' + two(p->month) + u'.' + QString::number(p->year);
  if (p->hour) out += u' ' + two(*p->hour) + u':' + two(p->minute.value_or(0));
  return out;
}

QString quoteFullTime(const QuoteTime& time) {
  const auto p = quoteTimeParts(time);
  if (!p) return raw(time);
  QString out = p->day ? QString::number(*p->day) + u' ' + month(p->month) + u' ' + QString::number(p->year)
                       : month(p->month) + u' ' + QString::number(p->year);
  if (p->hour) out += QStringLiteral(", ") + two(*p->hour) + u':' + two(p->minute.value_or(0));
  return out;
}

QString quoteAxisTime(const QuoteTime& time, const QString& key) {
  const auto p = quoteTimeParts(time);
  if (!p) return raw(time);
  if (key == QLatin1String("1D") && p->hour) return two(*p->hour) + u':' + two(p->minute.value_or(0));
  if (key == QLatin1String("1D") || key == QLatin1String("1W") || key == QLatin1String("1M")) {
    if (p->day) return QString::number(*p->day) + u' ' + month(p->month);
    return month(p->month) + u' ' + QString::number(p->year);
  }
  return month(p->month) + u' ' + QString::number(p->year);
}

}  // namespace stat_cards
