#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "api/human_error.h"
#include "fake_steps.h"
#include "state/app_state_test_fixture.h"
#include "steps/command_step.h"
#include "steps/diff_view.h"
#include "steps/file_changes.h"
#include "steps/rollback.h"
#include "steps/step_test_util.h"
#include "steps/steps.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"

namespace {

using namespace std::chrono_literals;
using steps::CommandStep;
using vtest::runTask;

using steptest::hitOf;
using steptest::saveShot;
using steptest::tap;
using steptest::textOf;

// Texts of the widgets of the open dialog.
QStringList dialogTexts() {
  QStringList out;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* label = qobject_cast<KitLabel*>(w); label && label->isVisible()) out << label->text();
  return out;
}

QWidget* dialogButton(const char* name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  return nullptr;
}

class StepViewsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    stepsServer = std::make_unique<vtest::FakeSteps>(*auth);
    host.resize(800, 600);
    host.show();
  }
  void TearDown() override {
    AppTheme::uninstall();
    AppStateTest::TearDown();
    stepsServer.reset();
  }
  StepEnv env(AppState& s) { return StepEnv::of(s, &host, states_); }
  // The notice and whether it was bad.
  static std::pair<QString, bool> said(const AppState& s) { return {s.notice, s.noticeBad}; }

  QWidget host;
  std::unique_ptr<vtest::FakeSteps> stepsServer;
  std::shared_ptr<StepStates> states_ = std::make_shared<StepStates>();
};

TEST_F(StepViewsTest, RollbackCallsTellTheirOutcome) {
  AppState& s = makeState();
  const StepEnv e = env(s);
  using J = vtest::FakeSteps::J;
  const QString failed = QStringLiteral("Не получилось откатить файлы. ");
  struct Case {
    const char* name;
    std::function<void(vtest::FakeSteps&)> server;
    int call;  // 0 rollback, 1 preview, 2 undo
    QString notice;
    bool bad;
    std::optional<RollbackCounts> counts = {};
  };
  const std::vector<Case> cases = {
      {"counts absent", [](auto& f) { f.setCounts("a1", J(), J()); }, 0,
       "Файлы возвращены: восстановлено 0, удалено 0", false},
      {"counts", [](auto&) {}, 0, "Файлы возвращены: восстановлено 2, удалено 1", false},
      {"fractions drop", [](auto& f) { f.setCounts("a1", 3.9, -1.5); }, 2, "Откат отменён: восстановлено 3, удалено -1", false},
      {"counts as strings", [](auto& f) { f.setCounts("a1", "2", "1"); }, 0,
       failed + humanError(std::make_exception_ptr(std::invalid_argument("not a number"))), true},
      {"turn in progress", [](auto& f) { f.refuse("a1", "turn_in_progress"); }, 0,
       failed + "В этом чате идёт ответ: дождитесь его окончания.", true},
      {"read only preview", [](auto& f) { f.refuse("a1", "read_only", 403); }, 1,
       failed + "В этом чате у вас нет права менять файлы.", true},
      {"undo refused", [](auto& f) { f.refuse("a1", "turn_in_progress"); }, 2,
       "Не получилось отменить откат. В этом чате идёт ответ: дождитесь его окончания.", true},
      {"preview", [](auto& f) { f.setCounts("a1", 4, 2); }, 1, "", false, RollbackCounts{2, 4}},
      {"preview ignored by the server", [](auto& f) { f.ignoreDryRun(true); }, 1,
       failed + "Сервер не подтвердил, что это только проверка: файлы могли уже вернуться к состоянию до шага.", true},
  };
  for (const Case& c : cases) {
    stepsServer = std::make_unique<vtest::FakeSteps>(*auth);
    c.server(*stepsServer);
    s.notice.clear();
    s.noticeBad = false;
    const QString id = QStringLiteral("a1");
    if (c.call == 1) {
      EXPECT_EQ(runTask(e.dryRunRollback(id)), c.counts) << c.name;
    } else {
      const bool ok = runTask(c.call == 0 ? e.rollback(id) : e.undoRollback(id));
      EXPECT_EQ(ok, !c.bad) << c.name;
    }
    EXPECT_EQ(said(s), std::pair(c.notice, c.bad)) << c.name;
  }
  // An output answer that is not an object fails at the caller.
  stepsServer->setRawOutput("a2", "[1, 2]");
  EXPECT_THROW(runTask(e.loadOutput(QStringLiteral("a2"))), std::exception);
}

Json commandStep(const char* status, Json extra = Json::object()) {
  Json step = {{"id", "a1"}, {"tool", "run"}, {"status", status}, {"summary", "[Office] # папка: work\nnpm run build"}};
  for (auto& [k, v] : extra.items()) step[k] = v;
  return step;
}

