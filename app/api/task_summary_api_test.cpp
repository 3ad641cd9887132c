// The task summary records as the server's answers give them, and the client
// against the fake server's summary and task routes.

#include "api/task_summary_api.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "core/errors.h"
#include "fake_tasks.h"

namespace {

using vtest::runTask;
using vtest::FakeJson;

Json j(const char* text) { return Json::parse(text); }
QString q(const char* text) { return QString::fromUtf8(text); }

TEST(TaskSummaryRecords, AnEmptyEnvelopeReadsAsAnEmptyTitledSummary) {
  for (const char* body : {"{}", R"({"summary": [1]})", R"({"summary": {"title": "   "}})", "[]", "null"}) {
    const TaskSummary s = TaskSummary::fromJson(j(body));
    EXPECT_EQ(s.title, q("Итог задачи")) << body;
    EXPECT_TRUE(s.task.isEmpty() && s.done.isEmpty() && s.links.empty() && s.errors.isEmpty());
    EXPECT_FALSE(s.fromVoice || s.byModel || s.partial || s.cached || s.createdAt);
  }
}

TEST(TaskSummaryRecords, FactsModelPromptAndVoiceAreReadInsideTheSummary) {
  const TaskSummary s = TaskSummary::fromJson(j(R"({
    "summary": {"title": " Отчёт ", "task": " Собрать отчёт ", "model": "", "partial": true,
                "prompt_text": "", "from_voice": true,
                "remaining": ["1", " ", "2", "3", "4", "5", "6", "7", "8", "9"],
                "done": [" Сделал ", 5, ""], "next": ["a", "b", "c", "d"],
                "facts": {"line": "  run ×2 ", "errors": [{"tool": "run", "text": "упало"}, {"text": "нет"},
                          {"tool": "read"}, {"tool": 5, "text": null}, "x"]}},
    "facts": {"line": "из конверта"}, "model": "fast", "cached": true,
    "prompt_text": " слова ", "created_at": "2026-01-05T10:00:00Z"})"));
  EXPECT_EQ(s.title, q("Отчёт"));
  EXPECT_EQ(s.task, q("Собрать отчёт"));
  EXPECT_TRUE(s.byModel && s.partial && s.cached && s.fromVoice);
  EXPECT_EQ(s.promptText, q("слова"));  // the summary's is empty: the envelope's
  EXPECT_EQ(s.remaining, QStringList({"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(s.done, QStringList{q("Сделал")});
  EXPECT_EQ(s.next, QStringList({"a", "b", "c"}));
  EXPECT_EQ(s.line, q("  run ×2 "));
  EXPECT_EQ(s.errors, QStringList({q("run: упало"), q("Действие: нет"), q("read: ошибка"), q("5: ошибка")}));
  ASSERT_TRUE(s.createdAt);
  EXPECT_EQ(s.createdAt->toUTC().toString(Qt::ISODate), q("2026-01-05T10:00:00Z"));

  // Facts and "model" only at the envelope's level count for nothing.
  const TaskSummary outer = TaskSummary::fromJson(j(R"({"summary": {"prompt_text": "своё"},
    "facts": {"line": "x", "links": ["https://a.example"]}, "model": "m", "prompt_text": "чужое",
    "created_at": "2025-13-45T00:00:00Z"})"));
  EXPECT_TRUE(outer.line.isEmpty() && outer.links.empty());
  EXPECT_FALSE(outer.byModel);
  EXPECT_EQ(outer.promptText, q("своё"));
  EXPECT_FALSE(outer.createdAt);
}

TEST(TaskSummaryRecords, LinksAreGatheredOncePerUrlInSourceOrder) {
  const TaskSummary s = TaskSummary::fromJson(j(R"({"summary": {"facts": {
    "mrs": [{"n": 12, "url": "https://git.example/mr/12"}, {"n": 13, "url": "ftp://x"}, {"n": 14}],
    "pipelines": [{"n": "7", "url": "https://git.example/p/7"}],
    "releases": ["https://r/1", "https://r/2", "https://r/3", "https://r/4", "https://r/5", "https://r/6", "https://r/7"],
    "created": ["/work/out/report.md", "https://docs.google.com/spreadsheets/d/1", "https://docs.google.com/document/d/2",
                "docs.google.com/x", "https://same.example/a"],
    "links": ["https://same.example/a", "https://news.example/item?id=1", "sandbox:/work/a/b.csv"]}}})"));
  std::vector<SummaryLink> want{
      {"mr", "MR !12", "https://git.example/mr/12"},
      {"pipeline", q("Конвейер #7"), "https://git.example/p/7"},
  };
  for (int i = 1; i <= 5; ++i) want.push_back({"release", q("Выпуск"), QStringLiteral("https://r/%1").arg(i)});
  want.push_back({"file", "report.md", "/work/out/report.md"});
  want.push_back({"doc", q("Таблица Google"), "https://docs.google.com/spreadsheets/d/1"});
  want.push_back({"doc", q("Документ Google"), "https://docs.google.com/document/d/2"});
  want.push_back({"doc", q("Документ Google"), "https://same.example/a"});
  want.push_back({"web", "news.example", "https://news.example/item?id=1"});
  want.push_back({"file", "b.csv", "sandbox:/work/a/b.csv"});
  EXPECT_EQ(s.links, want);
  EXPECT_TRUE(s.links[7].isFile());

  // Many links and lists of the wrong shape cost nothing but time.
  Json many = Json::array();
  for (int i = 0; i < 10000; ++i) many.push_back("https://x.example/" + std::to_string(i));
  Json big = {{"summary", {{"facts", {{"links", many}, {"mrs", {{"url", 1}}}, {"created", Json::object()}}}}}};
  EXPECT_EQ(TaskSummary::fromJson(big).links.size(), 12u);
}

TEST(TaskSummaryRecords, PlainTextPiecesInOrder) {
  TaskSummary s = TaskSummary::titled(q("Итог"));
  s.task = q("Голосовое сообщение.");
  s.promptText = q("Собери отчёт за неделю");
  s.fromVoice = true;
  s.brief = q("Отчёт готов.");
  s.done = QStringList{q("Собрал"), q("Проверил")};
  s.current = q("Жду ответа");
  s.remaining = QStringList{q("Отправить")};
  s.result = q("Лежит тут: https://a.example/r");
  s.links = {{"web", "a.example", "https://a.example/r"}, {"mr", "MR !3", "https://git.example/3"}};
  s.problems = QStringList{q("Долго")};
  s.next = QStringList{q("Разошли")};
  s.line = q("run ×2");
  EXPECT_EQ(s.asText(), q("Итог\n\nЗадача:\nСобери отчёт за неделю\n\nКратко:\nОтчёт готов.\n\nСделано:\n✓ Собрал\n✓ "
                          "Проверил\n\nСейчас:\nЖду ответа\n\nОсталось:\n• Отправить\n\nРезультат:\nЛежит тут: "
                          "https://a.example/r\nMR !3: https://git.example/3\n\nПроблемы:\n• Долго\n\nДальше:\n• "
                          "Разошли\n\nДействия этого ответа: run ×2\nУпрощённый итог: быстрая модель недоступна."));

  TaskSummary voice = TaskSummary::titled(q("И"));
  voice.byModel = true;
  voice.fromVoice = true;
  voice.task = q("Собрать отчёт");
  voice.promptText = q("собери, пожалуйста, отчёт");
  voice.links = {{"file", "a.md", "/work/a.md"}};
  EXPECT_EQ(voice.asText(), q("И\n\nЗадача:\nСобрать отчёт\n\nРасшифровка голосового:\nсобери, пожалуйста, "
                              "отчёт\n\nРезультат:\na.md: /work/a.md"));
  voice.promptText = q("  СОБРАТЬ   отчёт... ");
  EXPECT_EQ(voice.asText(), q("И\n\nЗадача:\nСобрать отчёт\n\nРезультат:\na.md: /work/a.md"));
}

TEST(TaskSummaryRecords, SameTextsAndPlaceholders) {
  EXPECT_TRUE(sameSummaryText(q("  Собери  отчёт..."), q("собери отчёт")));
  EXPECT_FALSE(sameSummaryText(q("собери отчёт!"), q("собери отчёт")));
  for (const char* p : {"ГОЛОСОВОЕ  сообщение...", " посмотри вложения", "Голосовое сообщение"})
    EXPECT_TRUE(isVoicePlaceholder(q(p))) << p;
  EXPECT_FALSE(isVoicePlaceholder(q("голосовое")));
}

TEST(TaskSummaryRecords, HistoryOrderStatusAndCounts) {
  const ChatTaskHistory h = ChatTaskHistory::fromJson(j(R"({"focused_root_id": " r9 ", "tasks": [
    {"root_message_id": "r7", "root_seq": 7, "status": "waiting", "turn_count": "3"},
    {"root_message_id": "r3", "root_seq": "3", "status": "boom", "turn_count": 0},
    "junk",
    {"root_message_id": "r9", "root_seq": 9, "turn_count": 2.5, "prompt_text": "",
     "summary": {"prompt_text": "из итога", "from_voice": true}}]})"));
  ASSERT_EQ(h.tasks.size(), 3u);
  EXPECT_EQ(h.tasks[0].rootMessageId, q("r9"));
  EXPECT_EQ(h.tasks[1].rootMessageId, q("r7"));
  EXPECT_EQ(h.tasks[2].rootMessageId, q("r3"));
  EXPECT_EQ(h.focusedRootId, q("r9"));
  EXPECT_EQ(h.tasks[1].status, q("waiting"));
  EXPECT_EQ(h.tasks[2].status, q("done"));
  EXPECT_EQ(h.tasks[0].promptText, q("из итога"));
  EXPECT_TRUE(h.tasks[0].fromVoice);

  const ChatTaskHistory flat = ChatTaskHistory::fromJson(
      j(R"({"tasks": [{"root_message_id": "b"}, {"root_message_id": "a", "root_seq": 0}]})"));
  EXPECT_EQ(flat.tasks[0].rootMessageId, q("b"));
  EXPECT_FALSE(flat.focusedRootId);

  struct Case {
    const char* value;
    int count;
  } counts[] = {{"3", 3}, {"\"3\"", 3}, {"0", 1}, {"-4", 1}, {"2.5", 1}, {"\"2.5\"", 1},
                {"\"1e309\"", 1}, {"\"abc\"", 1}, {"null", 1}, {"99999999999", 2147483647}};
  for (const Case& c : counts) {
    const std::string body = std::string(R"({"turn_count": )") + c.value + "}";
    const Json v = jsonParseOrDiscarded(body);
    ASSERT_TRUE(v.is_object()) << body;
    EXPECT_EQ(ChatTaskEntry::fromJson(v).turnCount, c.count) << c.value;
    EXPECT_EQ(OverviewTaskItem::fromJson(v).turnCount, c.count) << c.value;
  }
}

TEST(TaskSummaryRecords, PlanCounts) {
  const Json steps = j(R"([{"text": "a", "status": "done"}, {"text": "b", "status": "done"}, {"text": "c"},
                           {"text": "d", "status": "weird"}, {"text": "e"}, {"text": " "}, 4])");
  OverviewPlan p = OverviewPlan::fromJson({{"steps", steps}, {"total_count", 2}});
  EXPECT_EQ(p.totalCount, 5);
  EXPECT_EQ(p.doneCount, 2);
  EXPECT_EQ(p.steps[3].status, q("pending"));
  p = OverviewPlan::fromJson({{"steps", steps}, {"done_count", 9}});
  EXPECT_EQ(p.doneCount, 5);
  p = OverviewPlan::fromJson({{"steps", steps}, {"done_count", -1}, {"total_count", "8"}});
  EXPECT_EQ(p.totalCount, 8);
  EXPECT_EQ(p.doneCount, 0);
  p = OverviewPlan::fromJson(j(R"({"done_count": 3})"));
  EXPECT_EQ(p.totalCount, 0);
  EXPECT_EQ(p.doneCount, 0);
}

