#include "held_route.h"
#include "tasks/summary_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMainWindow>
#include <QTimeZone>

#include "api/api_test_fixture.h"
#include "fake_tasks.h"
#include "platform/async.h"
#include "platform/secrets.h"
#include "run_task.h"
#include "state/app_state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using tasks::TaskSummaryView;
using Face = TaskSummaryView::Face;
using vtest::runTask;
using vtest::spinUntil;
using vtest::FakeJson;

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(TaskSummaryRules, WorthASummary) {
  struct Case {
    qint64 actions;
    std::optional<qint64> ms;
    qsizetype chars;
    bool worth;
  } cases[] = {
      {0, 119000, 319, false}, {0, std::nullopt, 319, false}, {1, std::nullopt, 0, true},
      {0, 120000, 0, true},    {0, 119999, 320, true},
  };
  for (const Case& c : cases) EXPECT_EQ(tasks::summaryWorth(c.actions, c.ms, c.chars), c.worth) << c.chars;

  rich::ReplyInfo info;
  info.env.threadId = q("c1");
  info.message = Json{{"id", "m1"}};
  info.text = QString(319, u'а') + q("   ");
  EXPECT_FALSE(tasks::taskSummaryToolFor(nullptr, info));  // trimmed: 319
  info.text = QString(320, u'а');
  const auto tool = tasks::taskSummaryToolFor(nullptr, info);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->label, q("Саммари"));
  EXPECT_EQ(tool->icon, q("list-checks"));
  info.message = Json{{"id", 5}};
  EXPECT_FALSE(tasks::taskSummaryToolFor(nullptr, info));
  info.message = Json{{"id", "m1"}};
  info.env.threadId.reset();
  EXPECT_FALSE(tasks::taskSummaryToolFor(nullptr, info));
}

TEST(TaskSummaryRules, TheLiveLinkWaitsForTheThirdActionAfterTheUsersMessage) {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  state.messages = Json::array({Json{{"id", "a0"}, {"role", "assistant"}}, Json{{"id", "u1"}, {"role", "user"}}});
  feed::RichBlockContext env;
  env.threadId = q("c1");
  env.appState = &state;
  EXPECT_FALSE(tasks::taskSummaryLiveLink(env, 2));
  EXPECT_EQ(tasks::liveSummaryTarget(env, 3), q("u1"));
  auto link = tasks::taskSummaryLiveLink(env, 3);
  ASSERT_TRUE(link);
  const QSizeF size = link->size(400);
  const auto hit = link->hitTest({size.width() / 2, size.height() / 2});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, q("live-summary"));

  state.messages.push_back(Json{{"id", "a2"}, {"role", "assistant"}});
  EXPECT_FALSE(tasks::liveSummaryTarget(env, 5));
  state.messages.back() = Json{{"id", 7}, {"role", "user"}};
  EXPECT_FALSE(tasks::liveSummaryTarget(env, 5));
  env.threadId.reset();
  state.messages.back() = Json{{"id", "u3"}, {"role", "user"}};
  EXPECT_FALSE(tasks::liveSummaryTarget(env, 5));
}

TEST(TaskSummaryRules, TurnsAndTimes) {
  const std::pair<int, const char*> turns[] = {{1, "1 ход"},     {2, "2 хода"},    {5, "5 ходов"},   {11, "11 ходов"},
                                               {12, "12 ходов"}, {21, "21 ход"},   {22, "22 хода"},  {112, "112 ходов"}};
  for (const auto& [n, text] : turns) EXPECT_EQ(tasks::turnsWord(n), q(text)) << n;

  const QDateTime now(QDate(2026, 5, 20), QTime(18, 0));
  EXPECT_EQ(tasks::formatWhen(QDateTime(QDate(2026, 5, 20), QTime(9, 5)), now), q("09:05"));
  EXPECT_EQ(tasks::formatWhen(QDateTime(QDate(2026, 3, 3), QTime(14, 7)), now), q("03.03 · 14:07"));
  EXPECT_EQ(tasks::formatWhen(std::nullopt, now), QString());
}

TEST(TaskSummaryRules, CopiedRequestText) {
  TaskSummary s = TaskSummary::titled(q("И"));
  s.byModel = true;
  s.promptText = q("из итога");
  EXPECT_EQ(tasks::copiedText(s, q("  своими словами "), false), q("И\n\nЗадача:\nсвоими словами"));
  EXPECT_EQ(tasks::copiedText(s, q("Голосовое сообщение"), false), q("И\n\nЗадача:\nиз итога"));
  s.promptText.clear();
  EXPECT_EQ(tasks::copiedText(s, q("Голосовое сообщение"), false), q("И\n\nЗадача:\nГолосовое сообщение"));
  EXPECT_EQ(tasks::panelTitle({}, false), q("Саммари чата"));
  EXPECT_EQ(tasks::panelTitle(q("m"), false), q("Саммари"));
  EXPECT_EQ(tasks::panelTitle(q("m"), true), q("Что уже сделано"));
}