TEST_F(StepViewsTest, CommandOutputLoadsOnceAndHidesAllButTheLast40Lines) {
  AppState& s = makeState();
  struct Row {
    int lines;
    QString link;  // empty: none
  };
  const std::vector<Row> rows = {
      {40, ""},
      {41, "Показать весь вывод · ещё 1 строка выше"},
      {42, "Показать весь вывод · ещё 2 строки выше"},
      {45, "Показать весь вывод · ещё 5 строк выше"},
      {51, "Показать весь вывод · ещё 11 строк выше"},
      {61, "Показать весь вывод · ещё 21 строка выше"},
  };
  for (const Row& r : rows) {
    states_->clear();
    std::string output;
    for (int i = 1; i <= r.lines; ++i) output += "\x1b[31mline " + std::to_string(i) + "\x1b[0m\n";
    output += "\n\n";
    stepsServer = std::make_unique<vtest::FakeSteps>(*auth);
    stepsServer->setOutput("a1", {{"output", output}});
    const StepEnv e = env(s);
    auto step = std::make_shared<CommandStep>(
        commandStep("failed", {{"exit_code", 2}, {"output_len", output.size()}, {"checkpoint_id", "cp"},
                               {"started_at", "2026-01-02T10:00:00Z"}, {"finished_at", "2026-01-02T10:00:03.5Z"}}),
        e);
    EXPECT_FALSE(step->open());
    EXPECT_EQ(stepsServer->calls("a1").outputs, 0) << "a closed step loads nothing";
    ASSERT_TRUE(tap(*step, "step-a1"));
    ASSERT_TRUE(apptest::AppStateTest::eventually([&] { return step->state()->output.has_value(); }));
    const QString shown = textOf(*step);
    EXPECT_TRUE(shown.contains("$ npm run build")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("код 2 · 3 с")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("  код 2"));
    EXPECT_EQ(shown.contains("line 1\n"), r.lines <= 40) << r.lines;
    EXPECT_TRUE(shown.contains(QStringLiteral("line %1").arg(r.lines)));
    EXPECT_FALSE(shown.contains("\x1b"));
    if (r.link.isEmpty()) {
      EXPECT_FALSE(shown.contains("Показать весь вывод")) << r.lines;
    } else {
      EXPECT_TRUE(shown.contains(r.link)) << shown.toStdString();
      if (r.lines == 61) saveShot(*step, QStringLiteral("command-step-61"));
      ASSERT_TRUE(tap(*step, "terminal-all-a1"));
      EXPECT_TRUE(textOf(*step).contains("line 1\n"));
      EXPECT_FALSE(textOf(*step).contains("Показать весь вывод"));
    }
    // A rebuilt view keeps its open block and its output.
    auto again = std::make_shared<CommandStep>(commandStep("failed", {{"exit_code", 2}, {"output_len", output.size()}}), e);
    EXPECT_TRUE(again->open());
    EXPECT_TRUE(textOf(*again).contains(QStringLiteral("line %1").arg(r.lines)));
    EXPECT_EQ(stepsServer->calls("a1").outputs, 1);
  }
}