TEST(TaskSummaryRecords, OverviewItemsReadTheFixedRules) {
  const OverviewTaskItem nested = OverviewTaskItem::fromJson(j(R"({"thread_id": "c1", "status": "boom",
    "thread_running": true, "project_id": "  ", "state": " ", "created_at": "2020-01-01T00:00:00Z",
    "summary": {"summary": {"title": "T"}, "cached": true, "created_at": "2026-02-02T00:00:00Z"},
    "plan": {"steps": [{"text": ""}]}, "live_action": {"tool": "", "summary": ""}})"));
  EXPECT_EQ(nested.status, q("running"));
  EXPECT_FALSE(nested.projectId);
  EXPECT_EQ(nested.state, q("ready"));
  EXPECT_EQ(nested.summary.title, q("T"));
  EXPECT_TRUE(nested.summary.cached);
  EXPECT_EQ(nested.summary.createdAt->toUTC().date().year(), 2026);
  EXPECT_TRUE(nested.plan.is_null());
  EXPECT_FALSE(nested.liveAction);

  const OverviewTaskItem flat = OverviewTaskItem::fromJson(j(R"({"summary": {"title": "T"}, "cached": true,
    "status": "boom", "plan": {"title": "План"}})"));
  EXPECT_TRUE(flat.summary.cached);
  EXPECT_EQ(flat.status, q("done"));
  EXPECT_FALSE(flat.plan.is_null());
}

