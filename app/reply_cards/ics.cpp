#include "reply_cards/ics.h"

#include <QRegularExpression>
#include <QStringList>
#include <exception>

#include "core/failures.h"
#include "core/file_names.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "reply_cards/vcard.h"
#include "reply/rich_hash.h"

namespace reply_cards {

namespace {

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

// The start in ISO 8601 extended form, milliseconds always.
QString isoOf(const QDateTime& d) {
  const QDate date = d.date();
  const QTime t = d.time();
  QString s = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                  .arg(date.year(), 4, 10, QChar(u'0'))
                  .arg(two(date.month()), two(date.day()), two(t.hour()), two(t.minute()), two(t.second()))
                  .arg(t.msec(), 3, 10, QChar(u'0'));
  if (d.timeSpec() == Qt::UTC) s += u'Z';
  return s;
}

}  // namespace

QDateTime IcsEvent::endOrDefault() const {
  if (end && *end > start) return *end;
  if (allDay) return QDateTime(start.date().addDays(1), QTime(0, 0), start.timeSpec());
  return start.addSecs(3600);
}

QString icsDate(const QDateTime& d) {
  return QStringLiteral("%1%2%3").arg(d.date().year(), 4, 10, QChar(u'0')).arg(two(d.date().month()), two(d.date().day()));
}

QString icsLocal(const QDateTime& d) {
  return icsDate(d) + u'T' + two(d.time().hour()) + two(d.time().minute()) + two(d.time().second());
}

QString icsUtc(const QDateTime& d) { return icsLocal(d.toUTC()) + u'Z'; }

QString icsText(const QString& text) {
  static const QRegularExpression ctl(QStringLiteral("[\\x{00}-\\x{08}\\x{0b}\\x{0c}\\x{0e}-\\x{1f}\\x{7f}\\x{2028}\\x{2029}]"));
  static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
  QString s = withoutLoneSurrogates(text);
  s.remove(ctl);
  s.replace(u'\\', QStringLiteral("\\\\"));
  s.replace(u';', QStringLiteral("\\;"));
  s.replace(u',', QStringLiteral("\\,"));
  s.replace(breaks, QStringLiteral("\\n"));
  return s;
}

QString buildIcs(const IcsEvent& e, const QDateTime& now) {
  QStringList lines = {QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                       QStringLiteral("PRODID:-//Velmora//Rich blocks//RU"), QStringLiteral("CALSCALE:GREGORIAN"),
                       QStringLiteral("METHOD:PUBLISH"), QStringLiteral("BEGIN:VEVENT")};
  lines << QStringLiteral("UID:velmora-") + fnv1a32Hex(e.title + u'|' + isoOf(e.start)) + u'@' +
               QString::fromLatin1(kIcsDomain);
  lines << QStringLiteral("DTSTAMP:") + icsUtc(now);
  const auto moment = [&e](const QDateTime& d) { return e.floating ? icsLocal(d) : icsUtc(d); };
  if (e.allDay) {
    lines << QStringLiteral("DTSTART;VALUE=DATE:") + icsDate(e.start);
    lines << QStringLiteral("DTEND;VALUE=DATE:") + icsDate(e.endOrDefault());
  } else {
    lines << QStringLiteral("DTSTART:") + moment(e.start);
    lines << QStringLiteral("DTEND:") + moment(e.endOrDefault());
  }
  lines << QStringLiteral("SUMMARY:") + icsText(e.title);
  if (e.location && !jsTrim(*e.location).isEmpty()) lines << QStringLiteral("LOCATION:") + icsText(jsTrim(*e.location));
  if (e.description && !jsTrim(*e.description).isEmpty())
    lines << QStringLiteral("DESCRIPTION:") + icsText(jsTrim(*e.description));
  if (e.url)
    if (const QString uri = vcardUri(*e.url); !uri.isEmpty()) lines << QStringLiteral("URL:") + uri;
  if (e.remind && *e.remind >= 0)
    lines << QStringLiteral("BEGIN:VALARM") << QStringLiteral("ACTION:DISPLAY")
          << QStringLiteral("DESCRIPTION:") + icsText(e.title)
          << QStringLiteral("TRIGGER:-PT%1M").arg(*e.remind) << QStringLiteral("END:VALARM");
  lines << QStringLiteral("END:VEVENT") << QStringLiteral("END:VCALENDAR");
  QString out;
  for (const QString& l : lines) out += icsFold(l);
  return out;
}

QString icsFileName(const QString& title) {
  static const QRegularExpression blanks(QStringLiteral("[%1]+").arg(jsSpaceClass()));
  QString name = title;
  name.replace(blanks, QStringLiteral(" "));
  for (QChar& c : name)
    if (c.category() == QChar::Other_Control) c = u'_';
  name = safeFileName(jsTrim(name));
  if (name.size() > 60) name = safeFileName(cutPrefix(name, 60));
  return name + QStringLiteral(".ics");
}

QString formComponent(const QString& text) {
  QString out;
  for (const char c : text.toUtf8()) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_' || u == '~')
      out += QChar(u);
    else if (u == ' ')
      out += u'+';
    else
      out += QStringLiteral("%%1").arg(u, 2, 16, QChar(u'0')).toUpper();
  }
  return out;
}

QString googleCalendarUrl(const IcsEvent& e) {
  const QDateTime end = e.endOrDefault();
  QString dates;
  if (e.allDay) dates = icsDate(e.start) + u'/' + icsDate(end);
  else if (e.floating) dates = icsLocal(e.start) + u'/' + icsLocal(end);
  else dates = icsUtc(e.start) + u'/' + icsUtc(end);
  QStringList query = {QStringLiteral("action=TEMPLATE"), QStringLiteral("text=") + formComponent(e.title),
                       QStringLiteral("dates=") + formComponent(dates)};
  if (e.description && !jsTrim(*e.description).isEmpty())
    query << QStringLiteral("details=") + formComponent(jsTrim(*e.description));
  if (e.location && !jsTrim(*e.location).isEmpty())
    query << QStringLiteral("location=") + formComponent(jsTrim(*e.location));
  return QStringLiteral("https://") + QString::fromLatin1(kGoogleCalendarHost) + QStringLiteral("/calendar/render?") +
         query.join(u'&');
}

QCoro::Task<> saveIcs(feed::RichBlockContext env, IcsEvent event) {
  bool failed = !env.saveBytes;
  if (!failed) {
    try {
      auto saving = env.saveBytes(icsFileName(event.title), buildIcs(event).toUtf8());
      co_await std::move(saving);
    } catch (const std::exception& e) {
      qWarning("saving a calendar file failed: %s", e.what());
      failed = true;
    }
  }
  if (failed && env.say) env.say(QStringLiteral("Не удалось сохранить файл календаря"), FailureKind::other);
}

}  // namespace reply_cards
