#pragma once

// Calendar files: the neutral event record cards fill, the iCalendar writer
// with its escaping and folding, the saver and the Google Calendar link.

#include <QDateTime>
#include <QString>
#include <optional>

#include "reply/reply_body.h"

namespace reply_cards {

struct IcsEvent {
  QString title;
  QDateTime start;
  std::optional<QDateTime> end;
  bool allDay = false;
  std::optional<QString> location, description, url;
  std::optional<int> remind;
  bool floating = false;

  QDateTime endOrDefault() const;
};

// The domain after "@" in UIDs, and the calendar's web host.
inline constexpr const char* kIcsDomain = "velmora.app";
inline constexpr const char* kGoogleCalendarHost = "calendar.google.com";

QString buildIcs(const IcsEvent& event, const QDateTime& now = QDateTime::currentDateTimeUtc());
QString icsText(const QString& text);
QString icsFileName(const QString& title);
QString googleCalendarUrl(const IcsEvent& event);
QString icsDate(const QDateTime& d);
QString icsLocal(const QDateTime& d);
QString icsUtc(const QDateTime& d);
// Saves through the environment's save action; a failure to hand over shows a notice.
QCoro::Task<> saveIcs(feed::RichBlockContext env, IcsEvent event);

// UTF-8 percent-encoding of all but letters, digits and "-._~", a space as "+".
QString formComponent(const QString& text);

}  // namespace reply_cards