TEST_F(StepViewsTest, CommandStatusLines) {
  AppState& s = makeState();
  struct Row {
    const char* name;
    Json step;
    QString status;
    bool headerCode;
  };
  const std::vector<Row> rows = {
      {"failed with code 0", commandStep("failed", {{"exit_code", 0}, {"output", "x"}}), "код 0", false},
      {"declined", commandStep("declined", {{"output", "x"}}), "не выполнено", false},
      {"done", commandStep("done", {{"output", "x"}}), "готово", false},
      {"exit code as text", commandStep("done", {{"exit_code", "1"}, {"output", "x"}}), "готово", false},
      {"bad start", commandStep("done", {{"exit_code", 3}, {"started_at", "вчера"}, {"output", "x"}}), "код 3", true},
      {"output_len -1", commandStep("done", {{"output_len", -1}}), "готово", false},
  };
  for (const Row& r : rows) {
    states_->clear();
    auto step = std::make_shared<CommandStep>(r.step, env(s));
    ASSERT_TRUE(tap(*step, "step-a1")) << r.name;
    const QString shown = textOf(*step);
    const QStringList lines = shown.split(u'\n');
    EXPECT_TRUE(lines.contains(r.status)) << r.name << ": " << shown.toStdString();
    EXPECT_EQ(shown.contains("  код "), r.headerCode) << r.name;
    EXPECT_FALSE(shown.contains(" · ")) << r.name << ": no duration";
  }
  EXPECT_EQ(stepsServer->calls("a1").outputs, 0) << "an output_len of -1 loads nothing";
  // 1e300 is a length like any: a load is tried; its failure closes the block quietly.
  states_->clear();
  auto huge = std::make_shared<CommandStep>(commandStep("done", {{"output_len", 1e300}}), env(s));
  ASSERT_TRUE(tap(*huge, "step-a1"));
  EXPECT_TRUE(textOf(*huge).contains("Загрузка…"));
  ASSERT_TRUE(eventually([&] { return !huge->open(); }));
  EXPECT_EQ(stepsServer->calls("a1").outputs, 1);
  // A running step ticks every second with its growing duration.
  states_->clear();
  QDateTime now = QDateTime::fromString("2026-01-02T10:00:05Z", Qt::ISODate);
  auto running = std::make_shared<CommandStep>(
      commandStep("running", {{"started_at", "2026-01-02T10:00:00Z"}, {"output", "50%\r100%\n"}}), env(s),
      [&now] { return now; });
  EXPECT_TRUE(running->open()) << "a running step with output opens by itself";
  EXPECT_TRUE(textOf(*running).contains("выполняется… 5 с"));
  EXPECT_TRUE(textOf(*running).contains("100%"));
  EXPECT_FALSE(textOf(*running).contains("50%"));
  ASSERT_TRUE(running->state()->timer);
  now = now.addSecs(1);
  QMetaObject::invokeMethod(running->state()->timer.get(), "timeout");
  EXPECT_TRUE(textOf(*running).contains("выполняется… 6 с"));
  EXPECT_FALSE(textOf(*running).contains("Откатить"));
}

Json fileStep(const char* id, const char* tool, Json diff, Json extra = Json::object()) {
  Json step = {{"id", id}, {"tool", tool}, {"status", "done"}, {"summary", "правит src/a.c"}, {"diff", diff}};
  for (auto& [k, v] : extra.items()) step[k] = v;
  return step;
}

TEST_F(StepViewsTest, DiffBodiesLoadOnceAndNeverForBigDiffs) {
  AppState& s = makeState();
  const StepEnv e = env(s);
  std::string text = "@@ -0,0 +1,120 @@\n";
  for (int i = 1; i <= 120; ++i) text += "+line " + std::to_string(i) + "\n";
  stepsServer->setOutput("w1", {{"diff", {{"text", text}}}});
  stepsServer->setOutput("e1", {{"diff", {{"text", text}}}});
  stepsServer->setOutput("n1", {{"output", "x"}});
  stepsServer->setOutput("s1", {{"diff", "not an object"}});
  const Json newFile = {{"path", "src/report.js"}, {"add", 120}, {"del", 0}, {"lines", 120}, {"new", true}};
  auto write = std::make_shared<steps::FileDiffBody>(fileStep("w1", "write_file", newFile), e);
  auto edit = std::make_shared<steps::FileDiffBody>(fileStep("e1", "edit_file", {{"path", "src/report.js"}}), e);
  auto none = std::make_shared<steps::FileDiffBody>(fileStep("n1", "edit_file", {{"path", "a"}}), e);
  auto notMap = std::make_shared<steps::FileDiffBody>(fileStep("s1", "edit_file", {{"path", "a"}}), e);
  auto big = std::make_shared<steps::FileDiffBody>(
      fileStep("b1", "edit_file", {{"path", "a"}, {"big", true}, {"add", "9"}, {"del", 4}}), e);
  EXPECT_EQ(textOf(*write), "Загрузка…");
  ASSERT_TRUE(eventually([&] { return write->state()->text && edit->state()->text && none->state()->text && notMap->state()->text; }));
  const QString w = textOf(*write);
  EXPECT_TRUE(w.startsWith("новый файл, 120 строк\n")) << w.toStdString();
  EXPECT_TRUE(w.contains("  30 +line 30"));
  EXPECT_FALSE(w.contains("line 31"));
  EXPECT_TRUE(w.endsWith("показаны первые 30 из 120 строк"));
  EXPECT_TRUE(textOf(*edit).contains(" 120 +line 120")) << "an edit shows its whole diff";
  EXPECT_EQ(textOf(*none), "Пусто");
  EXPECT_EQ(textOf(*notMap), "Пусто");
  EXPECT_EQ(textOf(*big), "слишком большой, +0 −4");
  EXPECT_EQ(stepsServer->calls("b1").outputs, 0);
  // Bodies made again keep what was loaded.
  auto again = std::make_shared<steps::FileDiffBody>(fileStep("w1", "write_file", newFile), e);
  EXPECT_TRUE(textOf(*again).startsWith("новый файл"));
  EXPECT_EQ(stepsServer->calls("w1").outputs, 1);
  stepsServer->failOutput("f1", 500);
  auto failing = std::make_shared<steps::FileDiffBody>(fileStep("f1", "edit_file", {{"path", "a"}}), e);
  ASSERT_TRUE(eventually([&] { return failing->state()->failed; }));
  EXPECT_EQ(textOf(*failing), "Не удалось загрузить правку");
  saveShot(*write, QStringLiteral("diff-new-file"));
}

