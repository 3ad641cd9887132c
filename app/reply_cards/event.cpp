#include "reply_cards/event.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/text_cut.h"
#include "reply/rich_hash.h"

namespace reply_cards {

namespace {

const char* const kGenitive[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                 "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// The card text reader: a trimmed, non-empty text cut to `limit` with "…".
std::optional<QString> readText(const QJsonValue& v, int limit) {
  if (!v.isString()) return std::nullopt;
  QString s = jsTrim(v.toString());
  if (s.isEmpty()) return std::nullopt;
  s = cutWithEllipsis(s, limit);
  return s;
}

// An http or https link with a host and no unsafe character; longer links
// than the reader's limit are refused, not cut.
std::optional<QString> readLink(const QJsonValue& v) {
  if (!v.isString()) return std::nullopt;
  const QString s = jsTrim(v.toString());
  if (s.isEmpty() || s.size() > 500 || hasUnsafeUrlChars(s)) return std::nullopt;
  const QUrl url(s, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return std::nullopt;
  return s;
}

const QRegularExpression& isoGrammar() {
  static const QRegularExpression re(QStringLiteral(
      "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
      "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
  return re;
}

}  // namespace

QDateTime dayKey(const QDateTime& d) { return QDateTime(d.date(), QTime(0, 0), Qt::UTC); }

QString hourMinute(const QDateTime& d) { return d.toString(QStringLiteral("HH:mm")); }

QString dayShort(const QDateTime& d) {
  return QString::number(d.date().day()) + u' ' + QString::fromUtf8(kGenitive[d.date().month() - 1]).left(3);
}

QString ruDays(qint64 n) { return ruCount(n, QStringLiteral("день"), QStringLiteral("дня"), QStringLiteral("дней")); }

QDateTime EventMoment::wall() const {
  if (!offsetMinutes) return time;
  QDateTime utc = time.toUTC().addSecs(qint64(*offsetMinutes) * 60);
  return utc;
}

std::optional<EventMoment> EventMoment::parse(const QString& value, std::optional<int> likeOffset) {
  const QString text = jsTrim(value);
  if (text.size() > 64) return std::nullopt;
  const QRegularExpressionMatch m = isoGrammar().match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int year = m.captured(1).toInt();
  const int month = m.captured(2).toInt(), day = m.captured(3).toInt();
  // Out-of-range fields (30 February, hour 24, offsets past 23:59) are refused.
  if (year < -9999 || year > 9999) return std::nullopt;
  const QDate date(year, month, day);
  if (!date.isValid()) return std::nullopt;
  const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  const int micro = m.captured(7).isEmpty() ? 0 : m.captured(7).left(6).leftJustified(6, u'0').toInt();
  const QTime clock(hour, minute, second, micro / 1000);
  if (!clock.isValid()) return std::nullopt;
  std::optional<int> offset;
  if (!m.captured(8).isEmpty()) {
    if (m.captured(9).isEmpty()) {
      offset = 0;
    } else {
      const int h = m.captured(10).toInt(), mm = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
      if (h > 23 || mm > 59) return std::nullopt;
      offset = (m.captured(9) == u'-' ? -1 : 1) * (h * 60 + mm);
    }
  }
  EventMoment out;
  static const QRegularExpression bareDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (bareDate.match(text).hasMatch()) {
    out.time = QDateTime(date, QTime(0, 0), Qt::LocalTime);
    out.dateOnly = true;
    return out;
  }
  const bool hasTime = !m.captured(4).isEmpty();
  if (offset) {
    out.time = QDateTime(date, clock, Qt::UTC).addSecs(-qint64(*offset) * 60);
    out.offsetMinutes = offset;
  } else if (likeOffset && hasTime) {
    out.time = QDateTime(date, QTime(hour, minute, second), Qt::UTC).addSecs(-qint64(*likeOffset) * 60);
    out.offsetMinutes = likeOffset;
  } else {
    out.time = QDateTime(date, clock, Qt::LocalTime);
  }
  if (!out.time.isValid()) return std::nullopt;
  return out;
}

std::optional<QString> EventBlock::utcLabel() const {
  if (!start.offsetMinutes) return std::nullopt;
  const int off = *start.offsetMinutes;
  if (off == 0) return QStringLiteral("UTC");
  const int a = std::abs(off);
  QString s = QStringLiteral("UTC") + (off < 0 ? QStringLiteral("−") : QStringLiteral("+")) + QString::number(a / 60);
  if (a % 60) s += u':' + QStringLiteral("%1").arg(a % 60, 2, 10, QChar(u'0'));
  return s;
}

std::optional<QString> EventBlock::zoneLabel() const {
  const auto utc = utcLabel();
  if (!utc) return tz;
  if (!tz) return utc;
  return *tz + QStringLiteral(" · ") + *utc;
}

std::optional<EventBlock> EventBlock::parse(const QString& body) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  EventBlock b;
  const auto title = readText(o.value(QStringLiteral("title")), 120);
  const QJsonValue startValue = o.value(QStringLiteral("start"));
  const auto start = startValue.isString() ? EventMoment::parse(startValue.toString()) : std::nullopt;
  if (!title || !start) return std::nullopt;
  b.title = *title;
  b.start = *start;
  b.allDay = o.value(QStringLiteral("all_day")) == QJsonValue(true) || start->dateOnly;
  const QJsonValue endValue = o.value(QStringLiteral("end"));
  if (endValue.isString())
    if (auto end = EventMoment::parse(endValue.toString(), start->offsetMinutes)) {
      const bool after = b.allDay ? dayKey(end->wall()) > dayKey(start->wall()) : end->time > start->time;
      if (after) b.end = end;
    }
  for (const QJsonValue& v : o.value(QStringLiteral("attendees")).toArray()) {
    if (b.attendees.size() >= 20) break;
    if (auto name = readText(v, 80)) b.attendees << *name;
  }
  b.tz = readText(o.value(QStringLiteral("tz")), 40);
  b.location = readText(o.value(QStringLiteral("location")), 200);
  b.description = readText(o.value(QStringLiteral("description")), 1000);
  b.online = readLink(o.value(QStringLiteral("online")));
  b.url = readLink(o.value(QStringLiteral("url")));
  // Only a whole number as written: the decoder keeps no trace of "15.0", so
  // the body's text is checked too.
  const QJsonValue remind = o.value(QStringLiteral("remind"));
  if (remind.isDouble()) {
    const double r = remind.toDouble();
    static const QRegularExpression written(QStringLiteral("\"remind\"\\s*:\\s*(-?\\d+)\\s*[,}\\s]"));
    const auto m = written.match(body);
    if (r >= 0 && r <= 10080 && std::floor(r) == r && m.hasMatch() && m.captured(1).toLongLong() == qint64(r))
      b.remind = int(r);
  }
  return b;
}

QString timeLine(const EventBlock& b) {
  const QDateTime w = b.start.wall();
  if (b.allDay) {
    if (!b.end) return QStringLiteral("Весь день");
    return QStringLiteral("Весь день · до ") + dayShort(b.end->wall());
  }
  if (!b.end) return hourMinute(w);
  const QDateTime v = b.end->wall();
  if (dayKey(w) == dayKey(v)) return hourMinute(w) + QStringLiteral("–") + hourMinute(v);
  return hourMinute(w) + QStringLiteral(" — ") + dayShort(v) + QStringLiteral(", ") + hourMinute(v);
}

std::optional<QString> viewerTime(const EventBlock& b) {
  if (b.allDay || !b.start.offsetMinutes) return std::nullopt;
  const QDateTime local = b.start.time.toLocalTime();
  if (local.offsetFromUtc() / 60 == *b.start.offsetMinutes) return std::nullopt;
  QString s = QStringLiteral("у вас ") + hourMinute(local);
  if (local.date() != b.start.wall().date()) s += QStringLiteral(", ") + dayShort(local);
  return s;
}

EventWhen relativeWhen(const EventBlock& b, const QDateTime& nowAny, qint64* days) {
  const QDateTime now = nowAny.toLocalTime();
  const QDateTime today = dayKey(now);
  qint64 n = 0;
  EventWhen when = EventWhen::later;
  if (b.allDay) {
    const QDateTime first = dayKey(b.start.wall());
    const QDateTime last = b.end ? dayKey(b.end->wall()) : first;
    n = today.daysTo(first);
    if (today > last)
      when = EventWhen::past;
    else if (today >= first)
      when = today == first && first == last ? EventWhen::today : EventWhen::now;
    else if (n == 1)
      when = EventWhen::tomorrow;
  } else {
    const QDateTime s = b.start.time;
    const QDateTime e = b.end ? b.end->time : s.addSecs(3600);
    n = today.daysTo(dayKey(s.toLocalTime()));
    if (now >= e)
      when = EventWhen::past;
    else if (now >= s)
      when = EventWhen::now;
    else if (n == 0)
      when = EventWhen::today;
    else if (n == 1)
      when = EventWhen::tomorrow;
  }
  if (days) *days = n;
  return when;
}

QString relativeLabel(const EventBlock& b, const QDateTime& now) {
  qint64 n = 0;
  switch (relativeWhen(b, now, &n)) {
    case EventWhen::past:
      return QStringLiteral("прошло");
    case EventWhen::now:
      return QStringLiteral("идёт сейчас");
    case EventWhen::today:
      return QStringLiteral("сегодня");
    case EventWhen::tomorrow:
      return QStringLiteral("завтра");
    case EventWhen::later:
      break;
  }
  return QStringLiteral("через ") + ruDays(n);
}

}  // namespace reply_cards
