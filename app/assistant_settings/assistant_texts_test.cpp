#include "assistant_settings/assistant_texts.h"

#include <gtest/gtest.h>

#include <ctime>

namespace assistant_settings {
namespace {

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// The process's local time in one zone for a test, whatever the machine's.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    ::tzset();
  }
  ~LocalZone() {
    if (_had)
      qputenv("TZ", _old);
    else
      qunsetenv("TZ");
    ::tzset();
  }

 private:
  bool _had;
  QByteArray _old;
};

AssistantSettings settings(Json raw) { return AssistantSettings(std::move(raw)); }

TEST(MinutesToMorning, Table) {
  struct Case {
    const char* name;
    QDateTime now;
    Json raw;
    int minutes;
  };
  const Case cases[] = {
      {"quiet end 07:00 at 23:30", local(2026, 3, 10, 23, 30), {{"quiet", {{"on", true}, {"to", "07:00"}}}}, 450},
      {"quiet off, just past 08:00", local(2026, 3, 10, 8, 0, 30), {{"quiet", {{"on", false}, {"to", "06:00"}}}}, 1439},
      {"30 seconds to 08:00 gives 1", local(2026, 3, 10, 7, 59, 30), Json::object(), 1},
      {"a point for the colon counts to 08:00", local(2026, 3, 10, 6, 0), {{"quiet", {{"to", "07.00"}}}}, 120},
      {"one-digit minutes count to 08:00", local(2026, 3, 10, 6, 0), {{"quiet", {{"to", "07:0"}}}}, 120},
      {"one-digit hour parses", local(2026, 3, 10, 6, 0), {{"quiet", {{"to", "7:00"}}}}, 60},
      {"quiet hours as a list", local(2026, 3, 10, 6, 0), {{"quiet", Json::array()}}, 120},
  };
  for (const Case& c : cases) EXPECT_EQ(minutesToMorning(c.now, settings(c.raw)), c.minutes) << c.name;
}

TEST(MinutesToMorning, ClockChangeDaysCountRealMinutes) {
  const LocalZone berlin("Europe/Berlin");
  ASSERT_EQ(local(2026, 1, 10, 12, 0).offsetFromUtc(), 3600);
  // The night to 29 March 2026 loses an hour, the night to 25 October gains one.
  EXPECT_EQ(minutesToMorning(local(2026, 3, 28, 23, 0), settings(Json::object())), 480);
  EXPECT_EQ(minutesToMorning(local(2026, 10, 24, 23, 0), settings(Json::object())), 600);
}

TEST(PauseLabel, Table) {
  const QDateTime now = local(2026, 5, 4, 12, 0);
  const auto until = [&](qint64 secs) { return now.addSecs(secs).toUTC().toString(Qt::ISODate).toStdString(); };
  struct Case {
    const char* name;
    Json settings, state;
    QString label;
    bool openEnded;
  };
  const Case cases[] = {
      {"not paused", Json::object(), Json::object(), "Проверяет почту и календарь", false},
      {"no end", Json::object(), {{"paused", true}}, "На паузе, пока не включите", true},
      {"end malformed", {{"paused_until", "вчера"}}, {{"paused", true}}, "На паузе, пока не включите", true},
      {"end not a text", {{"paused_until", 5}}, {{"paused", true}}, "На паузе, пока не включите", true},
      {"later today", {{"paused_until", until(6 * 3600 + 300)}}, {{"paused", true}}, "На паузе до 18:05", false},
      {"47 hours ahead", {{"paused_until", until(47 * 3600)}}, {{"paused", true}}, "На паузе до 06.05 11:00", false},
      {"3 days ahead", {{"paused_until", until(72 * 3600)}}, {{"paused", true}}, "На паузе, пока не включите", true},
      {"paused as text", {{"paused_until", until(60)}}, {{"paused", "true"}}, "Проверяет почту и календарь", false},
  };
  for (const Case& c : cases) {
    const AssistantSettings s(c.settings);
    const AssistantState st(c.state);
    EXPECT_EQ(pauseLabel(s, st, now), c.label) << c.name;
    EXPECT_EQ(pauseOpenEnded(s, st, now), c.openEnded) << c.name;
  }
}