// ---- The client against the fake server -------------------------------------------------------

class TaskSummaryWire : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    tasks = std::make_unique<vtest::FakeTasks>(*auth);
  }
  void TearDown() override {
    tasks->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  vtest::RecordedRequest last() const { return server.requests().back(); }

  template <typename T>
  int failureStatus(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const ApiError& e) {
      return e.status;
    } catch (const std::exception&) {
      return -1;
    }
    return 0;
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeTasks> tasks;
};

TEST_F(TaskSummaryWire, ReadyAndMakeGoToTheMessagesSummary) {
  TaskSummaryApi client(shared);
  EXPECT_FALSE(runTask(client.ready(q("c1"), q("m1"))));  // 404: none stored

  const TaskSummary made = runTask(client.make(q("c1"), q("m1")));
  EXPECT_EQ(made.title, q("Итог задачи"));
  EXPECT_TRUE(made.byModel);
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().path, "/v1/threads/c1/messages/m1/summary");
  runTask(client.make(q("c1"), q("m1"), true, true));
  EXPECT_EQ(tasks->makeBodies(), (std::vector<std::string>{"{}", R"({"refresh":true,"partial":true})"}));

  const auto ready = runTask(client.ready(q("c1"), q("m1")));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->task, q("Задача сообщения m1"));

  for (const char* body : {"[]", "\"x\"", "null", "5"}) {
    tasks->setRawSummary("c1", "m2", body);
    EXPECT_EQ(failureStatus(client.ready(q("c1"), q("m2"))), -1) << body;
    EXPECT_EQ(failureStatus(client.make(q("c1"), q("m2"))), -1) << body;
  }
  tasks->failRoute(vtest::FakeTasks::kReady, 500, "boom", 1);
  EXPECT_EQ(failureStatus(client.ready(q("c1"), q("m1"))), 500);
  tasks->failRoute(vtest::FakeTasks::kMake, 404, "not_found", 1);
  EXPECT_EQ(failureStatus(client.make(q("c1"), q("m1"))), 404);
}