// ---- The panel against the fake server ------------------------------------------------------

FakeJson task(const std::string& root, int seq, const std::string& status, FakeJson summary = FakeJson::object()) {
  if (!summary.contains("model")) summary["model"] = "fast";
  return {{"root_message_id", root}, {"root_seq", seq}, {"status", status}, {"summary", summary}};
}

class SummaryPanel : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    fake = std::make_unique<vtest::FakeTasks>(*auth);
    env.api = shared;
    env.threadId = q("c1");
    env.say = [this](const QString& text, bool) { said << text; };
    env.send = [this](QString text) -> QCoro::Task<bool> {
      sent << text;
      co_return true;
    };
  }
  void TearDown() override {
    view.reset();
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }

  TaskSummaryView& open(const QString& message, bool partial = false) {
    view = std::make_unique<TaskSummaryView>(env, message, partial, [this] { ++closed; });
    view->resize(460, 800);
    view->show();
    runTask(view->load());
    return *view;
  }
  template <class W = QWidget>
  W* find(const QString& key) const {
    return view->findChild<W*>(key);
  }
  void save(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    uitest::settle();
    view->adjustSize();
    view->grab().save(uitest::artifactDir() + QStringLiteral("/tasks_%1.png").arg(name));
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeTasks> fake;
  feed::RichBlockContext env;
  std::unique_ptr<TaskSummaryView> view;
  QStringList said, sent;
  int closed = 0;
};

TEST_F(SummaryPanel, AReplyWithoutHistoryShowsTheStoredSummaryElseAMadeOne) {
  fake->setSummary("c1", "m1", {{"summary", {{"title", "Сохранённый"}, {"brief", "Готово."},
                                             {"done", {"готово", "Собрал данные"}}, {"model", "fast"}}}});
  open(q("m1"));
  ASSERT_EQ(view->face(), Face::summary);
  EXPECT_EQ(view->summary()->title, q("Сохранённый"));
  EXPECT_TRUE(fake->makeBodies().empty());
  EXPECT_TRUE(find(q("summary-brief")));
  save(q("summary_single"));

  open(q("m2"));
  ASSERT_EQ(view->face(), Face::summary);
  EXPECT_EQ(view->summary()->task, q("Задача сообщения m2"));
  EXPECT_EQ(fake->makeBodies(), std::vector<std::string>{"{}"});

  // Refresh of a full summary asks again with the flag; an interim one without.
  auto refreshing = view->load(true);
  EXPECT_EQ(view->face(), Face::loading);
  runTask(std::move(refreshing));
  open(q("m3"), true);
  runTask(view->load(false));
  EXPECT_EQ(fake->makeBodies(), (std::vector<std::string>{"{}", R"({"refresh":true})", R"({"partial":true})",
                                                          R"({"partial":true})"}));
}

TEST_F(SummaryPanel, AChangeOfStateEasesTheHeightAndTheDetailsTileEasesOpenAndShut) {
  fake->setSummary("c1", "m1", {{"summary", {{"title", "Итог"}, {"brief", "Готово."}, {"model", "fast"},
                                             {"facts", {{"line", "3 команды · 2 файла"},
                                                        {"errors", {{{"tool", "run"}, {"text", "таймаут"}}}}}}}}});
  open(q("m1"));
  ASSERT_EQ(view->face(), Face::summary);
  // Loading to the summary: the panel's height eases over 150 ms.
  ASSERT_TRUE(view->resizeAnimation());
  EXPECT_EQ(view->resizeAnimation()->duration(), 150);
  ASSERT_TRUE(spinUntil([&] { return !view->resizeAnimation(); }));
  EXPECT_EQ(view->maximumHeight(), QWIDGETSIZE_MAX);
  // The height let go relays the panel out; the tile measures its body at the width it ends at.
  uitest::settle();

  auto* tile = view->findChild<tasks::ExpansionTile*>();
  ASSERT_TRUE(tile);
  EXPECT_FALSE(find(q("summary-line"))->isVisibleTo(view.get()));
  uitest::click(find(q("summary-details")));
  ASSERT_TRUE(tile->animation());
  EXPECT_EQ(tile->animation()->duration(), tasks::ExpansionTile::kMs);
  const int end = tile->animation()->endValue().toInt();
  EXPECT_GT(end, 0);
  ASSERT_TRUE(spinUntil([&] { return !tile->animation(); }));
  EXPECT_TRUE(tile->isOpen());
  EXPECT_TRUE(find(q("summary-line"))->isVisibleTo(view.get()));
  uitest::settle();
  EXPECT_GE(tile->body()->parentWidget()->height(), end);
  save(q("summary_details_open"));

  // Shutting eases back to nothing; under reduced motion both are at once.
  uitest::click(find(q("summary-details")));
  ASSERT_TRUE(tile->animation());
  ASSERT_TRUE(spinUntil([&] { return !tile->animation(); }));
  EXPECT_FALSE(find(q("summary-line"))->isVisibleTo(view.get()));
  AppMotion::setDisableAnimations(view.get(), true);
  uitest::click(find(q("summary-details")));
  EXPECT_FALSE(tile->animation());
  EXPECT_TRUE(find(q("summary-line"))->isVisibleTo(view.get()));
  runTask(view->load(true));
  EXPECT_FALSE(view->resizeAnimation());
}

