#include "reply_cards/fx.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/text_cut.h"

namespace reply_cards {

namespace {

std::optional<double> fin(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// A text trimmed, none when empty, cut to `limit` with "…".
std::optional<QString> cardText(const Json& j, const char* key, int limit) {
  const Json* v = jsonFind(j, key);
  if (!v || !v->is_string()) return std::nullopt;
  const QString s = jsTrim(jsonQString(*v));
  if (s.isEmpty()) return std::nullopt;
  return cutWithEllipsis(s, limit);
}

const QChar kThin(0x2009);
const QString kMinus = QStringLiteral("\u2212");

// Digits grouped by three from the right with thin spaces.
QString group(const QString& digits) {
  QString out;
  const qsizetype n = digits.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += kThin;
    out += digits[i];
  }
  return out;
}

QString stripZeros(QString s) {
  if (!s.contains(u'.')) return s;
  while (s.endsWith(u'0')) s.chop(1);
  if (s.endsWith(u'.')) s.chop(1);
  return s;
}

QString joinParts(const QString& s) {
  const qsizetype dot = s.indexOf(u'.');
  if (dot < 0) return group(s);
  return group(s.left(dot)) + u',' + s.mid(dot + 1);
}

int decimalsBelowOne(double a, int lo, int hi) { return std::clamp(3 - int(std::floor(std::log10(a))), lo, hi); }

const std::map<QString, QString>& names() {
  static const std::map<QString, QString> table = [] {
    std::map<QString, QString> m;
    const char* rows[][2] = {
        {"RUB", "Рубль"}, {"CNY", "Юань"}, {"USD", "Доллар США"}, {"EUR", "Евро"}, {"HKD", "Гонконгский доллар"},
        {"GBP", "Фунт стерлингов"}, {"JPY", "Иена"}, {"KZT", "Тенге"}, {"KRW", "Вона"}, {"INR", "Рупия"},
        {"TRY", "Турецкая лира"}, {"UAH", "Гривна"}, {"THB", "Бат"}, {"ILS", "Шекель"}, {"VND", "Донг"},
        {"PLN", "Злотый"}, {"CAD", "Канадский доллар"}, {"AUD", "Австралийский доллар"}, {"SGD", "Сингапурский доллар"},
        {"TWD", "Тайваньский доллар"}, {"BRL", "Реал"}, {"GEL", "Лари"}, {"NZD", "Новозеландский доллар"},
        {"MXN", "Мексиканское песо"}, {"BYN", "Белорусский рубль"}, {"CZK", "Чешская крона"}, {"CHF", "Швейцарский франк"},
        {"AED", "Дирхам ОАЭ"}, {"AMD", "Драм"}, {"UZS", "Сум"}, {"MYR", "Ринггит"}, {"IDR", "Индонезийская рупия"},
        {"SEK", "Шведская крона"}, {"NOK", "Норвежская крона"}, {"DKK", "Датская крона"}, {"ZAR", "Рэнд"},
        {"SAR", "Риял"}, {"EGP", "Египетский фунт"}, {"AZN", "Манат"}, {"KGS", "Сом"}, {"RSD", "Динар"},
        {"HUF", "Форинт"}, {"PHP", "Филиппинское песо"}, {"MOP", "Патака"}};
    for (const auto& r : rows) m[QString::fromLatin1(r[0])] = QString::fromUtf8(r[1]);
    return m;
  }();
  return table;
}

const std::map<QString, QString>& symbols() {
  static const std::map<QString, QString> table = [] {
    std::map<QString, QString> m;
    const char* rows[][2] = {{"RUB", "₽"},  {"CNY", "¥"},   {"JPY", "¥"},   {"USD", "$"},   {"EUR", "€"},   {"HKD", "HK$"},
                             {"GBP", "£"},  {"KZT", "₸"},   {"KRW", "₩"},   {"INR", "₹"},   {"TRY", "₺"},   {"UAH", "₴"},
                             {"THB", "฿"},  {"ILS", "₪"},   {"VND", "₫"},   {"PLN", "zł"},  {"CAD", "C$"},  {"AUD", "A$"},
                             {"SGD", "S$"}, {"TWD", "NT$"}, {"BRL", "R$"},  {"GEL", "₾"},   {"NZD", "NZ$"}, {"MXN", "MX$"},
                             {"BYN", "Br"}, {"CZK", "Kč"}};
    for (const auto& r : rows) m[QString::fromLatin1(r[0])] = QString::fromUtf8(r[1]);
    return m;
  }();
  return table;
}

}  // namespace

std::optional<QString> fxCode(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const QString code = jsTrim(jsonQString(v)).toUpper();
  static const QRegularExpression codeRe(QStringLiteral("^[A-Z]{3}$"));
  return codeRe.match(code).hasMatch() ? std::optional<QString>(code) : std::nullopt;
}

std::optional<FxBlock> FxBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  FxBlock b;
  const Json* base = jsonFind(j, "base");
  const auto code = base ? fxCode(*base) : std::nullopt;
  if (!code) return std::nullopt;
  b.base = *code;
  const Json* rates = jsonFind(j, "rates");
  if (!rates || !rates->is_object()) return std::nullopt;
  for (const auto& [name, value] : rates->items()) {
    if (b.rates.size() >= 12) break;
    const auto c = fxCode(Json(name));
    const auto rate = fin(&value);
    if (!c || *c == b.base || !rate || *rate <= 0) continue;
    if (std::any_of(b.rates.begin(), b.rates.end(), [&](const auto& r) { return r.first == *c; })) continue;
    b.rates.emplace_back(*c, *rate);
  }
  if (b.rates.empty()) return std::nullopt;
  if (const auto amount = fin(jsonFind(j, "amount")); amount && *amount > 0) b.amount = *amount;
  if (const Json* history = jsonFind(j, "history"); history && history->is_object())
    for (const auto& [name, value] : history->items()) {
      const auto c = fxCode(Json(name));
      if (!c || b.history.count(*c) || !value.is_array()) continue;
      std::vector<double> kept;
      for (const Json& v : value) {
        if (kept.size() >= 60) break;
        if (const auto d = fin(&v); d && *d > 0) kept.push_back(*d);
      }
      if (kept.size() >= 3) b.history[*c] = std::move(kept);
    }
  b.title = cardText(j, "title", 120);
  b.date = cardText(j, "date", 40);
  b.source = cardText(j, "source", 80);
  return b;
}

