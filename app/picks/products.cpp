#include "picks/products.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "core/text_cut.h"
#include "reply/ru_numbers.h"

namespace picks {

namespace {

constexpr double kMaxPrice = 1e9;
constexpr int kMaxItems = 20, kMaxSpecs = 12, kMaxBadges = 3;
constexpr qsizetype kMaxLink = 2000;

QString cut(QString t, int limit) {
  t = cutWithEllipsis(t, limit);
  return t;
}

std::optional<QString> textOf(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty()) return std::nullopt;
  return cut(t, limit);
}

std::optional<QString> s(const Json& obj, const char* key, int limit) { return textOf(jsonFind(obj, key), limit); }

std::optional<double> finite(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A web link: trimmed, at most 2,000 characters (longer ones are refused,
// not cut), http or https with a host.
std::optional<QString> http(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty() || t.size() > kMaxLink || hasUnsafeUrlChars(t)) return std::nullopt;
  const QUrl url(t, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
    return std::nullopt;
  return t;
}

bool hasDigit(const QString& t) {
  return std::any_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool startsWithLetter(const QString& t) {
  static const QRegularExpression letter(QStringLiteral("^[A-Za-zА-Яа-яЁё]"));
  return letter.match(t).hasMatch();
}

bool hasLetter(const QString& t) {
  static const QRegularExpression letter(QStringLiteral("[A-Za-zА-Яа-яЁё]"));
  return letter.match(t).hasMatch();
}

// The plain text of a JSON scalar as written: 12 gives "12", 12.0 "12.0".
QString scalarText(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(v.dump());
}

std::optional<double> readNumber(const QString& t) {
  bool ok = false;
  const double d = t.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

bool hostIs(const QString& host, const QString& domain) {
  return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

}  // namespace

const std::vector<MarketplaceDomains>& marketplaceDomains() {
  static const std::vector<MarketplaceDomains> table{
      {QStringLiteral("tmall"), {QStringLiteral("tmall.com"), QStringLiteral("tmall.hk")}},
      {QStringLiteral("taobao"), {QStringLiteral("taobao.com")}},
      {QStringLiteral("jd"), {QStringLiteral("jd.com"), QStringLiteral("jd.hk")}},
      {QStringLiteral("pdd"),
       {QStringLiteral("pinduoduo.com"), QStringLiteral("yangkeduo.com"), QStringLiteral("pdd.cn")}},
      {QStringLiteral("1688"), {QStringLiteral("1688.com")}},
  };
  return table;
}

QString formatNumber(double x) {
  const double a = std::fabs(x);
  QString whole, decimals;
  if (std::floor(a) == a) {
    whole = QString::number(a, 'f', 0);
  } else {
    QString fixed = QString::number(a, 'f', 2);
    const qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    whole = fixed.left(dot);
    decimals = fixed.mid(dot + 1);
    while (decimals.endsWith(QLatin1Char('0'))) decimals.chop(1);
  }
  QString grouped;
  for (qsizetype i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QChar(0x00A0);
    grouped += whole[i];
  }
  if (!decimals.isEmpty()) grouped += QLatin1Char(',') + decimals;
  return x < 0 ? QLatin1Char('-') + grouped : grouped;
}

QString ratingText(double x) { return QString::number(x, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')); }

QString withCurrency(const QString& currency, const QString& amount) {
  if (currency.isEmpty()) return amount;
  if (hasLetter(currency)) return amount + QLatin1Char(' ') + currency;
  return currency + amount;
}

bool hasCurrency(const QString& text) {
  static const QRegularExpression mark(QStringLiteral("[¥￥$€£₽₹元]|rmb|cny|usd|eur|руб|rub|yuan"),
                                       QRegularExpression::CaseInsensitiveOption);
  return mark.match(text).hasMatch();
}

std::optional<Price> parsePrice(const Json& value, const QString& currency) {
  if (value.is_number()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || d < 0 || d > kMaxPrice) return std::nullopt;
    return Price{withCurrency(currency, formatNumber(d)), d};
  }
  const std::optional<QString> read = textOf(&value, 40);
  if (!read || !hasDigit(*read)) return std::nullopt;
  QString compact;
  for (QChar c : *read)
    if (!jsBlank(c) && c != u'\n' && c != u'\r' && c != QChar(0x2028) && c != QChar(0x2029)) compact += c;
  const QRegularExpression plain(QStringLiteral("^\\d+([.,]\\d+)?$"));
  if (plain.match(compact).hasMatch()) {
    const QRegularExpression thousands(QStringLiteral("^\\d{1,3},\\d{3}$"));
    QString n = compact;
    if (thousands.match(n).hasMatch()) n.remove(QLatin1Char(','));
    else n.replace(QLatin1Char(','), QLatin1Char('.'));
    const std::optional<double> d = readNumber(n);
    if (!d) return Price{withCurrency(currency, *read), std::nullopt};
    return Price{withCurrency(currency, formatNumber(*d)), *d};
  }
  QString spaced = compact;
  for (QChar& c : spaced)
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u',')) c = u' ';
  const QString first = spaced.trimmed().section(QLatin1Char(' '), 0, 0);
  const QRegularExpression grouped(QStringLiteral("^\\d{1,3}(,\\d{3})+(\\.\\d+)?$"));
  QString n = first;
  if (grouped.match(n).hasMatch()) n.remove(QLatin1Char(','));
  n.replace(QLatin1Char(','), QLatin1Char('.'));
  const std::optional<double> d = readNumber(n);
  QString shown;
  // A mark and one number reads in our number form: "$89.99" → "$89,99".
  static const QRegularExpression markedOnly(QStringLiteral("^([¥￥$€£₹]?)\\d[\\d,.]*(₽|元)?$"));
  const QRegularExpressionMatch marked = markedOnly.match(compact);
  if (d && marked.hasMatch() && marked.captured(1).isEmpty() != marked.captured(2).isEmpty())
    shown = marked.captured(1).isEmpty() ? formatNumber(*d) + QChar(0x00A0) + marked.captured(2)
                                         : marked.captured(1) + formatNumber(*d);
  else if (hasCurrency(*read)) shown = *read;
  else if (startsWithLetter(*read)) shown = jsTrim(*read + QLatin1Char(' ') + currency);
  else shown = withCurrency(currency, *read);
  return Price{shown, d};
}

QString platformOf(const Json* value, const std::optional<QString>& url) {
  static const QStringList words{QStringLiteral("taobao"), QStringLiteral("tmall"), QStringLiteral("jd"),
                                 QStringLiteral("pdd"), QStringLiteral("1688")};
  if (value && value->is_string()) {
    const QString w = jsTrim(jsonQString(*value)).toLower();
    if (words.contains(w)) return w;
  }
  const QString host = url ? QUrl(*url).host().toLower() : QString();
  if (!host.isEmpty())
    for (const MarketplaceDomains& m : marketplaceDomains())
      for (const QString& d : m.domains)
        if (hostIs(host, d)) return m.platform;
  return QStringLiteral("other");
}

std::optional<Product> Product::parse(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  Product p;
  const std::optional<QString> name = s(v, "name", 120);
  if (!name) return std::nullopt;
  p.name = *name;
  p.currency = s(v, "currency", 8).value_or(QStringLiteral("¥"));
  std::optional<Price> price, old;
  if (const Json* j = jsonFind(v, "price")) price = parsePrice(*j, p.currency);
  if (const Json* j = jsonFind(v, "old_price")) old = parsePrice(*j, p.currency);
  if (price) {
    p.price = price->text;
    p.priceValue = price->value;
  }
  if (old && (!price || old->text != price->text)) p.oldPrice = old->text;
  p.url = http(jsonFind(v, "url"));
  p.image = http(jsonFind(v, "image"));
  if (const auto r = finite(jsonFind(v, "rating"))) p.rating = std::clamp(*r, 0.0, 5.0);
  if (const Json* specs = jsonFind(v, "specs"); specs && specs->is_object()) {
    for (const auto& [k, val] : specs->items()) {
      if (int(p.specs.size()) >= kMaxSpecs) break;
      const QString key = jsTrim(QString::fromStdString(k));
      if (key.isEmpty()) continue;
      QString text;
      if (val.is_number() || val.is_boolean()) {
        text = scalarText(val);
      } else if (val.is_string()) {
        text = jsTrim(jsonQString(val));
        if (text.isEmpty()) continue;
        text = cut(text, 120);
      } else {
        continue;
      }
      p.specs.emplace_back(cut(key, 40), text);
    }
  }
  if (const Json* badges = jsonFind(v, "badges"); badges && badges->is_array()) {
    for (const Json& b : *badges) {
      if (int(p.badges.size()) >= kMaxBadges) break;
      const std::optional<QString> t = textOf(&b, 16);
      if (t && std::find(p.badges.begin(), p.badges.end(), *t) == p.badges.end()) p.badges.push_back(*t);
    }
  }
  p.shop = s(v, "shop", 40);
  p.platform = platformOf(jsonFind(v, "platform"), p.url);
  if (const Json* sales = jsonFind(v, "sales")) {
    if (sales->is_number()) {
      const Json asText = scalarText(*sales).toStdString();
      p.sales = textOf(&asText, 30);
    } else {
      p.sales = textOf(sales, 30);
    }
  }
  return p;
}

std::optional<ProductsBlock> ProductsBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const Json* items = jsonFind(j, "items");
  if (!items || !items->is_array()) return std::nullopt;
  ProductsBlock b;
  for (const Json& item : *items) {
    if (auto p = Product::parse(item)) b.items.push_back(std::move(*p));
    if (int(b.items.size()) >= kMaxItems) break;
  }
  if (b.items.empty()) return std::nullopt;
  b.title = s(j, "title", 120);
  const Json* compare = jsonFind(j, "compare");
  b.compare = compare && compare->is_boolean() && compare->get<bool>();
  return b;
}

bool ProductsBlock::canCompare() const {
  if (items.size() < 2) return false;
  if (compare) return true;
  return std::count_if(items.begin(), items.end(), [](const Product& p) { return !p.specs.empty(); }) >= 2;
}

QString platformLabel(const QString& platform) {
  if (platform == QLatin1String("taobao")) return QStringLiteral("Taobao");
  if (platform == QLatin1String("tmall")) return QStringLiteral("Tmall");
  if (platform == QLatin1String("jd")) return QStringLiteral("JD");
  if (platform == QLatin1String("pdd")) return QStringLiteral("Pinduoduo");
  if (platform == QLatin1String("1688")) return QStringLiteral("1688");
  return {};
}

std::optional<QString> salesCount(const QString& sales) {
  // A count, bare or as the shop wrote it ("已售 8000", "月销1万+", "5k sold"),
  // with its digits grouped.
  static const QRegularExpression count(
      QStringLiteral("^(?:已售出?|销量|月销|sold)?\\s*(\\d{1,3}(?:[ \\x{00A0}\\x{202F},]\\d{3})+|\\d+(?:[.,]\\d+)?)\\s*"
                     "(万|k|тыс\\.?)?\\s*(\\+)?\\s*(?:件|笔|sold|продано)?$"),
      QRegularExpression::CaseInsensitiveOption);
  const auto m = count.match(jsTrim(sales));
  if (!m.hasMatch()) return std::nullopt;
  QString digits = m.captured(1);
  const bool grouped = digits.size() > 4 && digits.contains(QRegularExpression(QStringLiteral("[ \\x{00A0}\\x{202F},]\\d{3}$")));
  digits.remove(QRegularExpression(QStringLiteral("[ \\x{00A0}\\x{202F}]")));
  if (grouped) digits.remove(u',');
  digits.replace(u',', u'.');
  bool ok = false;
  double n = digits.toDouble(&ok);
  const QString unit = m.captured(2).toLower();
  if (unit == u"万") n *= 10000;
  else if (!unit.isEmpty()) n *= 1000;
  if (!ok || !std::isfinite(n) || n >= 1e15) return std::nullopt;
  return ruNum(std::round(n), 0) + m.captured(3);
}

QString salesText(const QString& sales) {
  if (const auto n = salesCount(sales)) return *n + QStringLiteral(" продано");
  static const QRegularExpression sold(QStringLiteral("прод|已售|sold|售"), QRegularExpression::CaseInsensitiveOption);
  return sold.match(sales).hasMatch() ? sales : sales + QStringLiteral(" продано");
}

QString watchText(const Product& p) {
  QString t = QStringLiteral("Следи за ценой «") + p.name + QStringLiteral("»");
  if (p.url) t += QStringLiteral(" (") + *p.url + QLatin1Char(')');
  return t + QStringLiteral(" и сообщи, если станет ниже ") + p.price.value_or(QString());
}

std::set<int> pickBest(const std::vector<std::optional<double>>& values, bool lowest) {
  std::vector<int> present;
  for (int i = 0; i < int(values.size()); ++i)
    if (values[std::size_t(i)]) present.push_back(i);
  if (present.size() < 2) return {};
  double best = *values[std::size_t(present.front())];
  for (int i : present) best = lowest ? std::min(best, *values[std::size_t(i)]) : std::max(best, *values[std::size_t(i)]);
  std::set<int> out;
  for (int i : present)
    if (*values[std::size_t(i)] == best) out.insert(i);
  if (out.size() == present.size()) return {};
  return out;
}

BestOf bestOf(const std::vector<const Product*>& products) {
  BestOf out;
  std::set<QString> currencies;
  std::vector<std::optional<double>> prices, ratings;
  for (const Product* p : products) {
    currencies.insert(p->price ? p->currency : QString());
    prices.push_back(p->priceValue);
    ratings.push_back(p->rating);
  }
  if (currencies.size() == 1) out.price = pickBest(prices, true);
  out.rating = pickBest(ratings, false);
  return out;
}

int productColumns(qreal width) {
  if (width >= 700) return 4;
  if (width >= 520) return 3;
  return 0;
}

std::vector<int> initialPicks(const std::vector<Product>& items) {
  std::vector<int> withSpecs, all;
  for (int i = 0; i < int(items.size()); ++i) {
    all.push_back(i);
    if (!items[std::size_t(i)].specs.empty()) withSpecs.push_back(i);
  }
  std::vector<int> out = withSpecs.size() < 2 ? all : withSpecs;
  if (out.size() > 4) out.resize(4);
  return out;
}

bool togglePick(std::vector<int>& picked, int i) {
  const auto it = std::find(picked.begin(), picked.end(), i);
  if (it != picked.end()) {
    if (picked.size() <= 2) return false;
    picked.erase(it);
    return true;
  }
  if (picked.size() >= 4) return false;
  picked.push_back(i);
  std::sort(picked.begin(), picked.end());
  return true;
}

std::vector<CompareLine> compareLines(const std::vector<const Product*>& products) {
  std::vector<CompareLine> lines;
  const auto add = [&](QString label, auto value, CompareLine::Mark mark) {
    CompareLine line{std::move(label), {}, mark};
    bool any = false;
    for (const Product* p : products) {
      line.values.push_back(value(*p));
      any = any || line.values.back().has_value();
    }
    if (any) lines.push_back(std::move(line));
  };
  add(QStringLiteral("Цена"), [](const Product& p) { return p.price; }, CompareLine::Mark::price);
  add(QStringLiteral("Рейтинг"),
      [](const Product& p) { return p.rating ? std::optional<QString>(ratingText(*p.rating)) : std::nullopt; },
      CompareLine::Mark::rating);
  add(QStringLiteral("Продажи"),
      [](const Product& p) { return p.sales ? std::optional<QString>(salesCount(*p.sales).value_or(*p.sales)) : std::nullopt; },
      CompareLine::Mark::none);
  add(QStringLiteral("Магазин"), [](const Product& p) { return p.shop; }, CompareLine::Mark::none);
  QStringList keys;
  for (const Product* p : products)
    for (const auto& [k, v] : p->specs)
      if (!keys.contains(k)) keys << k;
  for (const QString& key : keys)
    add(
        key,
        [&key](const Product& p) -> std::optional<QString> {
          for (const auto& [k, v] : p.specs)
            if (k == key) return v;
          return std::nullopt;
        },
        CompareLine::Mark::none);
  return lines;
}

}  // namespace picks
