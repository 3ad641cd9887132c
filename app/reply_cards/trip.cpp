#include "reply_cards/trip.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "core/text_cut.h"

namespace reply_cards {

namespace {

constexpr int kMaxUrl = 2000;

std::optional<QString> cutText(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty()) return std::nullopt;
  t = cutWithEllipsis(t, limit);
  return t;
}

std::optional<QString> cut(const Json& obj, const char* key, int limit) { return cutText(jsonFind(obj, key), limit); }

std::optional<double> finite(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<double> notNegative(const Json* v) {
  const auto d = finite(v);
  return d && *d >= 0 ? d : std::nullopt;
}

std::optional<QString> modeOf(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString m = jsonQString(*v);
  if (m == u"train" || m == u"flight" || m == u"bus") return m;
  return std::nullopt;
}

// White space inside numbers, the no-break spaces included.
const QString kSpace = QStringLiteral("\\s\\x{00A0}\\x{202F}");

// The whole number of a digit run, none when it does not fit.
std::optional<qint64> digits(const QString& run) {
  if (run.size() > 9) return std::nullopt;
  bool ok = false;
  const qint64 n = run.toLongLong(&ok);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString groupDigits(qint64 n) {
  const QString d = QString::number(n < 0 ? -n : n);
  QString out;
  for (qsizetype i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += QChar(0x202F);
    out += d[i];
  }
  return n < 0 ? u'-' + out : out;
}

}  // namespace

namespace trip {

std::optional<QDate> dateOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  static const QRegularExpression re(QStringLiteral("([0-9]{4})[-./]([0-9]{1,2})[-./]([0-9]{1,2})"));
  const auto m = re.match(*text);
  if (!m.hasMatch()) return std::nullopt;
  const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const QDate first(year, month, 1);
  if (!first.isValid()) return std::nullopt;
  return first.addDays(day - 1);
}

std::optional<int> clockOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  static const QRegularExpression re(QStringLiteral("([0-9]{1,2})[:\\x{FF1A}.]([0-9]{2})"));
  const auto m = re.match(*text);
  if (!m.hasMatch()) return std::nullopt;
  const int h = m.captured(1).toInt(), min = m.captured(2).toInt();
  if (h >= 24 || min >= 60) return std::nullopt;
  return h * 60 + min;
}

std::optional<double> firstNumber(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  static const QRegularExpression re(QStringLiteral("[0-9][0-9%1]*(?:[.,][0-9]+)?").arg(kSpace));
  static const QRegularExpression space(QStringLiteral("[%1]").arg(kSpace));
  const auto m = re.match(*text);
  if (!m.hasMatch()) return std::nullopt;
  QString n = m.captured(0);
  n.remove(space);
  n.replace(u',', u'.');
  bool ok = false;
  const double d = n.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int> wholeIn(const Json* value, int max) {
  const auto d = finite(value);
  if (!d || *d != std::round(*d) || *d < 0 || *d > max) return std::nullopt;
  return int(*d);
}

std::optional<QString> bookingUrl(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(*value));
  if (t.isEmpty() || t.size() > kMaxUrl) return std::nullopt;
  const QUrl url(t, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme();
  if ((scheme != u"https" && scheme != u"http") || url.host().isEmpty() || hasUnsafeUrlChars(t)) return std::nullopt;
  return t;
}

}  // namespace trip

std::optional<TripSeat> TripSeat::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = cut(value, "class", 40);
  if (!name) return std::nullopt;
  TripSeat s;
  s.className = *name;
  const Json* left = jsonFind(value, "left");
  s.left = notNegative(left);
  s.leftText = cutText(left, 16);
  const Json* price = jsonFind(value, "price");
  s.price = notNegative(price);
  s.priceText = cutText(price, 16);
  return s;
}

SeatState TripSeat::state() const {
  std::optional<double> n = left;
  if (!n && leftText) {
    bool ok = false;
    const double d = QString(*leftText).replace(u',', u'.').toDouble(&ok);
    if (ok && std::isfinite(d)) n = d;
  }
  if (n) return *n <= 0 ? SeatState::none : *n < 20 ? SeatState::warn : SeatState::ok;
  if (!leftText) return SeatState::plain;
  const QString t = leftText->toLower().trimmed();
  const auto any = [&t](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (t.contains(QString::fromUtf8(w))) return true;
    return false;
  };
  if (any({"候补", "ожидан", "wait"})) return SeatState::wait;
  if (any({"无", "нет", "sold", "распрод", "нету"})) return SeatState::none;
  if (any({"有", "много", "есть", "充足", "avail", "свобод"})) return SeatState::ok;
  return SeatState::plain;
}