TEST(StatusLine, Counts) {
  const QDateTime now = local(2026, 5, 4, 12, 0);
  const AssistantSettings on(Json{{"enabled", true}});
  EXPECT_EQ(statusLine(AssistantSettings(Json::object()), AssistantState(Json::object()), now),
            "Сам проверяет почту и календарь, сообщает важное, собирает сводки");
  EXPECT_EQ(statusLine(on, AssistantState(Json{{"counts", Json::object()}}), now), "Проверяет почту и календарь");
  EXPECT_EQ(statusLine(on, AssistantState(Json{{"counts", {{"today", 4}, {"important_today", 1}, {"waiting_digest", 0}}}}), now),
            "Проверяет почту и календарь. Сегодня: 4, важных: 1");
  EXPECT_EQ(statusLine(on, AssistantState(Json{{"counts", {{"today", "4"}, {"waiting_digest", 3}}}}), now),
            "Проверяет почту и календарь. Сегодня: 0, важных: 0, ждут сводки: 3");
}

TEST(MachineLabel, ServerNamedAndGone) {
  const QList<AssistantMachine> machines{{"m1", "Ноутбук", true}};
  EXPECT_EQ(machineLabel(std::nullopt, machines), "Сервер");
  EXPECT_EQ(machineLabel(QString("m1"), machines), "Ноутбук");
  EXPECT_EQ(machineLabel(QString("m9"), machines), "Недоступна");
  EXPECT_EQ(machineLabel(QString("m1"), {}), "Недоступна");
}

TEST(Choices, EveryAndWithCurrent) {
  EXPECT_EQ(everyLabel(90), "каждые 90 мин");
  EXPECT_EQ(everyLabel(120), "каждые 2 ч");
  EXPECT_EQ(everyLabel(60), "каждые 1 ч");
  EXPECT_EQ(everyLabel(45), "каждые 45 мин");
  EXPECT_EQ(withCurrent({10, 15, 30, 60, 120, 240}, 90), (QList<qint64>{10, 15, 30, 60, 90, 120, 240}));
  EXPECT_EQ(withCurrent({1, 2, 5, 10, 15, 30, 60, 120}, 45), (QList<qint64>{1, 2, 5, 10, 15, 30, 45, 60, 120}));
  EXPECT_EQ(withCurrent({0, 5, 10}, 5), (QList<qint64>{0, 5, 10}));
}

TEST(CutAtCodePoint, NeverSplitsAPair) {
  const QString frog = QString::fromUtf8("\xF0\x9F\x90\xB8");  // one code point, two units
  EXPECT_EQ(cutAtCodePoint(QString(39, 'a') + frog, 40), QString(39, 'a'));
  EXPECT_EQ(cutAtCodePoint(QString(38, 'a') + frog + "b", 40), QString(38, 'a') + frog);
  EXPECT_EQ(cutAtCodePoint("abc", 40), "abc");
  EXPECT_EQ(cutAtCodePoint("abc", 0), "");
}

TEST(WhenText, Table) {
  const QDateTime now = local(2026, 5, 4, 12, 0);
  const auto iso = [](const QDateTime& t) { return std::optional<QString>(t.toUTC().toString(Qt::ISODate)); };
  EXPECT_EQ(whenText(iso(local(2026, 5, 3, 23, 59)), now), "вчера 23:59");
  EXPECT_EQ(whenText(iso(local(2026, 5, 4, 0, 1)), now), "сегодня 00:01");
  EXPECT_EQ(whenText(iso(local(2026, 1, 14, 9, 5)), now), "14 янв 09:05");
  EXPECT_EQ(whenText(iso(local(2026, 5, 6, 9, 5)), now), "6 мая 09:05");
  EXPECT_EQ(whenText(QString("2026-05-04T08:00:00.250Z"), now.toUTC()), whenText(iso(QDateTime(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC)), now));
  for (const std::optional<QString>& bad : {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("вчера")})
    EXPECT_EQ(whenText(bad, now), "");
  EXPECT_EQ(runKindWord("digest"), "Сводка");
  EXPECT_EQ(runKindWord("podcast"), "podcast");
  EXPECT_EQ(shortSender(QString(28, 's')), QString(28, 's'));
  EXPECT_EQ(shortSender(QString(29, 's')), QString(27, 's') + "…");
}

TEST(WhenText, ClockChangeDays) {
  const LocalZone berlin("Europe/Berlin");
  ASSERT_EQ(local(2026, 1, 10, 12, 0).offsetFromUtc(), 3600);
  // After the 23-hour day of 29 March, its morning is still yesterday; after the 25-hour day of 25 October too.
  EXPECT_EQ(whenText(QString("2026-03-29T00:30:00+01:00"), local(2026, 3, 30, 0, 10)), "вчера 00:30");
  EXPECT_EQ(whenText(QString("2026-10-25T23:30:00+01:00"), local(2026, 10, 26, 23, 20)), "вчера 23:30");
}

}  // namespace
}  // namespace assistant_settings
