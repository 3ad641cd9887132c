#pragma once

// The event block of replies: one calendar event as JSON, read into an
// immutable model, and the texts the card shows (the time line in the
// event's own zone, the viewer's time, the relative word).
//
//   auto block = reply_cards::EventBlock::parse(body);
//   QString when = reply_cards::timeLine(*block);

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace reply_cards {

struct EventMoment {
  QDateTime time;  // UTC when the text carried a zone, else local
  std::optional<int> offsetMinutes;
  bool dateOnly = false;

  // The clock at the event's place (a UTC value holding those fields).
  QDateTime wall() const;
  static std::optional<EventMoment> parse(const QString& value, std::optional<int> likeOffset = std::nullopt);
};

struct EventBlock {
  QString title;
  EventMoment start;
  std::optional<EventMoment> end;
  bool allDay = false;
  std::optional<QString> tz, location, online, description, url;
  QStringList attendees;
  std::optional<int> remind;

  std::optional<QString> utcLabel() const;
  std::optional<QString> zoneLabel() const;
  static std::optional<EventBlock> parse(const QString& body);
};

QString timeLine(const EventBlock& block);
std::optional<QString> viewerTime(const EventBlock& block);
// Where the event stands from `now`; `days` (when given) gets the days to its first day.
enum class EventWhen { past, now, today, tomorrow, later };
EventWhen relativeWhen(const EventBlock& block, const QDateTime& now, qint64* days = nullptr);
QString relativeLabel(const EventBlock& block, const QDateTime& now);

// "5 дней", "1 день", "22 дня".
QString ruDays(qint64 n);
// "3 янв".
QString dayShort(const QDateTime& d);
QString hourMinute(const QDateTime& d);
// The day key: the UTC midnight of the value's own calendar date.
QDateTime dayKey(const QDateTime& d);

}  // namespace reply_cards
