#include "usage/billing_texts.h"

#include <QLocale>
#include <QStringList>
#include <array>
#include <cmath>

#include "api/billing_api.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_words.h"
#include "model_picker/limit_facts.h"

namespace usage {

namespace {

const QChar kNbsp(0x00A0);

constexpr std::array<const char16_t*, 12> kShortMonths{u"янв", u"фев", u"мар", u"апр", u"мая", u"июн",
                                                       u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
constexpr std::array<const char16_t*, 12> kMonths{u"января", u"февраля", u"марта",    u"апреля",
                                                  u"мая",    u"июня",    u"июля",     u"августа",
                                                  u"сентября", u"октября", u"ноября", u"декабря"};
constexpr std::array<const char16_t*, 7> kWeekdays{u"пн", u"вт", u"ср", u"чт", u"пт", u"сб", u"вс"};

QString two(qint64 n) { return QString::number(n).rightJustified(2, u'0'); }

// Fixed decimals with "." as the point; ties away from zero as JavaScript's toFixed.
QString fixedPoint(double v, int decimals) { return QString::number(v, 'f', decimals); }

QString grouped(const QString& digits) {
  QString sign, body = digits;
  if (body.startsWith(u'-')) {
    sign = QStringLiteral("-");
    body.remove(0, 1);
  }
  QString out;
  for (int i = 0; i < body.size(); ++i) {
    const int fromEnd = int(body.size()) - i;
    if (i > 0 && fromEnd % 3 == 0) out += kNbsp;
    out += body[i];
  }
  return sign + out;
}

QString textOf(const Json* v) { return v && !v->is_null() ? jsTrim(jsonTextForm(*v)) : QString(); }

const Json* usedOf(const Json& w) {
  const Json* p = jsonFind(w, "used_percent");
  if (p && !p->is_null()) return p;
  return jsonFind(w, "used");
}

QString upperFirst(QString s) {
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

QString pct(double x) {
  if (x < 10 && x != std::floor(x)) return fixedPoint(x, 1).replace(u'.', u',') + u'%';
  return QString::number(std::llround(x)) + u'%';
}

}  // namespace

LimitTone limitTone(double percent) {
  if (percent >= 90) return LimitTone::danger;
  if (percent >= 70) return LimitTone::warn;
  return LimitTone::calm;
}

std::optional<double> numberIn(const Json& value) { return numberOf(&value); }

double countOf(const Json* value) { return value ? numberIn(*value).value_or(0) : 0; }

QString usdText(const Json& value) {
  const std::optional<double> v = numberIn(value);
  if (!v || std::fabs(*v) > 1e15) return {};
  const QString amount = fixedPoint(std::fabs(*v), 2).replace(u'.', u',');
  return (*v < 0 ? QStringLiteral("−$") : QStringLiteral("$")) + amount;
}

QString moneyMinor(const Json& minor, const Json& currency) {
  if (!minor.is_number()) return {};
  const double v = minor.get<double>() / 100;
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return {};
  const QString body = v == std::floor(v) ? QString::number(qint64(v)) : fixedPoint(v, 2).replace(u'.', u',');
  const qsizetype comma = body.indexOf(u',');
  const QString amount = grouped(comma < 0 ? body : body.left(comma)) + (comma < 0 ? QString() : body.mid(comma));
  const QString code = currency.is_string() ? jsonQString(currency) : QString();
  if (code == QLatin1String("USD")) return u'$' + amount;
  if (code == QLatin1String("GBP")) return QStringLiteral("£") + amount;
  if (code == QLatin1String("EUR")) return amount + QStringLiteral(" €");
  if (code == QLatin1String("RUB")) return amount + QStringLiteral(" ₽");
  if (code == QLatin1String("CNY")) return amount + QStringLiteral(" ¥");
  if (!code.isEmpty()) return amount + u' ' + code;
  return amount;
}

QString spaced(double n) {
  if (!std::isfinite(n) || std::fabs(n) > 1e15) return {};
  return grouped(QString::number(std::llround(n)));
}

QString percentText(double value) {
  if (!std::isfinite(value)) return {};
  return QString::number(std::llround(std::clamp(value, -1e9, 1e9))) + kNbsp + u'%';
}

std::optional<QDate> parseDay(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString s = jsonQString(value);
  if (s.size() < 10) return std::nullopt;
  const QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
  return d.isValid() ? std::optional(d) : std::nullopt;
}

QString dayText(const Json& value) {
  const std::optional<QDate> d = parseDay(value);
  if (!d) return {};
  return QString::number(d->day()) + u' ' + QString::fromUtf16(kShortMonths[d->month() - 1]);
}

QString epochDayText(const Json& value) {
  if (value.is_number()) {
    const double s = value.get<double>();
    if (!std::isfinite(s) || std::fabs(s) > 1e13) return {};
    const QDate d = QDateTime::fromSecsSinceEpoch(qint64(s)).toLocalTime().date();
    return dayText(Json(d.toString(Qt::ISODate).toStdString()));
  }
  return dayText(value);
}

QString shortDate(const Json& value) {
  const std::optional<QDate> d = parseDay(value);
  return d ? two(d->day()) + u'.' + two(d->month()) : QString();
}

QString upcomingDay(const Json& value, const QDateTime& now) {
  const std::optional<QDate> d = parseDay(value);
  if (!d) return {};
  return (*d == now.toLocalTime().date() ? QStringLiteral("сегодня ") : QString()) + dayText(value);
}

QString todayLine(const QDateTime& now) {
  const QDate d = now.toLocalTime().date();
  return QStringLiteral("Сегодня ") + QString::number(d.day()) + u' ' + QString::fromUtf16(kMonths[d.month() - 1]);
}

namespace {
const Json& subscriptionDay(const Json& card, const char* inSubscription, const char* onCard) {
  static const Json none;
  if (jsonIsMap(card, "subscription")) {
    const Json* v = jsonFind(card["subscription"], inSubscription);
    return v ? *v : none;
  }
  const Json* v = jsonFind(card, onCard);
  return v ? *v : none;
}
}  // namespace

QString paidText(const Json& card) {
  const QString d = shortDate(subscriptionDay(card, "paid_on", "paid_on"));
  return d.isEmpty() ? QString() : QStringLiteral("Оплата ") + d;
}

QString renewalText(const Json& card) {
  const QString d = shortDate(subscriptionDay(card, "renews_on", "next_charge_on"));
  return d.isEmpty() ? QString() : QStringLiteral("Продление ") + d;
}

QString forecastText(const Json& card) {
  if (!jsonIsMap(card, "balance")) return {};
  const Json* until = jsonFind(card["balance"], "forecast_until");
  const QString d = until ? dayText(*until) : QString();
  return d.isEmpty() ? QString() : QStringLiteral("баланса хватит до ~") + d;
}

QString waitText(qint64 seconds) {
  if (seconds <= 0) return {};
  return QStringLiteral("Claude просит подождать ") + QString::number((seconds + 59) / 60) + QStringLiteral(" мин");
}

QString resetText(std::optional<qint64> resetsAt, const QDateTime& now, bool brief) {
  if (!resetsAt || std::llabs(*resetsAt) > 100'000'000'000LL) return {};
  const QDateTime t = QDateTime::fromSecsSinceEpoch(*resetsAt).toLocalTime();
  const qint64 d = now.secsTo(t);
  const QString hm = two(t.time().hour()) + u':' + two(t.time().minute());
  if (d < 0) return QStringLiteral("сброс скоро");
  const qint64 h = d / 3600;
  if (h > 23)
    return QStringLiteral("сброс ") + QString::fromUtf16(kWeekdays[t.date().dayOfWeek() - 1]) + u' ' +
           QString::number(t.date().day()) + u' ' + QString::fromUtf16(kShortMonths[t.date().month() - 1]) +
           QStringLiteral(", ") + hm;
  const qint64 m = d / 60;
  const qint64 r = m - 60 * h;
  QString left;
  if (h > 0 && r > 0) left = QString::number(h) + QStringLiteral(" ч ") + two(r) + QStringLiteral(" мин");
  else if (h > 0) left = QString::number(h) + QStringLiteral(" ч");
  else left = QString::number(std::clamp<qint64>(m, 1, 59)) + QStringLiteral(" мин");
  return brief ? QStringLiteral("сброс через ") + left : QStringLiteral("сброс в ") + hm + QStringLiteral(" · через ") + left;
}

double windowPercent(const Json& window) {
  const Json* used = usedOf(window);
  if (!used || !used->is_number()) return 0;
  const double v = used->get<double>();
  return std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0;
}

bool windowOver(const Json& window) {
  if (jsonTrue(window, "over_limit")) return true;
  const Json* used = usedOf(window);
  return used && used->is_number() && used->get<double>() >= 100;
}

namespace {
// The label's text when the window has one, else the name's.
QString labelOrName(const Json& window) {
  const Json* label = jsonFind(window, "label");
  return label && !label->is_null() ? textOf(label) : textOf(jsonFind(window, "name"));
}
}  // namespace

QString windowTitle(const Json& window) { return upperFirst(labelOrName(window)); }

QString windowAbsolute(const Json& window) {
  const Json* used = jsonFind(window, "used");
  const Json* limit = jsonFind(window, "limit");
  if (!used || !limit || !used->is_number() || !limit->is_number() || limit->get<double>() <= 0) return {};
  const QString a = spaced(used->get<double>()), b = spaced(limit->get<double>());
  return a.isEmpty() || b.isEmpty() ? QString() : a + QStringLiteral(" из ") + b;
}

QString foldWindowLabel(const Json& window) {
  const QString s = labelOrName(window);
  const QString low = s.toLower();
  const QString name = textOf(jsonFind(window, "name"));
  const bool bare = s.isEmpty();
  using namespace serverwords;
  if (low == kFiveHours || (bare && name == QLatin1String("five_hour"))) return QStringLiteral("5 ч");
  if (low == kWeek || (bare && name == QLatin1String("week"))) return QStringLiteral("нед.");
  if (low == kMonth || (bare && name == QLatin1String("month"))) return QStringLiteral("мес.");
  // A window's name and what it limits.
  const auto led = [&](QStringView word) { return low.startsWith(word) && low.mid(word.size()).startsWith(u' '); };
  if (led(kFiveHours)) return QStringLiteral("5 ч ") + s.mid(kFiveHours.size() + 1);
  if (led(kWeek)) return QStringLiteral("нед. ") + s.mid(kWeek.size() + 1);
  if (led(kMonth)) return QStringLiteral("мес. ") + s.mid(kMonth.size() + 1);
  return windowTitle(window);
}

QString statusText(const Json& card) {
  const QString s = jsonText(card, "status");
  if (s == QLatin1String("active")) return QStringLiteral("Активна");
  if (s == QLatin1String("low")) return QStringLiteral("Мало");
  if (s == QLatin1String("expired")) return QStringLiteral("План истёк");
  if (s == QLatin1String("limited")) return QStringLiteral("Лимит");
  if (s == QLatin1String("not_connected")) return QStringLiteral("Не подключено");
  if (s == QLatin1String("unsupported")) return QStringLiteral("Не обслуживается");
  if (s == QLatin1String("node_down")) return QStringLiteral("Узел не отвечает");
  return {};
}

QString cardFoldSummary(const Json& card, double fallbackTokens) {
  QStringList parts;
  const QString provider = jsonMemberText(card, "provider");
  if (isRouterCard(card)) {
    if (jsonIsMap(card, "balance")) {
      const Json& b = card["balance"];
      const Json* usd = jsonFind(b, "usd");
      const QString amount = usd && !usd->is_null() ? usdText(*usd) : QString();
      if (!amount.isEmpty()) parts << QStringLiteral("Баланс ") + amount;
      else if (jsonTrue(b, "none")) parts << QStringLiteral("без баланса");
      const Json* spent = jsonFind(b, "spent_usd");
      QString s = spent ? usdText(*spent) : QString();
      if (s.isEmpty())
        if (const Json* month = jsonFind(b, "spent_30d_usd")) s = usdText(*month);
      if (!s.isEmpty()) parts << QStringLiteral("списано ") + s;
    }
  } else {
    QList<const Json*> windows;
    if (jsonIsList(card, "windows"))
      for (const Json& w : card["windows"])
        if (w.is_object()) windows << &w;
    if (windows.isEmpty()) {
      if (provider == QLatin1String("qwen") && jsonText(card, "status") == QLatin1String("active") &&
          jsonText(card, "quota_state") != QLatin1String("stale"))
        parts << QStringLiteral("процент не отдаётся");
    } else {
      for (const Json* w : windows)
        parts << foldWindowLabel(*w) + QStringLiteral(": ") + percentText(windowPercent(*w));
    }
  }
  double tokens = fallbackTokens;
  if (jsonIsMap(card, "tokens"))
    if (const Json* mine = jsonFind(card["tokens"], "mine_30d"); mine && mine->is_number()) tokens = mine->get<double>();
  if (std::isfinite(tokens) && tokens > 0) parts << billing::tokensShort(tokens) + QStringLiteral(" ток.");
  return parts.join(QStringLiteral(" · "));
}

bool shareCountsOutside(const Json* share) {
  return share && share->is_object() && countOf(jsonFind(*share, "outside")) >= 1;
}

QString shareLine(const Json* share) {
  if (!share || !share->is_object()) return {};
  const double outside = countOf(jsonFind(*share, "outside"));
  const bool showOutside = shareCountsOutside(share);
  QStringList parts;
  if (jsonIsList(*share, "users")) {
    for (const Json& u : (*share)["users"]) {
      if (!u.is_object()) continue;
      const double p = countOf(jsonFind(u, "pct"));
      if (p <= 0) continue;
      const QString who = jsonNonEmpty(u, "display_name").value_or(jsonText(u, "username"));
      parts << who + QStringLiteral(": ") + pct(p);
    }
    if (parts.isEmpty() && !showOutside) return {};
  } else {
    const double mine = countOf(jsonFind(*share, "mine"));
    if (mine <= 0 && !showOutside) return {};
    if (mine > 0) parts << QStringLiteral("вы: ") + pct(mine);
  }
  if (showOutside) parts << QStringLiteral("вне Velmora ≈") + pct(outside);
  QString out = parts.join(QStringLiteral(" · "));
  if (!jsonTrue(*share, "estimated")) out += QStringLiteral(" (по доле токенов)");
  return out;
}

std::optional<QString> topupUrl(const Json& balance) {
  for (const char* key : {"topup_url", "topup"}) {
    const Json* v = jsonFind(balance, key);
    if (v && v->is_string() && jsonQString(*v).startsWith(QLatin1String("https://"))) return jsonQString(*v);
  }
  return std::nullopt;
}

QString callsText(double calls) {
  const qint64 n = std::isfinite(calls) ? std::llround(std::clamp(calls, -1e15, 1e15)) : 0;
  return ruCount(n, QStringLiteral("вызов"), QStringLiteral("вызова"), QStringLiteral("вызовов"));
}

}  // namespace usage
