#include "reply_cards/company.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/text_cut.h"
#include "reply/rich_hash.h"

namespace reply_cards {

namespace {

constexpr qint64 kCountMax = qint64(1) << 50;

std::optional<QString> readText(const QJsonValue& v, int limit) {
  if (!v.isString()) return std::nullopt;
  QString s = jsTrim(v.toString());
  if (s.isEmpty()) return std::nullopt;
  s = cutWithEllipsis(s, limit);
  return s;
}

std::optional<double> readFin(const QJsonValue& v) {
  if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
  return v.toDouble();
}

std::optional<double> readNonNegative(const QJsonValue& v) {
  const auto d = readFin(v);
  return d && *d >= 0 ? d : std::nullopt;
}

std::optional<qint64> readCount(const QJsonValue& v, qint64 max = kCountMax) {
  const auto d = readFin(v);
  if (!d || *d < 0 || *d > double(max) || std::trunc(*d) != *d) return std::nullopt;
  return qint64(*d);
}

bool isSpace(QChar c) {
  static const QString set = QStringLiteral(" \t\n\r\f\v\u00a0\u1680\u2028\u2029\u202f\u205f\u3000\ufeff");
  return set.contains(c) || (c.unicode() >= 0x2000 && c.unicode() <= 0x200a);
}

QString withoutSpaces(const QString& s) {
  QString out;
  for (const QChar c : s)
    if (!isSpace(c)) out += c;
  return out;
}

bool allDigits(const QString& s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<QString> readLink(const QJsonValue& v) {
  if (!v.isString()) return std::nullopt;
  const QString s = jsTrim(v.toString());
  return okUrl(s) ? std::optional<QString>(s) : std::nullopt;
}

int levelRank(const QString& level) {
  return level == QLatin1String("red") ? 3 : level == QLatin1String("yellow") ? 2 : level == QLatin1String("green") ? 1 : 0;
}

}  // namespace

std::optional<QString> companyInn(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  const QString s = withoutSpaces(value.toString());
  if ((s.size() != 10 && s.size() != 12) || !allDigits(s)) return std::nullopt;
  return s;
}

bool innChecksumOk(const QString& inn) {
  if ((inn.size() != 10 && inn.size() != 12) || !allDigits(inn)) return false;
  const auto d = [&inn](int i) { return inn.at(i).unicode() - u'0'; };
  const auto check = [&d](std::initializer_list<int> weights) {
    int s = 0, i = 0;
    for (int w : weights) s += w * d(i++);
    return (s % 11) % 10;
  };
  if (inn.size() == 10) return check({2, 4, 10, 3, 5, 9, 4, 6, 8}) == d(9);
  return check({7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == d(10) && check({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == d(11);
}

std::optional<CompanyBlock> CompanyBlock::parse(const QString& body) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const auto name = readText(o.value(QStringLiteral("name")), 120);
  const auto inn = companyInn(o.value(QStringLiteral("inn")));
  if (!name || !inn) return std::nullopt;
  CompanyBlock c;
  c.name = *name;
  c.inn = *inn;
  if (const QJsonValue v = o.value(QStringLiteral("ogrn")); v.isString()) {
    const QString s = withoutSpaces(v.toString());
    if ((s.size() == 13 || s.size() == 15) && allDigits(s)) c.ogrn = s;
  }
  if (const QJsonValue v = o.value(QStringLiteral("kpp")); v.isString()) {
    const QString s = withoutSpaces(v.toString());
    static const QRegularExpression kpp(QStringLiteral("^[0-9A-Za-z]{9}$"));
    if (kpp.match(s).hasMatch()) c.kpp = s.toUpper();
  }
  if (const QJsonValue v = o.value(QStringLiteral("status")); v.isString()) {
    const QString s = jsTrim(v.toString()).toLower();
    static const QStringList words = {"active", "liquidating", "liquidated", "bankrupt", "reorganizing", "unknown"};
    if (words.contains(s)) c.status = s;
  }
  if (const QJsonValue v = o.value(QStringLiteral("head")); v.isObject()) {
    const QJsonObject h = v.toObject();
    c.headName = readText(h.value(QStringLiteral("name")), 80);
    c.headPost = readText(h.value(QStringLiteral("post")), 80);
    if (c.headName || c.headPost) c.headSince = readText(h.value(QStringLiteral("since")), 20);
  }
  if (const QJsonValue v = o.value(QStringLiteral("okved")); v.isString()) {
    c.okved = readText(v, 160);
  } else if (v.isObject()) {
    const auto code = readText(v.toObject().value(QStringLiteral("code")), 12);
    const auto label = readText(v.toObject().value(QStringLiteral("name")), 140);
    if (code && label) c.okved = *code + QStringLiteral(" · ") + *label;
    else c.okved = code ? code : label;
  }
  c.employees = readCount(o.value(QStringLiteral("employees")), 10000000);
  c.capital = readNonNegative(o.value(QStringLiteral("capital")));
  for (const QJsonValue& v : o.value(QStringLiteral("fin")).toArray()) {
    if (c.fin.size() >= 5) break;
    if (!v.isObject()) continue;
    const QJsonObject f = v.toObject();
    const auto year = readCount(f.value(QStringLiteral("year")));
    if (!year || *year < 1990 || *year > 2100) continue;
    if (std::any_of(c.fin.begin(), c.fin.end(), [&](const CompanyFin& r) { return r.year == *year; })) continue;
    CompanyFin row{int(*year), readFin(f.value(QStringLiteral("revenue"))), readFin(f.value(QStringLiteral("profit"))),
                   readFin(f.value(QStringLiteral("assets")))};
    if (!row.revenue && !row.profit && !row.assets) continue;
    c.fin.push_back(row);
  }
  std::sort(c.fin.begin(), c.fin.end(), [](const CompanyFin& a, const CompanyFin& b) { return a.year < b.year; });
  if (const QJsonValue v = o.value(QStringLiteral("courts")); v.isObject()) {
    const QJsonObject k = v.toObject();
    c.courtsCount = readCount(k.value(QStringLiteral("count")));
    c.courtsAsPlaintiff = readCount(k.value(QStringLiteral("as_plaintiff")));
    c.courtsAsDefendant = readCount(k.value(QStringLiteral("as_defendant")));
    c.courtsSum = readNonNegative(k.value(QStringLiteral("sum")));
    c.courtsUrl = readLink(k.value(QStringLiteral("url")));
  }
  if (const QJsonValue v = o.value(QStringLiteral("debts")); v.isObject()) {
    c.fsspCount = readCount(v.toObject().value(QStringLiteral("fssp_count")));
    c.debtsSum = readNonNegative(v.toObject().value(QStringLiteral("sum")));
  }
  for (const QJsonValue& v : o.value(QStringLiteral("risks")).toArray()) {
    if (c.risks.size() >= 8) break;
    if (!v.isObject()) continue;
    const QJsonValue level = v.toObject().value(QStringLiteral("level"));
    const QString l = level.isString() ? jsTrim(level.toString()).toLower() : QString();
    if (!levelRank(l)) continue;
    const auto text = readText(v.toObject().value(QStringLiteral("text")), 140);
    if (!text) continue;
    c.risks.emplace_back(l, *text);
  }
  if (const QJsonValue v = o.value(QStringLiteral("risk")); v.isString() && levelRank(jsTrim(v.toString()).toLower())) {
    c.risk = jsTrim(v.toString()).toLower();
  } else if (!c.risks.empty()) {
    QString worst = c.risks.front().first;
    for (const auto& [level, text] : c.risks)
      if (levelRank(level) > levelRank(worst)) worst = level;
    c.risk = worst;
  }
  c.fullName = readText(o.value(QStringLiteral("full_name")), 250);
  c.statusText = readText(o.value(QStringLiteral("status_text")), 80);
  c.regDate = readText(o.value(QStringLiteral("reg_date")), 20);
  c.address = readText(o.value(QStringLiteral("address")), 300);
  c.source = readText(o.value(QStringLiteral("source")), 60);
  c.date = readText(o.value(QStringLiteral("date")), 20);
  c.url = readLink(o.value(QStringLiteral("url")));
  return c;
}

QString ruNumShort(double value, bool whole) {
  const double a = std::abs(value);
  const int decimals = whole || a >= 100 ? 0 : 1;
  QString s = QString::number(a, 'f', decimals);
  if (s.contains(u'.')) {
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
  }
  if ((whole || a >= 1000) && s.size() > 3) {
    const qsizetype point = s.indexOf(u'.');
    QString head = point < 0 ? s : s.left(point);
    const QString tail = point < 0 ? QString() : s.mid(point);
    for (qsizetype i = head.size() - 3; i > 0; i -= 3) head.insert(i, QChar(0x00a0));
    s = head + tail;
  }
  s.replace(u'.', u',');
  const bool zero = std::all_of(s.begin(), s.end(), [](QChar c) { return c == u'0' || c == u',' || c == QChar(0x00a0); });
  if (value < 0 && !zero) s.prepend(QChar(0x2212));
  return s;
}

QString moneyRu(double value) {
  if (!std::isfinite(value)) return QStringLiteral("—");
  const QChar nb(0x00a0);
  const double a = std::abs(value);
  if (a >= 1e12) return ruNumShort(value / 1e12) + nb + QStringLiteral("трлн") + nb + QStringLiteral("₽");
  if (a >= 1e9) return ruNumShort(value / 1e9) + nb + QStringLiteral("млрд") + nb + QStringLiteral("₽");
  if (a >= 1e6) return ruNumShort(value / 1e6) + nb + QStringLiteral("млн") + nb + QStringLiteral("₽");
  if (a >= 1e4) return ruNumShort(value / 1e3) + nb + QStringLiteral("тыс.") + nb + QStringLiteral("₽");
  return ruNumShort(value, true) + nb + QStringLiteral("₽");
}

}  // namespace reply_cards
