#include "steps/live_status.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);

QDateTime at(std::chrono::milliseconds d) { return t0.addMSecs(d.count()); }

std::optional<LivePhase> phase(const Json& event, std::chrono::milliseconds receivedAt = 0ms) {
  return LivePhase::fromJson(event, at(receivedAt));
}

Json action(const char* tool, const char* status, const char* summary = "", Json extra = Json::object()) {
  Json a = {{"tool", tool}, {"status", status}, {"summary", summary}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

struct Case {
  const char* name;
  std::vector<Json> actions;
  QString text;
  std::chrono::milliseconds lastEvent;  // before now
  std::optional<std::chrono::milliseconds> offline;
  std::optional<QString> model;
  std::optional<LivePhase> phase;
  std::optional<QString> thought;
  QString line;
};

TEST(LiveWhat, LinesOfTheCases) {
  const QDateTime now = at(1000s);
  const auto back = [](std::chrono::milliseconds d) { return 1000s - d; };
  const Json devKey = {"dev:Office/work:all:"};
  const std::vector<Case> cases = {
      {"37 s of silence", {}, "", 37s, {}, "claude/opus", {}, {}, "Думаю…"},
      {"38 s of silence", {}, "", 38s, {}, "claude/opus", {}, {}, "Нет связи с сервером 38 с — переподключаюсь…"},
      {"offline noticed", {}, "x", 1s, 130s, "claude/opus", {}, {}, "Нет связи с сервером 2 мин — переподключаюсь…"},
      {"offline wins over stop", {}, "", 40s, {}, {}, phase({{"stop_s", 20}}, back(1s)), {},
       "Нет связи с сервером 40 с — переподключаюсь…"},
      {"stop 9.5 s", {}, "", 0s, {}, {}, phase({{"stop_s", 9.5}}, back(0s)), {}, "Останавливаю…"},
      {"stop 10 s", {}, "", 0s, {}, {}, phase({{"stop_s", 9.5}}, back(500ms)), {},
       "Не останавливается уже 10 с — сервер не отвечает на «Стоп»"},
      {"quiet 290 s ten seconds ago", {}, "", 0s, {}, {},
       phase({{"phase", "model"}, {"info", {{"provider", "claude"}}}, {"quiet_s", 290}}, back(10s)), {},
       "Нет вестей от Claude 5 мин — похоже, завис"},
      {"text quiet 95 s", {}, "Привет", 1s, {}, "claude/opus", phase({{"quiet_s", 95}}, back(0s)), {},
       "Пишу ответ… без вестей 1 мин"},
      {"quiet 89 s", {}, "Привет", 1s, {}, "claude/opus", phase({{"quiet_s", 89}}, back(0s)), {}, "Пишу ответ…"},
      {"thought", {}, "", 1s, {}, "claude/opus", {}, QStringLiteral("Смотрю тесты…"), "Смотрю тесты…"},
      {"start 29.9 s", {}, "", 0s, {}, {}, phase({{"phase", "start"}, {"for_s", 29.9}, {"info", {{"provider", "claude"}}}}, back(0s)),
       {}, "Запускаю Claude…"},
      {"start 30 s", {}, "", 0s, {}, {},
       phase({{"phase", "start"}, {"for_s", 29.9}, {"info", {{"provider", "claude"}}}}, back(100ms)), {},
       "Claude долго запускается (30 с)…"},
      {"start auto", {}, "", 0s, {}, "auto", phase({{"phase", "start"}}), {}, "Подбираю модель…"},
      {"start transcribing", {}, "", 0s, {}, "auto", phase({{"phase", "start"}, {"info", {{"reason", "transcribing"}}}}), {},
       "Слушаю голосовое…"},
      {"retry auto 429", {}, "", 0s, {}, "auto",
       phase({{"phase", "retry"}, {"info", {{"error_status", 429}, {"attempt", 2}}}}), {},
       "Провайдер упёрся в лимит — повторяю (попытка 2)…"},
      {"retry 529", {}, "", 0s, {}, "claude/opus", phase({{"phase", "retry"}, {"info", {{"error_status", 529}}}}), {},
       "Claude перегружен — повторяю…"},
      {"retry other, attempt a fraction", {}, "", 0s, {}, "claude/opus",
       phase({{"phase", "retry"}, {"info", {{"error_status", 500}, {"attempt", 2.5}}}}), {}, "Claude недоступен — повторяю…"},
      {"slot with limit", {}, "", 0s, {}, {}, phase({{"phase", "slot"}, {"info", {{"provider", "claude"}, {"limit", 4}}}}), {},
       "Жду свободного места у Claude (заняты все 4)…"},
      {"slot limit as text", {}, "", 0s, {}, "claude/opus", phase({{"phase", "slot"}, {"info", {{"limit", "4"}}}}), {},
       "Жду свободного места у Claude…"},
      {"slot scheduler", {}, "", 0s, {}, {}, phase({{"phase", "slot"}, {"info", {{"reason", "agent_scheduler"}}}}), {},
       "Жду ресурсов для запуска агента…"},
      {"compact", {}, "", 0s, {}, {}, phase({{"phase", "compact"}}), {}, "Сжимаю длинный разговор…"},
      {"device read", {action("device_read", "running", "", {{"secrets_used", devKey}})}, "", 0s, {}, {}, {}, {},
       "Читаю на Office…"},
      {"device fetch without key", {action("device_fetch", "running")}, "", 0s, {}, {}, {}, {}, "Копирую с компьютера…"},
      {"read with tag", {action("read_file", "running", "[Office] читает: src/a.c")}, "", 0s, {}, {}, {}, {},
       "Читаю: [Office] src/a.c…"},
      {"helper", {action("helper", "running", "Проверь тесты")}, "", 0s, {}, {}, {}, {}, "Работает помощник Проверь тесты…"},
      {"unknown tool", {action("foo", "running")}, "", 0s, {}, {}, {}, {}, "Работаю: foo…"},
      {"no tool", {Json{{"status", "running"}}}, "", 0s, {}, {}, {}, {}, "Работаю…"},
      {"tool as number", {Json{{"status", "running"}, {"tool", 7}, {"summary", 8}}}, "", 0s, {}, {}, {}, {}, "Работаю: 7: 8…"},
      {"waiting wins over later running",
       {action("run", "waiting", "rm -rf"), action("run", "running", "npm test")}, "", 0s, {}, {}, {}, {},
       "Жду вашего ответа"},
      {"running command", {action("run", "done", "ls"), action("run", "running", "npm test")}, "", 0s, {}, {}, {}, {},
       "Выполняю: npm test…"},
  };
  for (const Case& c : cases) {
    const std::optional<QDateTime> offline = c.offline ? std::optional(now.addMSecs(-c.offline->count())) : std::nullopt;
    EXPECT_EQ(liveWhat(c.actions, c.text, now.addMSecs(-c.lastEvent.count()), offline, c.model, now, c.phase, c.thought),
              c.line)
        << c.name;
  }
}

TEST(AfterActions, PicksByCountAndKind) {
  std::vector<Json> acts = {action("read_file", "done"), action("read_file", "done"),
                            action("run", "done", "git status", {{"exit_code", 0}})};
  EXPECT_EQ(afterActions(acts), "Смотрю, что в ветке…");
  acts.push_back(action("run", "done", "git status", {{"exit_code", 0}}));
  EXPECT_EQ(afterActions(acts), "Сверяюсь с репозиторием…");
  struct Row {
    Json last;
    QString phrase;  // after one action
  };
  const std::vector<Row> rows = {
      {action("run", "done", "NPM Run Test"), "Разбираю результаты проверки…"},
      {action("run", "done", "make all"), "Разбираю вывод сборки…"},
      {action("run", "done", "ls"), "Разбираю вывод…"},
      {action("run", "done", "ls", {{"exit_code", 2}}), "Смотрю, что пошло не так…"},
      {action("run", "done", "ls", {{"exit_code", "2"}}), "Разбираю вывод…"},
      {action("read_file", "failed"), "Смотрю, что пошло не так…"},
      {action("web_fetch", "done"), "Выбираю нужное из найденного…"},
      {action("image_generate", "done"), "Продумываю следующий шаг…"},
      {Json::object(), "Продумываю следующий шаг…"},
  };
  for (const Row& r : rows) EXPECT_EQ(afterActions({r.last}), r.phrase) << r.last.dump();
  // With nothing live, the phrase is the line.
  EXPECT_EQ(liveWhat(acts, "", t0, {}, {}, t0, {}, {}), "Сверяюсь с репозиторием…");
}

TEST(LiveStatusHelpers, SmallTexts) {
  EXPECT_EQ(minutes(59'999ms), "59 с");
  EXPECT_EQ(minutes(60s), "1 мин");
  EXPECT_EQ(minutes(0ms), "0 с");
  EXPECT_EQ(busyHelpers({action("helper", "running"), action("helper", "waiting"), action("helper", "done"),
                         action("run", "running")}),
            2);
  EXPECT_EQ(machineOfKeys(Json{"vault1", "dev:Office/docs:read:", "dev:Home PC/work:all:x"}), "Home PC");
  EXPECT_EQ(machineOfKeys(Json{"dev:/work:all:"}), std::nullopt);
  EXPECT_EQ(machineOfKeys(Json("dev:A/work:all:")), std::nullopt);
  EXPECT_EQ(liveAction({}), nullptr);

  const QString flat(4001, u'a');
  EXPECT_EQ(outputTail(flat), "…" + QString(4000, u'a'));
  const QString lined = QString(10, u'x') + "\n" + QString(3000, u'b') + "\n" + QString(999, u'c');
  EXPECT_EQ(outputTail(lined), "…\n" + QString(999, u'c'));
  EXPECT_EQ(outputTail("short"), "short");
}

TEST(LiveStatusText, TasksAndProgress) {
  EXPECT_EQ(liveStatusText({{"t1", "  ", "waiting"}}, {}),
            std::pair(QStringLiteral("Поручение: ждёт ответа"), QStringLiteral("Поручений в работе: 1")));
  EXPECT_EQ(liveStatusText({{"t0", "Старое", "done"}, {"t1", "Отчёт", "running"}, {"t2", "", "waiting"}},
                           {{"t1", " пишу "}}),
            std::pair(QStringLiteral("Отчёт: пишу"), QStringLiteral("Поручений в работе: 2")));
  EXPECT_EQ(liveStatusText({{"t1", "Отчёт", "running"}}, {}),
            std::pair(QStringLiteral("Отчёт"), QStringLiteral("Поручений в работе: 1")));
  EXPECT_EQ(liveStatusText({{"t1", "Отчёт", "done"}}, {}), std::nullopt);
}

}  // namespace