std::optional<double> fxParse(const QString& text) {
  QString s;
  s.reserve(text.size());
  for (QChar c : text)
    if (!c.isSpace() && c != QChar(0xA0) && c != QChar(0x2009) && c != QChar(0x202F)) s += c == u',' ? QChar(u'.') : c;
  if (s.isEmpty()) return std::nullopt;
  static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  if (!number.match(s).hasMatch()) return std::nullopt;
  bool ok = false;
  const double d = s.toDouble(&ok);
  return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

QString fxFormat(double value) {
  if (!std::isfinite(value)) return {};
  const double a = std::abs(value);
  if (a == 0) return QStringLiteral("0");
  QString s;
  if (a >= 1) {
    s = QString::number(a, 'f', 2);
  } else {
    const QString full = QString::number(a, 'f', decimalsBelowOne(a, 2, 10));
    s = stripZeros(full);
    if (s == QLatin1String("0")) s = full;
  }
  return (value < 0 ? kMinus : QString()) + joinParts(s);
}

QString fxRateText(double v) {
  if (!std::isfinite(v)) return {};
  if (v >= 100) return fxFormat(v);
  const int d = v >= 1 ? 4 : decimalsBelowOne(v, 4, 10);
  QString s = stripZeros(QString::number(v, 'f', d));
  const qsizetype dot = s.indexOf(u'.');
  if (dot >= 0 && s.size() - dot - 1 == 1) s = QString::number(v, 'f', 2);
  return joinParts(s);
}

QString fxName(const QString& code) {
  const auto it = names().find(code);
  return it == names().end() ? code : it->second;
}

QString fxSymbol(const QString& code) {
  const auto it = symbols().find(code);
  return it == symbols().end() ? code : it->second;
}

QString fxChangeText(const std::vector<double>& values) {
  if (values.size() < 2) return {};
  const double change = values.back() / values.front() - 1;
  return (change >= 0 ? QStringLiteral("+") : kMinus) + QString::number(std::abs(change) * 100, 'f', 1).replace(u'.', u',') +
         u'%';
}

}  // namespace reply_cards
