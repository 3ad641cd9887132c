#pragma once

// Short Russian texts of the project screens: ages, dates, roadmap lines and
// the prefs keys of a roadmap's mirror file.

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/json.h"

namespace project {

// "янв" … "дек" for months 1..12.
QString monthShort(int month);

// "сейчас", "5 мин", "3 ч", "вчера", "4 дн" or "12 мар"; empty for a value
// that is no ISO-8601 time. `now` is local time.
QString agoLabel(const Json& value, const QDateTime& now);
QString agoLabel(const Json& value);

// Day and short month of an ISO-8601 moment in local time ("7 мая"); empty
// when it does not parse.
QString shortDate(const Json& value);

// One line of a roadmap as the checklist draws it.
struct RoadmapLine {
  enum class Kind { task, heading, bullet, gap, plain };
  Kind kind = Kind::plain;
  QString text;
  bool done = false;
  int level = 0;   // heading level 1..6
  int indent = 0;  // logical px
};
RoadmapLine roadmapLine(const QString& line);

// The line index's task flipped, the rest kept byte for byte.
QString toggledRoadmap(const QString& body, int line);

// Prefs keys of a mirror: per server, user and project, so that another
// sign-in with a project of the same id never shares the file.
QString roadmapFileKey(const QString& server, const QString& userId, const QString& projectId);
QString roadmapSyncedKey(const QString& server, const QString& userId, const QString& projectId);

}  // namespace project
