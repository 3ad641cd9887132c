#pragma once

// The day groups of the sidebar's recent chats: "Сегодня", "Вчера", "На этой
// неделе", "В этом месяце" and "Ранее", in the order of their first chat.
//
//   for (const auto& [title, chats] : home_library::byDay(rows)) ...

#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

#include "core/json.h"

namespace home_library {

struct DayGroup {
  QString title;
  std::vector<Json> chats;  // in input order
};

// The title of a chat `days` calendar days before today (0 or less: today).
QString dayGroupTitle(qint64 days);

// Groups chat records, newest first, by the local day of "last_user_at" (else
// "updated_at"); an unreadable time counts as today. Reads the clock once.
std::vector<DayGroup> byDay(const std::vector<Json>& chats,
                             const QDateTime& now = QDateTime::currentDateTime());

}  // namespace home_library
