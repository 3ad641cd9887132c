// The journal's records, its short number forms, decisions, day titles and
// the activity page's lines, without a server.

#include "assistant/activity_journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/assistant_records.h"
#include "assistant/activity_model.h"
#include "assistant/task_labels.h"

namespace {

using namespace assistant;
using J = nlohmann::ordered_json;

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(ActivityText, ShortNumberForms) {
  const std::pair<qint64, const char*> tokens[] = {
      {0, "0"},           {-5, "-5"},           {999, "999"},           {1000, "1.0 тыс."},
      {1500, "1.5 тыс."}, {999999, "1000.0 тыс."}, {1000000, "1.0 млн"}, {1260000, "1.3 млн"},
  };
  for (const auto& [n, want] : tokens) EXPECT_EQ(tokensText(n), q(want)) << n;

  const std::pair<double, const char*> usd[] = {
      {0, ""},        {-1, ""},         {0.005, "$0.0050"}, {0.0042, "$0.0042"},
      {0.01, "$0.01"}, {12.5, "$12.50"}, {0.125, "$0.13"},   {std::nan(""), "$NaN"},
  };
  for (const auto& [x, want] : usd) EXPECT_EQ(usdText(x), q(want)) << x;
}

TEST(ActivityText, DecisionOfAnAction) {
  struct Case {
    J raw;
    const char* want;
  };
  const Case cases[] = {
      {J::object(), ""},
      {{{"asked", true}}, ""},
      {{{"asked", true}, {"verdict", "pending"}, {"decided_by", "owner"}}, "ждёт вашего ответа"},
      {{{"asked", true}, {"verdict", "declined"}, {"decided_by", "owner"}}, "вы отклонили"},
      {{{"asked", true}, {"verdict", "allowed"}, {"decided_by", "owner"}}, "вы разрешили"},
      {{{"asked", true}, {"verdict", "declined"}, {"decided_by", "timeout"}}, "не ответили вовремя"},
      {{{"decided_by", "rule"}}, "по правилу"},
      {{{"decided_by", "guardian"}, {"why", ""}}, "страж разрешил по вашей просьбе"},
      {{{"decided_by", "guardian"}, {"why", "вы просили"}}, "страж разрешил: вы просили"},
      {{{"decided_by", "robot"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ActivityAction::fromJson(c.raw).decisionText(), q(c.want)) << c.raw.dump();
}

TEST(ActivityText, DayTitles) {
  const QDate today(2026, 3, 5);
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-05", "Сегодня, 5 марта"}, {"2026-03-04", "Вчера, 4 марта"}, {"2026-03-06", "6 марта"},
      {"2025-12-31", "31 декабря"},       {"2026-01-01", "1 января"},       {"", ""},
      {"позавчера", "позавчера"},         {"2026-13-01", "2026-13-01"},
  };
  for (const auto& [day, want] : cases) EXPECT_EQ(dayTitle(q(day), today), q(want)) << day;
  EXPECT_EQ(hourMinute(q("2026-03-05T09:07:00")), q("09:07"));
  EXPECT_EQ(hourMinute(q("вчера")), QString());
}

TEST(ActivityRecords, DefaultsOfMissingParts) {
  const Activity a = Activity::fromJson(J{{"feed", {{{"day", "2026-03-05"}, {"entries", {J::object(), 7}}}, "x"}}});
  EXPECT_EQ(a.summary.tasksTotal() + a.summary.asked() + a.summary.actionsTotal() + a.summary.tokens(), 0);
  EXPECT_EQ(a.summary.costUsd(), 0);
  ASSERT_EQ(a.feed.size(), 1u);
  ASSERT_EQ(a.feed[0].entries.size(), 1u);
  const ActivityEntry& e = a.feed[0].entries[0];
  EXPECT_FALSE(e.isTask());
  EXPECT_EQ(e.kind, u"chat");
  EXPECT_EQ(e.costUsd, 0);

  const Activity b = Activity::fromJson(J{
      {"summary", {{"usage", {{"input_tokens", 10.9}, {"output_tokens", 5}, {"cost_usd", 0.5}}}}},
      {"feed", {{{"entries", {{{"kind", "task"}, {"input_tokens", 3}, {"output_tokens", 4}, {"title", 12}}}}}}}});
  EXPECT_EQ(b.summary.tokens(), 15);
  EXPECT_EQ(b.summary.costUsd(), 0.5);
  EXPECT_EQ(b.feed[0].entries[0].tokens, 7);
  EXPECT_EQ(b.feed[0].entries[0].title, u"12");
}

TEST(ActivityRecords, StrictNumbersAndTextsFailTheRead) {
  const J bad[] = {
      {{"days", "7"}},
      {{"summary", {{"tasks", {{"total", "3"}}}}}},
      {{"summary", {{"usage", {{"cost_usd", "0.5"}}}}}},
      {{"feed", {{{"entries", {{{"cost_usd", "0.1"}}}}}}}},
      {{"feed", {{{"entries", {{{"input_tokens", true}}}}}}}},
      {{"feed", {{{"entries", {{{"actions", {{{"decided_by", 1}}}}}}}}}}},
  };
  for (const J& raw : bad) EXPECT_THROW(Activity::fromJson(raw), AssistantTypeError) << raw.dump();
}

TEST(ActivityLines, SummaryEntryAndActionLines) {
  EXPECT_EQ(periodHeading(7), q("За неделю"));
  EXPECT_EQ(periodHeading(30), q("За 30 дней"));

  const ActivitySummary quiet(J::object());
  const QStringList lines = summaryLines(quiet);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], q("Поручений: 0 — готово 0, сбоев 0, ждали вас 0"));
  const ActivitySummary spent(J{{"usage", {{"input_tokens", 1500}, {"cost_usd", 0}}}});
  EXPECT_EQ(summaryLines(spent).last(), q("Расход: 1.5 тыс. токенов"));
  const ActivitySummary both(J{{"usage", {{"input_tokens", 999}, {"cost_usd", 0.005}}}});
  EXPECT_EQ(summaryLines(both).last(), q("Расход: $0.0050, 999 токенов"));

  ActivityEntry queued = ActivityEntry::fromJson(J{{"kind", "task"}, {"status", "queued"}, {"at", "2026-03-05T09:07:00"}});
  EXPECT_EQ(entryTitle(queued), q("Поручение"));
  EXPECT_EQ(entryCaption(queued), q("09:07 · ждёт предшественников"));
  EXPECT_EQ(taskTone(queued.status), StatusTone::muted);
  const ActivityEntry chat = ActivityEntry::fromJson(
      J{{"title", "Привет"}, {"at", "нет"}, {"cost_usd", 0.02}, {"input_tokens", 2000}, {"status", "done"}});
  EXPECT_EQ(entryTitle(chat), q("В чате с помощником"));
  EXPECT_EQ(entryCaption(chat), q("$0.02 · 2.0 тыс. ток."));

  const ActivityAction failed = ActivityAction::fromJson(J{{"tool", "run"}, {"status", "failed"}, {"error", ""}});
  EXPECT_EQ(actionLine(failed), q("run"));
  EXPECT_EQ(actionStatusLine(failed), q("ошибка"));
  EXPECT_EQ(actionTone(failed.status), StatusTone::red);
  const ActivityAction declined = ActivityAction::fromJson(J{{"tool", "mail"}, {"arg", "a@b"}, {"status", "declined"},
                                                             {"asked", true}, {"decided_by", "owner"}, {"verdict", "declined"}});
  EXPECT_EQ(actionLine(declined), q("mail · a@b"));
  EXPECT_EQ(actionStatusLine(declined), q("отклонено · вы отклонили"));
  EXPECT_EQ(actionStatusLine(ActivityAction::fromJson(J{{"status", "queued"}})), q("идёт"));
}

}  // namespace