TEST_F(TaskSummaryWire, IdsArriveAsTheyWereWhateverTheyHold) {
  TaskSummaryApi client(shared);
  const std::vector<std::pair<const char*, const char*>> ids{
      {"a/b", "m?x=1"}, {"..", "."}, {"чат #1", "../m"}, {"c%2F", "m&n=@:"}};
  for (const auto& [c, m] : ids) {
    tasks->setSummary(c, m, {{"summary", {{"title", std::string("of ") + m}}}});
    const auto got = runTask(client.ready(q(c), q(m)));
    ASSERT_TRUE(got) << c << " " << m;
    EXPECT_EQ(got->title, q("of ") + q(m));
    tasks->setTasks(c, {{"tasks", FakeJson::array()}});
    EXPECT_TRUE(runTask(client.listTasks(q(c), q(m))));
  }
  std::vector<std::pair<std::string, std::string>> want;
  for (const auto& [c, m] : ids) want.emplace_back(c, m);
  EXPECT_EQ(tasks->summaryIds(), want);
  EXPECT_EQ(tasks->listIds(), want);
  EXPECT_TRUE(vtest::FakeTasks::encodedSegment("%2E%2E"));
  EXPECT_FALSE(vtest::FakeTasks::encodedSegment(".."));
  EXPECT_FALSE(vtest::FakeTasks::encodedSegment("a b"));
}

TEST_F(TaskSummaryWire, ListTasksAsksForFiftyAndTheFocus) {
  TaskSummaryApi client(shared);
  tasks->setRawTasks("c1", R"({"tasks": [{"root_message_id": "r1", "root_seq": 1}], "focused_root_id": "r1"})");
  auto h = runTask(client.listTasks(q("c1")));
  ASSERT_TRUE(h);
  EXPECT_EQ(last().query, "limit=50");
  EXPECT_EQ(h->focusedRootId, q("r1"));
  runTask(client.listTasks(q("c1"), q("m 1&x")));
  EXPECT_EQ(last().query, "limit=50&focus_message_id=m%201%26x");

  EXPECT_FALSE(runTask(client.listTasks(q("nobody"))));  // 404
  for (int status : {405, 501}) {
    tasks->failRoute(vtest::FakeTasks::kList, status, "no", 1);
    EXPECT_FALSE(runTask(client.listTasks(q("c1"))));
  }
  tasks->failRoute(vtest::FakeTasks::kList, 503, "busy", 1);
  EXPECT_EQ(failureStatus(client.listTasks(q("c1"))), 503);
  for (const char* body : {R"({"tasks": {}})", "[]", R"({"items": []})"}) {
    tasks->setRawTasks("c1", body);
    EXPECT_FALSE(runTask(client.listTasks(q("c1")))) << body;
  }
}

}  // namespace