TEST_F(SummaryPanel, TheWholeChatFailsWithoutHistoryAndShowsAnEmptyOne) {
  open(QString());
  EXPECT_EQ(view->face(), Face::failed);
  ASSERT_TRUE(find(q("summary-failed")));
  save(q("summary_failed"));
  fake->setTasks("c1", {{"tasks", FakeJson::array()}});
  uitest::click(find(q("summary-retry")));
  ASSERT_TRUE(spinUntil([&] { return view->face() == Face::history; }));
  EXPECT_TRUE(find(q("chat-tasks-empty")));

  fake->failRoute(vtest::FakeTasks::kList, 500, "boom", 1);
  open(QString());
  EXPECT_EQ(view->face(), Face::failed);
  env.threadId.reset();
  open(q("m1"));
  EXPECT_EQ(view->face(), Face::failed);
}

// Closing the view while its retried load is held aborts it at the server.
TEST_F(SummaryPanel, ClosingTheViewAbortsItsLoadAtTheServer) {
  fake->failRoute(vtest::FakeTasks::kList, 500, "boom", 1);
  open(QString());
  ASSERT_EQ(view->face(), Face::failed);
  vtest::HeldRoute held(server, "GET", "/v1/threads/c1/tasks");
  uitest::click(find(q("summary-retry")));
  ASSERT_TRUE(spinUntil([&] { return held.arrived(); }));
  view.reset();
  EXPECT_TRUE(spinUntil([&] { return held.hungUp(); }));
}

TEST_F(SummaryPanel, AnOlderLoadsAnswerIsDropped) {
  fake->setTasks("c1", {{"tasks", {task("r1", 1, "done", {{"title", "первый"}})}}});
  view = std::make_unique<TaskSummaryView>(env, QString(), false, [] {});
  fake->holdNext(vtest::FakeTasks::kList);
  auto first = view->load();
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeTasks::kList) == 1; }));
  fake->setTasks("c1", {{"tasks", {task("r2", 2, "done", {{"title", "второй"}})}}});
  runTask(view->load());
  EXPECT_EQ(view->generation(), 2);
  fake->release(vtest::FakeTasks::kList);
  runTask(std::move(first));
  ASSERT_TRUE(view->history());
  EXPECT_EQ(view->history()->tasks.front().rootMessageId, q("r2"));
}

TEST_F(SummaryPanel, HistoryCardsFilterAndMarkTheFocusedTask) {
  FakeJson list = FakeJson::array();
  list.push_back(task("r1", 1, "done", {{"brief", "Отчёт собран."}, {"done", {"отчёт СОБРАН", "Проверил цифры"}},
                                        {"links", FakeJson::array()}, {"remaining", {"Разослать"}}}));
  list.push_back(task("r2", 2, "failed", {{"title", "Итог задачи"}, {"problems", {"Нет доступа"}}}));
  list.push_back(task("r3", 3, "stopped"));
  fake->setTasks("c1", {{"tasks", list}, {"focused_root_id", "r2"}});
  open(q("m-r2"));
  ASSERT_EQ(view->face(), Face::history);
  EXPECT_FALSE(find(q("chat-tasks-all")));  // three tasks: no filter
  EXPECT_TRUE(find(q("chat-task-r2"))->property("focusedTask").toBool());
  EXPECT_FALSE(find(q("chat-task-r1"))->property("openTask").toBool());
  EXPECT_TRUE(find(q("task-more-r1")));
  EXPECT_FALSE(find(q("task-more-r2")));
  EXPECT_EQ(fake->listIds().back().second, "m-r2");

  list.push_back(task("r4", 4, "running", {{"next", {"Дальше так"}}}));
  fake->setTasks("c1", {{"tasks", list}});
  open(QString());
  EXPECT_TRUE(find(q("chat-task-r4"))->property("openTask").toBool());  // no focus: the newest is the default
  EXPECT_FALSE(find(q("task-refresh-r4")));                              // running: no refresh, no next
  EXPECT_FALSE(find(q("task-next-r4")));
  ASSERT_TRUE(find(q("chat-tasks-all")));
  save(q("history"));
  uitest::click(find(q("chat-tasks-running")));
  EXPECT_TRUE(view->runningOnly());
  EXPECT_TRUE(find(q("chat-task-r4")));
  EXPECT_FALSE(find(q("chat-task-r1")));

  list.erase(list.begin() + 3);
  list.push_back(task("r5", 5, "done"));
  list.push_back(task("r6", 6, "done"));
  fake->setTasks("c1", {{"tasks", list}});
  open(QString());
  view->setRunningOnly(true);
  EXPECT_TRUE(find(q("chat-tasks-none")));
}