TEST_F(StepViewsTest, ChangesCardTitleFilesAndTheirRollback) {
  struct Title {
    int files;
    QString title;
  };
  for (const Title& t : std::vector<Title>{{2, "Изменено 2 файла · +4 −2"}, {11, "Изменено 11 файлов · +22 −11"},
                                           {21, "Изменено 21 файл · +42 −21"}, {22, "Изменено 22 файла · +44 −22"}}) {
    std::vector<Json> list;
    for (int i = 0; i < t.files; ++i)
      list.push_back(fileStep(std::to_string(i).c_str(), "edit_file", {{"path", "f" + std::to_string(i)}, {"add", 2}, {"del", 1}}));
    EXPECT_EQ(steps::fileChangesTitle(steps::fileChangesOf(list)), t.title);
  }
  const std::vector<Json> turn = {
      fileStep("e1", "edit_file", {{"path", "src/app.js"}, {"add", 6}, {"del", 3}, {"text", "@@ -1 +1 @@\n-a\n+b"}}),
      fileStep("w1", "write_file", {{"path", "/report.js"}, {"add", 120}, {"del", "x"}, {"text", "@@ -0,0 +1 @@\n+x"}},
               {{"checkpoint_id", "cp-w"}}),
      fileStep("e2", "edit_file", {{"path", "src/app.js"}, {"add", 4}, {"del", 4}, {"text", "@@ -2 +2 @@\n-c\n+d"}},
               {{"checkpoint_id", "cp-2"}}),
      fileStep("x1", "edit_file", {{"path", "src/x.js"}, {"add", 1}}, {{"status", "failed"}}),
      fileStep("r1", "edit_file", {{"path", 7}}),
      {{"id", "c1"}, {"tool", "run"}, {"status", "done"}},
  };
  const auto changes = steps::fileChangesOf(turn);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].dir(), "src/");
  EXPECT_EQ(changes[0].name(), "app.js");
  EXPECT_EQ(changes[1].dir(), "");
  EXPECT_EQ(changes[1].name(), "report.js");
  AppState& s = makeState();
  const StepEnv e = env(s);
  EXPECT_EQ(steps::fileChangesFor(e, {turn[3]}, "t1"), nullptr) << "unfinished steps make no card";
  auto card = steps::fileChangesFor(e, turn, "t1");
  ASSERT_TRUE(card);
  EXPECT_EQ(textOf(*card), "Изменено 2 файла · +130 −7");
  ASSERT_TRUE(tap(*card, "file-changes-title"));
  ASSERT_TRUE(tap(*card, "file-src/app.js"));
  const QString open = textOf(*card);
  EXPECT_TRUE(open.contains("−a\n") && open.contains("−c\n")) << "both diffs, in order: " << open.toStdString();
  EXPECT_LT(open.indexOf("−a"), open.indexOf("−c"));
  EXPECT_TRUE(open.contains("Копировать путь"));
  // The file's first step has no checkpoint: its rollback is the second's.
  EXPECT_TRUE(hitOf(*card, "rollback-ask-e2"));
  EXPECT_FALSE(hitOf(*card, "rollback-ask-e1"));
  saveShot(*card, QStringLiteral("file-changes-card"));
  // Registry: which records get a view.
  EXPECT_FALSE(steps::stepRow(e, {{"id", "r"}, {"tool", "read_file"}}));
  EXPECT_FALSE(steps::stepRow(e, {{"id", "r"}}));
  EXPECT_FALSE(steps::stepRow(e, {{"id", "r"}, {"tool", "write_file"}, {"status", "running"}, {"diff", {{"path", "a"}}}}));
  EXPECT_FALSE(steps::stepRow(e, {{"id", "r"}, {"tool", "write_file"}, {"status", "done"}}));
  EXPECT_FALSE(steps::stepRow(e, {{"id", "r"}, {"tool", "edit_file"}, {"status", "done"}, {"diff", "src/a.c"}}));
  EXPECT_TRUE(steps::stepRow(e, {{"id", "r"}, {"tool", "device_run"}, {"status", "waiting"}}));
  EXPECT_TRUE(steps::stepRow(e, turn[0]));
}

