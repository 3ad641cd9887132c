#include "state/activity.h"

#include <gtest/gtest.h>

#include <limits>

#include "state/live_phase.h"

namespace {

ActivityStep step(qint64 n, const char* kind, qint64 after, const char* text,
                  std::optional<double> secs = 1.0, std::optional<qint64> textLen = std::nullopt) {
  return ActivityStep(n, QString::fromUtf8(kind), after, QString::fromUtf8(text), secs, textLen);
}

Json act(qint64 seq, const char* tool = "run", const char* status = "done", const char* summary = "") {
  return Json{{"seq", seq}, {"tool", tool}, {"status", status}, {"summary", summary}};
}

QString numbers(const std::vector<ActivityStep>& steps) {
  QStringList out;
  for (const auto& s : steps) out << QString::number(s.n);
  return out.join(',');
}

QString seqs(const std::vector<Json>& actions) {
  QStringList out;
  for (const auto& a : actions) out << QString::number(jsonWhole(a, "seq").value_or(-1));
  return out.join(',');
}

// "P1 T2,3 G10,11 C12 N4": plans, thoughts and notes by step number,
// groups and cards by action seq.
QString shape(const std::vector<TimelineItem>& items) {
  QStringList out;
  for (const TimelineItem& item : items) {
    if (auto* p = std::get_if<PlanItem>(&item)) out << "P" + QString::number(p->step.n);
    if (auto* n = std::get_if<NoteItem>(&item)) out << "N" + QString::number(n->step.n);
    if (auto* t = std::get_if<ThoughtItem>(&item)) out << "T" + numbers(t->steps);
    if (auto* g = std::get_if<GroupItem>(&item)) out << "G" + seqs(g->actions);
    if (auto* c = std::get_if<CardItem>(&item)) out << "C" + seqs({c->action});
  }
  return out.join(' ');
}

QString u(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(ActivityStepJson, RefusesStepsWithoutANumber) {
  EXPECT_FALSE(ActivityStep::fromJson(Json{{"kind", "text"}}));
  EXPECT_FALSE(ActivityStep::fromJson(Json{{"n", "3"}}));
  EXPECT_FALSE(ActivityStep::fromJson(Json{{"n", 1e300}}));
  EXPECT_FALSE(ActivityStep::fromJson(Json("step")));
  const auto s = ActivityStep::fromJson(Json{{"n", 2.9}, {"kind", 7}, {"after_seq", "x"}, {"after", 4}, {"text", 1}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->n, 2);
  EXPECT_EQ(s->kind, "text");
  EXPECT_EQ(s->after, 4);
  EXPECT_EQ(s->text, "");
}

TEST(ActivityViewModes, ParseAndWords) {
  EXPECT_EQ(ActivityView::parse("thinking"), ActivityView::thinking);
  EXPECT_EQ(ActivityView::parse("verbose").label(), u("Подробный"));
  for (const char* name : {"", "Verbose", "normal ", "other"})
    EXPECT_EQ(ActivityView::parse(name), ActivityView::normal) << name;
  for (ActivityView::Mode m : ActivityView::all) EXPECT_EQ(ActivityView::parse(ActivityView(m).name()), m);
  EXPECT_EQ(ActivityView(ActivityView::thinking).description(), u("Мысли модели целиком, без сокращений"));
}

TEST(WorkLogTimeline, InterleavesStepsAndActions) {
  struct Case {
    const char* name;
    std::vector<ActivityStep> steps;
    Json actions;
    const char* shape;
  };
  const Case cases[] = {
      {"steps before, at and after an action's seq",
       {step(1, "think", 0, "a"), step(2, "text", 10, "b"), step(3, "think", 11, "c")},
       Json::array({act(11), act(10)}),
       "T1 G10 N2 G11 T3"},
      {"a waiting action splits a group",
       {},
       Json::array({act(1, "run", "running"), act(2, "run", "waiting"), act(3, "run", "running")}),
       "G1 C2 G3"},
      {"thought, note, thought", {step(1, "think", 0, "a"), step(2, "text", 0, "b"), step(3, "think", 0, "c")},
       Json::array(), "T1 N2 T3"},
      {"two thoughts merge; order by after then n",
       {step(5, "think", 0, "b"), step(4, "reasoning", 0, "a")},
       Json::array(),
       "T4,5"},
      {"last non-blank plan first; blank steps nowhere",
       {step(1, "plan", 0, "p1"), step(2, "plan", 0, "p2"), step(3, "plan", 0, "  "), step(4, "text", 0, " \n\t")},
       Json::array({act(1)}),
       "P2 G1"},
      {"hostile actions: non-list",
       {step(1, "think", 0, "a")}, Json{{"seq", 1}}, "T1"},
      {"hostile actions: non-maps skipped, bad seq counts as 0",
       {step(1, "think", 0, "a")},
       Json::array({1, "x", Json{{"seq", "9"}}, Json{{"seq", 1e300}}, act(3)}),
       "G-1,-1 T1 G3"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(buildTimeline(c.steps, c.actions)), c.shape) << c.name;

  const auto items = buildTimeline({step(1, "think", 0, "a")},
                                   Json::array({act(1), act(2, "run", "waiting"), act(3)}));
  EXPECT_EQ(seqs(actionsOf(items)), "1,2,3");
}

TEST(WorkLogTimeline, ThoughtItemValues) {
  const ThoughtItem t{{step(1, "think", 0, "  one \n"), step(2, "think", 0, " "), step(3, "think", 0, "two", std::nullopt, 3)}};
  EXPECT_EQ(t.text(), "one\n\ntwo");
  EXPECT_TRUE(t.going());
  EXPECT_FALSE(t.partial());
  const ThoughtItem done{{step(1, "think", 0, "аб😀", 2.0, 4)}};
  EXPECT_FALSE(done.going());
  EXPECT_TRUE(done.partial());
}

TEST(WorkLogGroupSummary, Lines) {
  std::vector<Json> five;
  for (const char* tool : {"run", "read_file", "web_fetch", "helper", "helper", "queue"})
    five.push_back(Json{{"tool", tool}});
  std::vector<Json> commands(20, Json{{"tool", "run"}});
  commands.push_back(Json{{"tool", "device_run"}});
  std::vector<Json> changes(11, Json{{"tool", "edit_file"}});
  changes.push_back(Json{{"tool", "write_file"}});
  struct Case {
    std::vector<Json> actions;
    const char* line;
  };
  const Case cases[] = {
      {{}, ""},
      {{Json{{"tool", "run"}, {"summary", "npm test"}}}, "Выполнил команду npm test"},
      {{Json{{"tool", "read_file"}, {"summary", "src/app/main.dart"}}}, "Прочитал main.dart"},
      {{Json{{"tool", "write_file"}, {"summary", "пишет lib/a.txt"}}}, "Изменил a.txt"},
      {{Json{{"tool", "search_memory"}, {"summary", "отпуск"}}}, "Заглянул в прошлые разговоры отпуск"},
      {{Json{{"tool", "ci_submit"}}}, "Отдал на проверку CI"},
      {{Json{{"tool", 5}}}, "Использовал инструмент"},
      {{Json{{"tool", "run"}}, Json{{"tool", "run"}}, Json{{"tool", "run"}}, Json{{"tool", "web_fetch"}}},
       "Выполнил 3 команды и открыл страницу"},
      {{Json{{"tool", "run"}}, Json{{"tool", "search_files"}}, Json{{"tool", "read_file"}}, Json{{"tool", "send_file"}}},
       "Выполнил команду, выполнил поиск, прочитал файл и ещё 1 шаг"},
      {{Json{{"tool", "list_files"}}, Json{{"tool", "list_files"}}, Json{{"tool", "calendar_list"}},
        Json{{"tool", "remind"}}},
       "Посмотрел 2 папки, поработал с календарём и поставил напоминание"},
      {five, "Выполнил команду, прочитал файл, открыл страницу и ещё 3 шага"},
      {commands, "Выполнил 21 команду"},
      {changes, "Изменил 12 файлов"},
      {std::vector<Json>(11, Json{{"tool", "edit_file"}}), "Изменил 11 файлов"},
      {{Json{{"tool", "read_file"}}, Json{{"tool", "send_file"}}}, "Прочитал файл и прислал файл"},
      {{Json{{"tool", "read_file"}}, Json{{"tool", "mystery"}, {"status", "running"}}}, "Работаю…"},
      {{Json{{"tool", "weather"}, {"status", "running"}, {"summary", "Москва"}}}, "Работаю: Москва"},
      {{Json{{"tool", "run"}, {"status", "running"}, {"summary", "ls"}},
        Json{{"tool", "device_read"}, {"status", "running"}, {"summary", "[Office] компьютер: читает a/b.txt"},
             {"secrets_used", {"dev:Office/work:all:"}}}},
       "Читаю на Office: b.txt"},
      {{Json{{"tool", "device_fetch"}, {"status", "running"}}}, "Копирую с компьютера…"},
  };
  for (const Case& c : cases) EXPECT_EQ(groupSummary(c.actions), u(c.line)) << c.line;
}

TEST(WorkLogActionDetail, ReducesTheSummary) {
  const std::string sixty(60, 'x');
  const std::string sixtyOne(61, 'x');
  struct Case {
    Json action;
    QString detail;
  };
  const Case cases[] = {
      {Json{{"tool", "run"}, {"summary", "# папка: work\n\n  npm test  \nmore"}}, "npm test"},
      {Json{{"tool", "run"}, {"summary", "[Office] команда ls -la"}}, "ls -la"},
      {Json{{"tool", "run"}, {"summary", "[Office] команда"}}, ""},
      {Json{{"tool", "read_file"}, {"summary", "[Office] читает: src/a.c"}}, "a.c"},
      {Json{{"tool", "device_read"}, {"summary", "Office: читает /home/me/notes.md tail"}}, "notes.md"},
      {Json{{"tool", "read_file"}, {"summary", "///"}}, "///"},
      {Json{{"tool", "write_file"}, {"summary", "docs/план.md\u00a0(2 КБ)"}}, u("план.md")},
      {Json{{"tool", "web_fetch"}, {"summary", "открыть https://a.example/x"}}, "https://a.example/x"},
      {Json{{"tool", "mystery"}, {"summary", "смотрит файлы в корне"}}, u("в корне")},
      {Json{{"summary", {{"a", 1}}}}, u("{\"a\":1}")},
      {Json{{"tool", "run"}, {"summary", sixty}}, QString::fromStdString(sixty)},
      {Json{{"tool", "run"}, {"summary", sixtyOne}}, QString::fromStdString(std::string(59, 'x')) + u("…")},
      {Json("not a map"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(actionDetail(c.action), c.detail) << c.action.dump();
  // A cut never leaves half a surrogate pair.
  const QString emoji = QString(58, QChar('x')) + u("😀😀");
  EXPECT_EQ(actionDetail(Json{{"summary", emoji.toStdString()}}), QString(58, QChar('x')) + u("…"));
}

TEST(WorkLogActionFailed, StatusesAndExitCodes) {
  EXPECT_TRUE(failed(Json{{"status", "failed"}}));
  EXPECT_TRUE(failed(Json{{"status", "declined"}}));
  EXPECT_TRUE(failed(Json{{"exit_code", 2}}));
  EXPECT_TRUE(failed(Json{{"exit_code", -0.5}}));
  EXPECT_FALSE(failed(Json{{"exit_code", 0.0}}));
  EXPECT_FALSE(failed(Json{{"exit_code", "1"}}));
  EXPECT_FALSE(failed(Json{{"status", "done"}}));
  EXPECT_FALSE(failed(Json::array()));
}

TEST(WorkLogActivityHeaderLine, Cases) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    qint64 actions;
    std::vector<ActivityStep> steps;
    std::optional<milliseconds> duration;
    std::optional<QString> header;
  };
  const Case cases[] = {
      {"nothing", 0, {}, milliseconds(5000), std::nullopt},
      {"only a plan and a blank step", 0, {step(1, "plan", 0, "p"), step(2, "think", 0, " ")}, std::nullopt,
       std::nullopt},
      {"short thoughts", 0, {step(1, "think", 0, "a", 0.4), step(2, "think", 0, "b", 0.4)}, std::nullopt,
       u("Думал")},
      {"thoughts add up", 0, {step(1, "think", 0, "a", 30), step(2, "think", 0, "b", 45)}, std::nullopt,
       u("Думал 1 мин 15 с")},
      {"blank preview of a long thought counts", 0, {step(1, "think", 0, " ", 2.6, 40)}, std::nullopt,
       u("Думал 3 с")},
      {"thought still going", 0, {step(1, "think", 0, "a", std::nullopt)}, std::nullopt, u("Думал")},
      {"huge seconds", 0, {step(1, "think", 0, "a", 1e300), step(2, "think", 0, "b", 1e300)}, std::nullopt,
       u("Думал 2500000000000000 ч 00 мин")},
      {"a note makes it work", 0, {step(1, "text", 0, "n")}, milliseconds(125000), u("Работал 2 мин 5 с")},
      {"short duration", 1, {}, milliseconds(500), u("Работал · 1 шаг")},
      {"count and time", 14, {}, milliseconds(125000), u("Работал 2 мин 5 с · 14 шагов")},
      {"no duration", 22, {}, std::nullopt, u("Работал · 22 шага")},
  };
  for (const Case& c : cases) EXPECT_EQ(activityHeader(c.actions, c.steps, c.duration), c.header) << c.name;
}

TEST(WorkLogThoughts, MarkdownHeadingAndLiveThought) {
  const QString text = u("  **Checking `files`**\nbody\n\n\n\n## Next step:  \nmore\n  ");
  EXPECT_EQ(thoughtMarkdown(text), u("**Checking files**\n\nbody\n\n**Next step**\n\nmore"));
  EXPECT_EQ(thoughtHeading(text), u("Next step"));
  EXPECT_EQ(thoughtHeading(u("plain **bold** inline\n#nospace")), std::nullopt);
  EXPECT_EQ(thoughtHeading(u("# x")), std::nullopt);  // under two characters

  struct Case {
    const char* name;
    std::vector<ActivityStep> steps;
    qint64 actions;
    std::optional<QString> thought;
  };
  const Case cases[] = {
      {"heading gets an ellipsis", {step(1, "think", 2, "**Reading the tests**\n...")}, 2, u("Reading the tests…")},
      {"closed heading stays", {step(1, "think", 2, "### Done?")}, 1, u("Done?")},
      {"an action came after", {step(1, "think", 1, "**Reading the tests**")}, 2, std::nullopt},
      {"no heading", {step(1, "think", 2, "just text")}, 2, std::nullopt},
      {"last flow step is a note", {step(1, "think", 2, "**A b**"), step(2, "text", 2, "note")}, 2, std::nullopt},
      {"plans and blanks are not flow", {step(1, "think", 0, "**A b**"), step(2, "plan", 5, "**P q**"),
                                         step(3, "think", 5, "  ")}, 0, u("A b…")},
  };
  for (const Case& c : cases) EXPECT_EQ(liveThought(c.steps, c.actions), c.thought) << c.name;
}

TEST(TookShort, Durations) {
  using std::chrono::milliseconds;
  struct Case {
    qint64 ms;
    const char* text;
  };
  for (const Case& c : {Case{59900, "59 с"}, Case{60000, "1 мин"}, Case{61000, "1 мин 1 с"},
                        Case{3599000, "59 мин 59 с"}, Case{3600000, "1 ч 00 мин"}, Case{3725000, "1 ч 02 мин"},
                        Case{-5000, "0 с"}, Case{std::numeric_limits<qint64>::max(), "2562047788015 ч 12 мин"}})
    EXPECT_EQ(tookShort(milliseconds(c.ms)), u(c.text)) << c.ms;
  EXPECT_EQ(tookShortSeconds(std::nan("")), u("0 с"));
  EXPECT_EQ(tookShortSeconds(-1e300), u("0 с"));
  EXPECT_EQ(tookShortSeconds(75.9), u("1 мин 15 с"));
}

TEST(LivePhaseJson, ReadsAndRefuses) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'000'000);
  const LivePhase p = LivePhase::fromJson(
      Json{{"phase", "start"}, {"info", {{"provider", "claude"}}}, {"for_s", 29.9}, {"quiet_s", nullptr}}, at);
  EXPECT_EQ(p.phase(), u("start"));
  EXPECT_EQ(p.info(), (Json{{"provider", "claude"}}));
  EXPECT_EQ(p.forSeconds(), 29.9);
  EXPECT_FALSE(p.quietSeconds());
  EXPECT_FALSE(p.stopSeconds());
  EXPECT_EQ(p.inPhase(at.addMSecs(100)), std::chrono::milliseconds(30000));
  EXPECT_FALSE(p.quiet(at));

  const LivePhase bare = LivePhase::fromJson(Json{{"phase", nullptr}, {"info", nullptr}}, at);
  EXPECT_FALSE(bare.phase());
  EXPECT_TRUE(bare.info().is_object() && bare.info().empty());

  for (const Json& bad : {Json{{"phase", 1}}, Json{{"info", "x"}}, Json{{"for_s", "1"}}, Json{{"quiet_s", true}},
                          Json{{"stop_s", Json::array()}}}) {
    EXPECT_THROW(LivePhase::fromJson(bad, at), std::invalid_argument) << bad.dump();
    EXPECT_FALSE(LivePhase::tryFromJson(bad, at)) << bad.dump();
  }
  // Huge figures and clocks far apart neither overflow nor wrap.
  const LivePhase huge = LivePhase::fromJson(Json{{"for_s", 1e300}, {"stop_s", -1e300}}, at);
  const QDateTime far = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() / 4);
  EXPECT_GT(huge.inPhase(far)->count(), 0);
  EXPECT_LT(huge.sinceStop(at)->count(), 0);
}

TEST(ToolWords, LineAndDeviceVerb) {
  struct Line {
    const char* tool;
    const char* summary;
    const char* line;
  };
  for (const Line& c : {Line{"read_file", "# папка: work\nчитает src/a.c", "src/a.c"},
                        Line{"read_file", "[Office] читает: src/a.c", "[Office] src/a.c"},
                        Line{"read_file", "Читает src/a.c", "src/a.c"},
                        Line{"read_file", "читает: src/a.c", "читает: src/a.c"},
                        Line{"run", "[Office] Команда", "[Office]"},
                        Line{"device_run", "[PC] компьютер: команда make", "[PC] make"},
                        Line{"google_read", "  \n# папка: x\n  читает doc  ", "читает doc"},
                        Line{"run", "# папка: only", "# папка: only"},
                        Line{"weather", "погода в Москве", "погода в Москве"}})
    EXPECT_EQ(toolLine(u(c.tool), u(c.summary)), u(c.line)) << c.summary;

  struct Verb {
    const char* verb;
    Json action;
    const char* text;
  };
  for (const Verb& c : {Verb{"Читаю на @", Json{{"secrets_used", {"key", "dev:Office/work:all:"}}}, "Читаю на Office"},
                        Verb{"Копирую с @", Json::object(), "Копирую с компьютера"},
                        Verb{"Пишу на @", Json{{"secrets_used", "dev:X/y:all:"}}, "Пишу на компьютере"},
                        Verb{"Ищу на @", Json{{"secrets_used", {" dev:A/b:rw:t"}}}, "Ищу на компьютере"},
                        Verb{"Ищу на @ и @", Json{{"secrets_used", {"dev: My PC /docs:read_only:"}}},
                             "Ищу на My PC и @"},
                        Verb{"Выполняю", Json{{"secrets_used", {"dev:A/b:all:"}}}, "Выполняю"}})
    EXPECT_EQ(deviceVerb(u(c.verb), c.action), u(c.text)) << c.verb;
  EXPECT_EQ(deviceFolder(Json{{"secrets_used", {3, "dev:Office/work:all:"}}}), u("Office/work"));
}