TEST_F(SummaryPanel, RefreshingOneTaskIsSingleFlightAndKeepsTheHistoryOnFailure) {
  fake->setTasks("c1", {{"tasks", {task("r1", 1, "done"), task("r2", 2, "done")}}});
  fake->setSummary("c1", "r1", {{"summary", {{"title", "Свежий"}, {"model", "fast"}}}, {"prompt_text", "новый текст"}});
  open(QString());
  fake->holdNext(vtest::FakeTasks::kMake);
  auto refresh = view->refreshHistoryTask(q("r1"));
  EXPECT_EQ(view->refreshingId(), q("r1"));
  EXPECT_TRUE(find(q("chat-tasks-spinner")));
  runTask(view->refreshHistoryTask(q("r2")));  // ignored while one runs
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeTasks::kMake) == 1; }));
  fake->release(vtest::FakeTasks::kMake);
  runTask(std::move(refresh));
  EXPECT_FALSE(view->refreshingId());
  EXPECT_EQ(fake->makeBodies().size(), 1u);
  const auto& tasks = view->history()->tasks;
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].summary.title, q("Свежий"));
  EXPECT_EQ(tasks[1].promptText, q("новый текст"));

  fake->failRoute(vtest::FakeTasks::kList, 503, "busy", 1);
  runTask(view->refreshHistoryTask(q("r2")));
  EXPECT_EQ(said.back(), q("Не получилось обновить саммари"));
  EXPECT_EQ(view->history()->tasks.size(), 2u);
  EXPECT_FALSE(view->refreshingId());
}

TEST_F(SummaryPanel, CopyAskAndJump) {
  fake->setTasks("c1", {{"tasks", {task("r1", 1, "done", {{"task", "Собрать отчёт"}, {"next", {"Разошли его"}}})}}});
  open(QString());
  uitest::click(find(q("task-copy-r1")));
  EXPECT_EQ(QApplication::clipboard()->text(), q("Итог задачи\n\nЗадача:\nСобрать отчёт\n\nДальше:\n• Разошли его"));
  EXPECT_EQ(said.back(), q("Итог скопирован"));
  auto* chip = find<AppChip>(q("task-next-r1"));
  ASSERT_TRUE(chip);
  uitest::click(chip);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(sent, QStringList{q("Разошли его")});
}

TEST_F(SummaryPanel, SidePanelFromElevenHundredPixelsElseASheet) {
  fake->setTasks("c1", {{"tasks", {task("r1", 1, "done", {{"brief", "Сделано."}})}}});
  for (int width : {1280, 1100, 1099, 1000}) {
    SCOPED_TRACE(width);
    QMainWindow window;
    window.resize(width, 800);
    window.show();
    auto opening = tasks::openTaskSummary(&window, env, q("m1"));
    uitest::settle();
    QWidget* side = window.findChild<QWidget*>(q("summary-panel"));
    QWidget* sheet = window.findChild<QWidget*>(q("summary-sheet"));
    if (width >= 1100) {
      ASSERT_TRUE(side);
      EXPECT_EQ(side->width(), 460);
      EXPECT_EQ(side->geometry().right(), window.width() - 1);
      EXPECT_FALSE(sheet);
    } else {
      ASSERT_TRUE(sheet);
      EXPECT_EQ(sheet->height(), int(800 * 0.76));
      EXPECT_FALSE(side);
    }
    ASSERT_TRUE(spinUntil([&] {
      auto* v = window.findChild<TaskSummaryView*>();
      return v && v->face() == Face::history;
    }));
    if (width == 1280 || width == 1000) {
      uitest::settle();
      QDir().mkpath(uitest::artifactDir());
      window.grab().save(uitest::artifactDir() + QStringLiteral("/tasks_panel_%1.png").arg(width));
    }
    if (side)
      uitest::click(window.findChild<QWidget*>(q("summary-close")));
    else if (AppModalHost* host = uitest::openModal(window))
      host->dismiss();
    ASSERT_TRUE(spinUntil([&] { return opening.isReady(); }));
  }
}

}  // namespace