std::optional<TripItem> TripItem::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  TripItem i;
  i.from = cut(value, "from", 120);
  i.to = cut(value, "to", 120);
  i.no = cut(value, "no", 24);
  i.dep = cut(value, "dep", 16);
  i.arr = cut(value, "arr", 16);
  if (!(i.from && i.to) && !(i.no && (i.dep || i.arr))) return std::nullopt;
  if (const Json* seats = jsonFind(value, "seats"); seats && seats->is_array()) {
    for (const Json& e : *seats) {
      if (int(i.seats.size()) >= kMaxSeats) break;
      if (auto s = TripSeat::parse(e)) i.seats.push_back(std::move(*s));
    }
  }
  if (const Json* via = jsonFind(value, "via"); via && via->is_array()) {
    for (const Json& e : *via) {
      if (i.via.size() >= kMaxVia) break;
      if (auto t = cutText(&e, 60)) i.via << *t;
    }
  }
  i.carrier = cut(value, "carrier", 60);
  i.date = cut(value, "date", 40);
  i.duration = cut(value, "duration", 24);
  const Json* price = jsonFind(value, "price");
  i.priceText = cutText(price, 16);
  i.price = notNegative(price);
  i.url = trip::bookingUrl(jsonFind(value, "url"));
  i.badge = cut(value, "badge", 24);
  i.note = cut(value, "note", 200);
  i.mode = modeOf(jsonFind(value, "mode"));
  i.plusDays = trip::wholeIn(jsonFind(value, "plus_days"), 7);
  if (const auto d = notNegative(jsonFind(value, "duration_min")); d && *d < 100000) i.durationMin = int(std::round(*d));
  i.stops = trip::wholeIn(jsonFind(value, "stops"), 9);
  return i;
}

std::optional<double> TripItem::minPrice() const {
  std::optional<double> low;
  const auto take = [&low](std::optional<double> v) {
    if (v && (!low || *v < *low)) low = v;
  };
  for (const TripSeat& s : seats) take(s.price ? s.price : trip::firstNumber(s.priceText));
  take(price ? price : trip::firstNumber(priceText));
  return low;
}

std::optional<int> TripItem::minutes() const {
  if (durationMin) return durationMin;
  if (!duration) return std::nullopt;
  static const QRegularExpression hours(QStringLiteral("([0-9]+)\\s*(?:ч|h|hr|час|小时|时)"),
                                        QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression mins(QStringLiteral("([0-9]+)\\s*(?:мин|m|min|分)"),
                                       QRegularExpression::CaseInsensitiveOption);
  const auto h = hours.match(*duration), m = mins.match(*duration);
  if (!h.hasMatch() && !m.hasMatch()) return std::nullopt;
  const auto hv = h.hasMatch() ? digits(h.captured(1)) : std::optional<qint64>(0);
  const auto mv = m.hasMatch() ? digits(m.captured(1)) : std::optional<qint64>(0);
  if (!hv || !mv) return std::nullopt;
  const qint64 total = *hv * 60 + *mv;
  if (total > std::numeric_limits<int>::max()) return std::nullopt;
  return int(total);
}

std::optional<qint64> TripItem::depKey(const std::optional<QDate>& fallback) const {
  const auto minute = trip::clockOf(dep);
  if (!minute) return std::nullopt;
  std::optional<QDate> day = trip::dateOf(date);
  if (!day) day = fallback;
  qint64 number = 0;
  if (day && day->isValid()) {
    // Elapsed local time in whole days, as a clock across a DST change reads it.
    static const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0));
    number = epoch.msecsTo(QDateTime(*day, QTime(0, 0))) / (24LL * 3600 * 1000);
  }
  return number * 1440 + *minute;
}

std::optional<QString> TripItem::durationLabel() const {
  if (duration) return duration;
  if (durationMin) return durationText(*durationMin);
  return std::nullopt;
}

std::optional<QString> TripItem::priceLabel(const std::optional<QString>& currency) const {
  const auto low = minPrice();
  if (!low) return priceText;
  return withCurrency(moneyText(*low), currency);
}

std::optional<TripBlock> TripBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const Json* items = jsonFind(j, "items");
  if (!items || !items->is_array()) return std::nullopt;
  TripBlock b;
  for (const Json& e : *items) {
    if (int(b.items.size()) >= kMaxItems) break;
    if (auto item = TripItem::parse(e)) b.items.push_back(std::move(*item));
  }
  if (b.items.empty()) return std::nullopt;
  b.title = cut(j, "title", 120);
  b.mode = modeOf(jsonFind(j, "mode")).value_or(QStringLiteral("train"));
  b.date = cut(j, "date", 40);
  b.currency = cut(j, "currency", 8);
  b.source = cut(j, "source", 60);
  return b;
}

QString dateText(const QString& text) {
  const auto d = trip::dateOf(text);
  if (!d || jsTrim(text).size() > 10) return text;
  static const char* const weekdays[] = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};
  static const char* const months[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                       "июл", "авг", "сен", "окт", "ноя", "дек"};
  return QString::fromUtf8(weekdays[d->dayOfWeek() - 1]) + QStringLiteral(", ") + QString::number(d->day()) + u' ' +
         QString::fromUtf8(months[d->month() - 1]);
}

QString durationText(int minutes) {
  const int h = minutes / 60, m = minutes % 60;
  if (h == 0) return QString::number(m) + QStringLiteral(" мин");
  if (m == 0) return QString::number(h) + QStringLiteral(" ч");
  return QStringLiteral("%1 ч %2 мин").arg(h).arg(m);
}

QString moneyText(double n) {
  if (n == std::round(n) && std::abs(n) < 1e12) return groupDigits(qint64(n));
  QString s = QString::number(n, 'f', 2);
  if (s.endsWith(u'0')) s.chop(1);
  return s.replace(u'.', u',');
}

QString withCurrency(const QString& amount, const std::optional<QString>& currency) {
  if (!currency) return amount;
  for (const char* sign : {"¥", "$", "€", "£", "￥"})
    if (*currency == QString::fromUtf8(sign)) return *currency + amount;
  return amount + u' ' + *currency;
}

}  // namespace reply_cards
