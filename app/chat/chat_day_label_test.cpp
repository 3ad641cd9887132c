#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "ui/blocks/feed_list.h"

namespace {

std::string u(const QString& s) { return s.toStdString(); }

TEST(DayLabel, NamesTodayYesterdayAndOlderDays) {
  const QDate today(2026, 3, 1);
  EXPECT_EQ(u(dayLabel(today, today)), "Сегодня");
  EXPECT_EQ(u(dayLabel(QDate(2026, 2, 28), today)), "Вчера");
  EXPECT_EQ(u(dayLabel(QDate(2026, 2, 27), today)), "27 февраля");
  EXPECT_EQ(u(dayLabel(QDate(2025, 12, 31), today)), "31 дек. 2025");
  EXPECT_EQ(u(dayLabel(QDate(), today)), "");
}

// The probe reads each message time in its own zone under a faked clock:
// across a month end, a year end, and at 23:30 UTC in zones on both sides.
TEST(DayLabel, MessageTimesFallOnLocalDaysUnderAFakedClockAndZone) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  const QString probe = QCoreApplication::applicationDirPath() + "/day_label_probe";
  ASSERT_TRUE(QFileInfo::exists(probe)) << probe.toStdString();
  struct Case {
    const char* now;  // local time of the faked clock
    const char* zone;
    std::vector<std::pair<const char*, const char*>> times;
  };
  const Case cases[] = {
      {"2026-02-01 00:30:00",
       "Europe/Moscow",
       {{"2026-01-31T21:10:00Z", "Сегодня"},
        {"2026-01-31T20:50:00Z", "Вчера"},
        {"2026-01-30T20:50:00Z", "30 января"},
        {"2026-02-01T00:10:00+03:00", "Сегодня"}}},
      {"2027-01-01 10:00:00",
       "America/New_York",
       {{"2026-12-31T23:30:00Z", "Вчера"},
        {"2027-01-01T05:30:00Z", "Сегодня"},
        {"2026-12-30T12:00:00Z", "30 дек. 2026"},
        {"нет даты", ""}}},
      {"2026-06-10 23:30:00", "UTC", {{"2026-06-10T23:30:00Z", "Сегодня"}, {"2026-06-09T23:59:59Z", "Вчера"}}},
      {"2026-06-11 08:30:00",
       "Asia/Tokyo",
       {{"2026-06-10T23:30:00Z", "Сегодня"}, {"2026-06-10T14:00:00Z", "Вчера"}, {"2026-06-09T14:59:00Z", "9 июня"}}},
  };
  for (const Case& c : cases) {
    QStringList args = {QStringLiteral("-f"), QString::fromUtf8(c.now), probe};
    for (const auto& t : c.times) args << QString::fromUtf8(t.first);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QString::fromUtf8(c.zone));
    // The preloaded clock library comes before the sanitizer's runtime.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + ":") + "verify_asan_link_order=0");
    p.setProcessEnvironment(env);
    p.start(faketime, args);
    ASSERT_TRUE(p.waitForFinished(60000)) << c.zone;
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(lines.size(), qsizetype(c.times.size())) << c.zone;
    for (std::size_t i = 0; i < c.times.size(); ++i)
      EXPECT_EQ(u(lines[qsizetype(i)]), c.times[i].second) << c.zone << " " << c.times[i].first;
  }
}

}  // namespace
