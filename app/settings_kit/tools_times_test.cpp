// Test times and call lines on a fixed clock in a zone with a clock change.

#include "settings_kit/tools_times.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <ctime>

#include "core/clock.h"

#include "settings_kit/tools_common.h"

namespace {

using settings::callText;
using settings::checkedText;
using settings::untilText;

// The process runs in Berlin for these tests (summer time starts on
// 29 March 2026 at 02:00).
class ToolsTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    _tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }
  void TearDown() override {
    if (_tz.isEmpty())
      qunsetenv("TZ");
    else
      qputenv("TZ", _tz);
    tzset();
  }
  static QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
  }
  static Json iso(const QDateTime& t) { return jsonValue(t.toOffsetFromUtc(0).toString(Qt::ISODate)); }

 private:
  QByteArray _tz;
};

TEST_F(ToolsTimes, CheckedTextByMinutesHoursAndDays) {
  const QDateTime noon = at(2026, 6, 10, 12, 0);
  struct Case {
    Json value;
    QDateTime now;
    const char* want;
  };
  const Case cases[] = {
      {Json(), noon, "Ещё не проверен"},
      {Json(5), noon, "Ещё не проверен"},
      {jsonValue(QStringLiteral("вчера")), noon, "Ещё не проверен"},
      {iso(noon.addSecs(600)), noon, "Проверено только что"},
      {iso(noon.addSecs(-59)), noon, "Проверено только что"},
      {iso(noon.addSecs(-(59 * 60 + 59))), noon, "Проверено 59 мин назад"},
      {iso(noon.addSecs(-3600)), noon, "Проверено 1 ч назад"},
      {iso(at(2026, 6, 9, 22, 0)), at(2026, 6, 10, 1, 0), "Проверено: вчера, 22:00"},
      {iso(at(2026, 3, 5, 9, 7)), noon, "Проверено: 5 марта, 09:07"},
      {jsonValue(QStringLiteral("2026-06-10T11:30:00")), noon, "Проверено 30 мин назад"},  // no zone: local
  };
  for (const Case& c : cases) EXPECT_EQ(checkedText(c.value, c.now), QString::fromUtf8(c.want)) << c.value.dump();
}

TEST_F(ToolsTimes, DaysAreCalendarDaysAcrossTheClockChange) {
  ASSERT_EQ(at(2026, 3, 29, 12, 0).offsetFromUtc(), 7200);
  ASSERT_EQ(at(2026, 3, 28, 12, 0).offsetFromUtc(), 3600);
  // Only 23 hours lie between the two noons of the change's night.
  EXPECT_EQ(settings::dayTime(at(2026, 3, 28, 12, 0), at(2026, 3, 29, 12, 0)), QStringLiteral("Вчера, 12:00"));
  EXPECT_EQ(settings::dayTime(at(2026, 3, 28, 23, 30), at(2026, 3, 29, 0, 10)), QStringLiteral("Вчера, 23:30"));
  EXPECT_EQ(settings::dayTime(at(2026, 3, 29, 0, 0), at(2026, 3, 29, 23, 59)), QStringLiteral("Сегодня, 00:00"));
  EXPECT_EQ(settings::dayTime(at(2026, 3, 30, 0, 0), at(2026, 3, 29, 23, 59)), QStringLiteral("30 марта, 00:00"));
  EXPECT_EQ(settings::dayTime(at(2025, 12, 31, 23, 59), at(2026, 1, 2, 8, 0)), QStringLiteral("31 декабря 2025, 23:59"));
}

TEST_F(ToolsTimes, CallLines) {
  const QDateTime now = at(2026, 6, 10, 12, 0);
  struct Case {
    Json call;
    const char* want;
  };
  const Case cases[] = {
      {{{"status", "ok"}, {"ms", 3200}, {"at", iso(at(2026, 6, 10, 9, 7))}}, "Сегодня, 09:07 · 3,2 с"},
      {{{"status", "ok"}, {"ms", 9999}}, "10,0 с"},
      {{{"status", "ok"}, {"ms", 10000}}, "10 с"},
      {{{"status", "ok"}, {"ms", 12400}}, "12 с"},
      {{{"status", "ok"}}, ""},
      {{{"status", "error"}, {"error", "  "}}, "ошибка"},
      {{{"error", " Нет прав "}, {"ms", 50}}, "Нет прав"},
      {Json::array(), "ошибка"},
  };
  for (const Case& c : cases) EXPECT_EQ(callText(c.call, now), QString::fromUtf8(c.want)) << c.call.dump();
}

TEST_F(ToolsTimes, SignInEnds) {
  const QDateTime now = at(2026, 6, 10, 12, 0);
  EXPECT_EQ(untilText({{"expires_at", iso(at(2026, 6, 10, 14, 30))}}, now), QStringLiteral("до 14:30"));
  EXPECT_EQ(untilText({{"expires_at", iso(at(2026, 6, 9, 10, 0))}}, now), QStringLiteral("до вчера, 10:00"));
  EXPECT_EQ(untilText({{"expires_at", iso(at(2026, 12, 18, 14, 30))}}, now), QStringLiteral("до 18 декабря, 14:30"));
  for (const Json& none : {Json(), Json("x"), Json{{"expires_at", 7}}, Json{{"expires_at", "скоро"}}})
    EXPECT_EQ(untilText(none, now), QString()) << none.dump();
}

TEST(ToolsTexts, DayWordsInsideASentenceAreLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"Вчера, 18:00", "вчера, 18:00"}, {"Сегодня, 09:07", "сегодня, 09:07"}, {"12 марта, 10:00", "12 марта, 10:00"},
      {"только что", "только что"},     {"", ""},
  };
  for (const auto& [text, inside] : cases)
    EXPECT_EQ(settings::midSentence(QString::fromUtf8(text)), QString::fromUtf8(inside)) << text;
}

// The system clock as the app reads it, moved by faketime to ten past
// midnight in Berlin on the night the clocks go forward.
TEST(ToolsTimesUnderFaketime, BerlinJustAfterMidnight) {
  if (qEnvironmentVariableIsSet("VELMORA_TOOLS_TZ_CHILD")) {
    const QDateTime now = core::systemClock().now();
    ASSERT_EQ(now.toString(QStringLiteral("yyyy-MM-dd hh:mm")), QStringLiteral("2026-03-29 00:10"));
    EXPECT_EQ(settings::dayTime(QDateTime(QDate(2026, 3, 28), QTime(23, 30)), now), QStringLiteral("Вчера, 23:30"));
    EXPECT_EQ(checkedText(Json("2026-03-28T22:15:00Z"), now), QStringLiteral("Проверено 55 мин назад"));
    EXPECT_EQ(checkedText(Json("2026-03-28T20:10:00Z"), now), QStringLiteral("Проверено: вчера, 21:10"));
    // 01:30 UTC is 03:30 summer time, later today.
    EXPECT_EQ(untilText({{"expires_at", "2026-03-29T01:30:00Z"}}, now), QStringLiteral("до 03:30"));
    EXPECT_EQ(untilText({{"expires_at", "2026-03-30T01:30:00+02:00"}}, now), QStringLiteral("до 30 марта, 01:30"));
    return;
  }
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "no faketime";
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VELMORA_TOOLS_TZ_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
  p.setProcessEnvironment(env);
  p.start(faketime, {QStringLiteral("-f"), QStringLiteral("@2026-03-29 00:10:00"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=ToolsTimesUnderFaketime.BerlinJustAfterMidnight")});
  ASSERT_TRUE(p.waitForStarted(20000));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

}  // namespace
