#include "home/day_groups.h"

#include <QTimeZone>

namespace home_library {

QString dayGroupTitle(qint64 days) {
  if (days <= 0) return QStringLiteral("Сегодня");
  if (days == 1) return QStringLiteral("Вчера");
  if (days <= 6) return QStringLiteral("На этой неделе");
  if (days <= 30) return QStringLiteral("В этом месяце");
  return QStringLiteral("Ранее");
}

namespace {

// The time text of a chat, as the server wrote it (a number or other value in
// its JSON form).
QString timeTextOf(const Json& chat) {
  const Json* at = jsonFind(chat, "last_user_at");
  if (!at || at->is_null()) at = jsonFind(chat, "updated_at");
  if (!at || at->is_null()) return {};
  if (at->is_string()) return QString::fromStdString(at->get<std::string>());
  return QString::fromStdString(at->dump());
}

// The local date of an ISO 8601 time; one without a zone is local already.
std::optional<QDate> localDateOf(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
  if (!when.isValid()) return std::nullopt;
  return when.toLocalTime().date();
}

}  // namespace

std::vector<DayGroup> byDay(const std::vector<Json>& chats, const QDateTime& now) {
  const QDate today = now.toLocalTime().date();
  std::vector<DayGroup> groups;
  for (const Json& chat : chats) {
    // Calendar days between the local dates: a 23- or 25-hour day is still one day.
    const std::optional<QDate> day = localDateOf(timeTextOf(chat));
    const qint64 days = day ? day->daysTo(today) : 0;
    const QString title = dayGroupTitle(days);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const DayGroup& g) { return g.title == title; });
    if (group == groups.end()) group = groups.insert(groups.end(), DayGroup{title, {}});
    group->chats.push_back(chat);
  }
  return groups;
}

}  // namespace home_library
