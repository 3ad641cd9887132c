#include "project/project_text.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/server_time.h"
#include "state/roadmap_text.h"

namespace project {

QString monthShort(int month) {
  static const char* const names[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                      "июл", "авг", "сен", "окт", "ноя", "дек"};
  if (month < 1 || month > 12) return {};
  return QString::fromUtf8(names[month - 1]);
}

namespace {

std::optional<QDateTime> localMoment(const Json& value) {
  // The value written out as text, then read as ISO-8601.
  const QString text = value.is_null() ? QString() : jsonTextForm(value);
  if (text.isEmpty()) return std::nullopt;
  auto t = parseServerTime(Json(text.toStdString()));
  if (!t || !t->isValid()) return std::nullopt;
  return t->toLocalTime();
}

}  // namespace

QString agoLabel(const Json& value, const QDateTime& now) {
  const auto at = localMoment(value);
  if (!at) return {};
  const qint64 us = at->msecsTo(now) * 1000;
  const qint64 m = us / 60'000'000;
  if (m < 1) return QStringLiteral("сейчас");
  if (m < 60) return QString::number(m) + QStringLiteral(" мин");
  const qint64 h = us / 3'600'000'000LL;
  if (h < 24) return QString::number(h) + QStringLiteral(" ч");
  const QDate today = now.toLocalTime().date(), day = at->date();
  const qint64 d = QDateTime(day, QTime(0, 0)).msecsTo(QDateTime(today, QTime(0, 0))) / 86'400'000;
  if (d == 1) return QStringLiteral("вчера");
  if (d < 7) return QString::number(d) + QStringLiteral(" дн");
  return QString::number(day.day()) + QLatin1Char(' ') + monthShort(day.month());
}

QString agoLabel(const Json& value) { return agoLabel(value, QDateTime::currentDateTime()); }

QString shortDate(const Json& value) {
  const auto at = localMoment(value);
  if (!at) return {};
  return QString::number(at->date().day()) + QLatin1Char(' ') + monthShort(at->date().month());
}

RoadmapLine roadmapLine(const QString& line) {
  static const QRegularExpression task(QStringLiteral(R"(^(\s*)[-*]\s+\[([ xX])\]\s?(.*)$)"));
  static const QRegularExpression heading(QStringLiteral(R"(^(#{1,6})\s+(.*)$)"));
  static const QRegularExpression bullet(QStringLiteral(R"(^(\s*)[-*]\s+(.*)$)"));
  RoadmapLine out;
  if (auto m = task.match(line); m.hasMatch()) {
    out.kind = RoadmapLine::Kind::task;
    out.text = m.captured(3);
    out.done = m.captured(2) != QLatin1String(" ");
    out.indent = 8 * int(m.captured(1).size());
  } else if (auto h = heading.match(line); h.hasMatch()) {
    out.kind = RoadmapLine::Kind::heading;
    out.text = h.captured(2);
    out.level = int(h.captured(1).size());
  } else if (auto b = bullet.match(line); b.hasMatch()) {
    out.kind = RoadmapLine::Kind::bullet;
    out.text = QStringLiteral("•  ") + b.captured(2);
    out.indent = 8 * int(b.captured(1).size()) + 4;
  } else if (line.trimmed().isEmpty()) {
    out.kind = RoadmapLine::Kind::gap;
  } else {
    out.text = line;
  }
  return out;
}

QString toggledRoadmap(const QString& body, int line) {
  QStringList lines = body.split(QLatin1Char('\n'));
  if (line < 0 || line >= lines.size()) return body;
  lines[line] = toggleTask(lines[line]);
  return lines.join(QLatin1Char('\n'));
}

QString roadmapFileKey(const QString& server, const QString& userId, const QString& projectId) {
  return QStringLiteral("kavri.roadmap_file.") + server + QLatin1Char('.') + userId + QLatin1Char(':') + projectId;
}

QString roadmapSyncedKey(const QString& server, const QString& userId, const QString& projectId) {
  return QStringLiteral("kavri.roadmap_synced.") + server + QLatin1Char('.') + userId + QLatin1Char(':') +
         projectId;
}

}  // namespace project
