#include "home/day_groups.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

namespace {

using home_library::byDay;

// Local times; the groups follow the local calendar.
QString local(const QDate& day, const QTime& time) {
  return QDateTime(day, time).toString(Qt::ISODate);
}

TEST(DayGroups, TitlesByCalendarDaysBeforeToday) {
  const QDateTime now(QDate(2026, 5, 20), QTime(9, 30));
  const QDate today = now.date();
  struct Case {
    const char* name;
    Json chat;
    const char* title;
  } cases[] = {
      {"five past midnight", {{"updated_at", local(today, QTime(0, 5)).toStdString()}}, "Сегодня"},
      {"five to midnight yesterday", {{"updated_at", local(today.addDays(-1), QTime(23, 55)).toStdString()}}, "Вчера"},
      {"6 days", {{"updated_at", local(today.addDays(-6), QTime(12, 0)).toStdString()}}, "На этой неделе"},
      {"7 days", {{"updated_at", local(today.addDays(-7), QTime(12, 0)).toStdString()}}, "В этом месяце"},
      {"null last use, 10 days",
       {{"last_user_at", nullptr}, {"updated_at", local(today.addDays(-10), QTime(8, 0)).toStdString()}},
       "В этом месяце"},
      {"30 days", {{"updated_at", local(today.addDays(-30), QTime(12, 0)).toStdString()}}, "В этом месяце"},
      {"31 days", {{"updated_at", local(today.addDays(-31), QTime(12, 0)).toStdString()}}, "Ранее"},
      {"last use before the update",
       {{"last_user_at", local(today.addDays(-2), QTime(12, 0)).toStdString()},
        {"updated_at", local(today, QTime(9, 0)).toStdString()}},
       "На этой неделе"},
      {"future", {{"updated_at", local(today.addDays(3), QTime(12, 0)).toStdString()}}, "Сегодня"},
      {"garbled", {{"updated_at", "вчера вечером"}}, "Сегодня"},
      {"a number", {{"updated_at", 1700000000}}, "Сегодня"},
      {"no time", Json::object(), "Сегодня"},
  };
  for (const auto& c : cases) {
    const auto groups = byDay({c.chat}, now);
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(groups[0].title, QString::fromUtf8(c.title)) << c.name;
  }
}

TEST(DayGroups, GroupsInTheOrderOfTheirFirstChat) {
  const QDateTime now(QDate(2026, 5, 20), QTime(9, 30));
  EXPECT_TRUE(byDay({}, now).empty());
  const auto at = [&](int daysAgo, const char* id) {
    return Json{{"id", id}, {"updated_at", local(now.date().addDays(-daysAgo), QTime(7, 0)).toStdString()}};
  };
  const auto groups = byDay({at(0, "a"), at(1, "b"), at(0, "c"), at(40, "d"), at(3, "e")}, now);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].title, "Сегодня");
  ASSERT_EQ(groups[0].chats.size(), 2u);
  EXPECT_EQ(groups[0].chats[1]["id"], "c");
  EXPECT_EQ(groups[1].title, "Вчера");
  EXPECT_EQ(groups[2].title, "Ранее");
  EXPECT_EQ(groups[3].title, "На этой неделе");
  const auto today = byDay({at(0, "x"), at(0, "y")}, now);
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].chats.size(), 2u);
}

// The real clock and zone under faketime: after the night the clocks go
// forward (a 23-hour day) yesterday is still "Вчера", and a UTC time late in
// the evening is placed by its local date.
TEST(DayGroups, BerlinAcrossTheMarchClockChange) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
  run.setProcessEnvironment(env);
  run.start(faketime, {QStringLiteral("-f"), QStringLiteral("2026-03-30 00:30:00"),
                       QStringLiteral(VELMORA_BIN_DIR "/day_groups_probe"), QStringLiteral("2026-03-29T12:00:00+02:00"),
                       QStringLiteral("2026-03-29T00:10:00"), QStringLiteral("2026-03-29T22:30:00Z"),
                       QStringLiteral("2026-03-28T23:30:00Z"), QStringLiteral("2026-03-24T10:00:00"),
                       QStringLiteral("2026-03-23T10:00:00")});
  ASSERT_TRUE(run.waitForFinished(60000));
  const QString out = QString::fromUtf8(run.readAllStandardOutput());
  ASSERT_EQ(run.exitCode(), 0) << qPrintable(QString::fromUtf8(run.readAllStandardError()));
  QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (QStringList{"1 Вчера", "2 Вчера", "3 Сегодня", "4 Вчера", "5 На этой неделе",
                                "6 В этом месяце"}))
      << qPrintable(out);
}

}  // namespace