TEST_F(StepViewsTest, RollbackLinkAsksRollsBackAndUndoes) {
  AppState& s = makeState();
  const StepEnv e = env(s);
  stepsServer->setCounts("w1", 3, 1);
  const Json step = fileStep("w1", "device_write", {{"path", "a"}}, {{"checkpoint_id", "cp"}});
  auto link = std::make_shared<steps::RollbackLink>(step, e);
  EXPECT_EQ(textOf(*link), "Откатить файлы");
  // Cancel: no rollback.
  bool done = false;
  [](std::shared_ptr<steps::RollbackLink> l, bool* done) -> QCoro::Task<> {
    co_await l->ask();
    *done = true;
  }(link, &done);
  ASSERT_TRUE(eventually([] { return dialogButton("confirm-cancel") != nullptr; }));
  const QString message = dialogTexts().join(u'\n');
  EXPECT_TRUE(message.contains("Будет восстановлено 3, удалено 1 файлов; файлы из .gitignore не затрагиваются."))
      << message.toStdString();
  EXPECT_TRUE(message.contains("Это папка на вашем компьютере")) << "a device step warns of the whole folder";
  QTest::mouseClick(dialogButton("confirm-cancel"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(stepsServer->calls("w1").previews, 1);
  EXPECT_EQ(stepsServer->calls("w1").rollbacks, 0);
  // Confirm: rolled back, then both links.
  done = false;
  [](std::shared_ptr<steps::RollbackLink> l, bool* done) -> QCoro::Task<> {
    co_await l->ask();
    *done = true;
  }(link, &done);
  ASSERT_TRUE(eventually([] { return dialogButton("confirm-ok") != nullptr; }));
  QTest::mouseClick(dialogButton("confirm-ok"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(stepsServer->calls("w1").rollbacks, 1);
  EXPECT_EQ(s.notice, "Файлы возвращены: восстановлено 3, удалено 1");
  EXPECT_EQ(textOf(*link), "Откатить файлы ещё раз\nОтменить откат");
  saveShot(*link, QStringLiteral("rollback-after"));
  runTask(link->undo());
  EXPECT_EQ(stepsServer->calls("w1").undos, 1);
  EXPECT_EQ(textOf(*link), "Откатить файлы");
  // A server that ignores the preview: a bad notice, no dialog, no second rollback.
  stepsServer->ignoreDryRun(true);
  runTask(link->ask());
  EXPECT_EQ(dialogButton("confirm-ok"), nullptr);
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(stepsServer->calls("w1").rollbacks, 2) << "only the ignored preview itself";
  EXPECT_EQ(textOf(*link), "Откатить файлы");
  // What the record says.
  struct Row {
    Json extra;
    QString shown;
  };
  for (const Row& r : std::vector<Row>{
           {{{"checkpoint_restored_at", "2026-01-02T10:00:00Z"}, {"checkpoint_undo", true}},
            "Откатить файлы ещё раз\nОтменить откат"},
           {{{"checkpoint_restored_at", "2026-01-02T10:00:00Z"}}, "Откатить файлы ещё раз"},
           {{{"can_rollback", false}}, ""},
           {{{"checkpoint_id", ""}}, ""},
       }) {
    Json record = step;
    record["id"] = "r" + r.extra.dump();
    for (auto& [k, v] : r.extra.items()) record[k] = v;
    EXPECT_EQ(textOf(*std::make_shared<steps::RollbackLink>(record, e)), r.shown) << r.extra.dump();
  }
}

TEST_F(StepViewsTest, DiffViewNumbersAndScrollsSideways) {
  QString text = "@@ -10,3 +12,4 @@ fn main\n ctx\n+" + QString(300, u'x') + "\n-gone";
  auto view = std::make_shared<steps::DiffView>(parseDiff(text));
  EXPECT_EQ(textOf(*view), "fn main\n  10  ctx\n  13 +" + QString(300, u'x') + "\n  11 −gone");
  auto hit = hitOf(*view, "diff-view", 300);
  ASSERT_TRUE(hit && hit->scrollX);
  EXPECT_FALSE(hit->scrollX(-10)) << "already at the left edge";
  EXPECT_TRUE(hit->scrollX(50));
  EXPECT_EQ(view->scrolled().x(), 50);
  EXPECT_GT(view->contentWidth(), 300);
  EXPECT_FALSE(steps::DiffView(parseDiff("+a\n-b")).numbered());
}

}  // namespace
