// The assistant chat's header, its tasks chip and sheet, and the skill card:
// the layout rules as tables, the flows against the fake server.

#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QTest>

#include "assistant/assistant_header.h"
#include "assistant/skill_card.h"
#include "assistant/tasks_chip.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_home.h"
#include "state/app_state_test_fixture.h"
#include "state/assistant_hub.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace {

using namespace assistant;
using apptest::runTask;
using vtest::FakeAssistant;

QString q(const char* text) { return QString::fromUtf8(text); }

// ---- Rules ------------------------------------------------------------------------

TEST(AssistantHeaderRules, WidthTasksAndBusyPlaceTheStopButton) {
  struct Case {
    const char* name;
    qreal width;
    bool narrow;
    qreal scale;
    int active, waiting;
    bool busy;
    bool stacked, top, chip;
    qreal inset;
  };
  const Case cases[] = {
      {"519 stacks", 519, false, 1, 0, 0, true, true, false, true, 120},
      {"520 is one line", 520, false, 1, 0, 0, true, false, false, true, 120},
      {"724 puts stop on top", 724, false, 1, 0, 0, true, false, true, false, 262},
      {"723 keeps it below", 723, false, 1, 0, 0, true, false, false, true, 120},
      {"narrow always stacks", 1200, true, 1, 0, 0, true, true, false, true, 120},
      {"a task keeps it by the chip", 1200, false, 1, 1, 0, true, false, false, true, 120},
      {"a waiting task alone counts", 1200, false, 1, 0, 1, false, false, false, true, 120},
      {"nothing runs: no stop", 1200, false, 1, 0, 0, false, false, false, false, 120},
      {"unbounded", kUnbounded, false, 1, 0, 0, true, false, true, false, 262},
      {"larger text needs more room", 800, false, 1.5, 0, 0, true, false, false, true, 120},
      {"larger text with room", 822, false, 1.5, 0, 0, true, false, true, false, 311},
      {"smaller text counts as 1", 724, false, 0.8, 0, 0, true, false, true, false, 262},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderLayout l = headerLayout(c.width, c.narrow, c.scale, c.active, c.waiting, c.busy);
    EXPECT_EQ(l.stacked, c.stacked);
    EXPECT_EQ(l.stopInTopRow, c.top);
    EXPECT_EQ(l.stopInChipLine, c.chip);
    EXPECT_DOUBLE_EQ(l.inset, c.inset);
  }
}

TEST(AssistantHeaderRules, TheBellFollowsTheEffectiveMode) {
  EXPECT_EQ(effectiveNotifyMode(q("silent"), true), q("off"));
  EXPECT_EQ(effectiveNotifyMode(q("silent"), false), q("silent"));
  EXPECT_EQ(effectiveNotifyMode(q("sound"), true), q("sound"));
  EXPECT_EQ(effectiveNotifyMode(q("off"), false), q("off"));
  EXPECT_EQ(effectiveNotifyMode(q("что-то"), false), q("silent"));
  EXPECT_EQ(bellIcon(effectiveNotifyMode(q("silent"), true)), q("bell-off"));
  EXPECT_EQ(bellTooltip(q("off")), q("Уведомления: выключены"));
  EXPECT_EQ(bellTooltip(q("sound")), q("Уведомления: со звуком"));
  EXPECT_EQ(bellTooltip(q("silent")), q("Уведомления: без звука"));
  EXPECT_EQ(googleStripText(q("gmail")), q("Нет доступа к Gmail — письма не проверяются"));
  EXPECT_EQ(googleStripText(q("")), q("Нет доступа к Google — почта и календарь не проверяются"));
}

TEST(AssistantHeaderRules, TheMenuOffersWhatTheScreenGives) {
  const auto values = [](const QList<MacMenuItem<QString>>& items) {
    QStringList out;
    for (const auto& item : items)
      out << (item.value ? *item.value : item.kind == MacMenuKind::divider ? q("—") : q("[custom]"));
    return out;
  };
  const auto labelOf = [](const QList<MacMenuItem<QString>>& items, const char* value) {
    for (const auto& item : items)
      if (item.value == QString::fromLatin1(value)) return item.label;
    return QString();
  };
  HeaderInputs in;
  EXPECT_EQ(values(headerMenuItems(in, q("Вера"))),
            (QStringList{q("refresh"), q("activity"), q("settings"), q("—"), q("[custom]")}));
  EXPECT_EQ(labelOf(headerMenuItems(in, q("Вера")), "activity"), q("Что делал Вера"));

  in.onMarkUnread = [] {};
  in.onToggleMute = [] {};
  EXPECT_EQ(values(headerMenuItems(in, q("Вера"))),
            (QStringList{q("refresh"), q("unread"), q("mute"), q("activity"), q("settings"), q("—"), q("[custom]")}));
  EXPECT_EQ(labelOf(headerMenuItems(in, q("Вера")), "mute"), q("Без уведомлений"));
  in.notifyMode = q("off");
  EXPECT_EQ(labelOf(headerMenuItems(in, q("Вера")), "mute"), q("Включить уведомления"));
  in.onNotifyMode = [](const QString&) {};
  EXPECT_EQ(labelOf(headerMenuItems(in, q("Вера")), "mute"), q("Уведомления: Выкл."));
  in.notifyMode = q("silent");
  in.muted = true;
  EXPECT_EQ(labelOf(headerMenuItems(in, q("Вера")), "mute"), q("Уведомления: Выкл."));
}

// ---- Views against the fake server --------------------------------------------------

class AssistantHeaderTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    fake = std::make_unique<FakeAssistant>(*auth, *actions);
    home->serveAssistant({{"enabled", true}, {"name", "Вера"}});
    AssistantSkillProposalCard::forgetDecisions();
  }
  void TearDown() override {
    fake->releaseAll();
    home->releaseAll();
    AppStateTest::TearDown();
    fake.reset();
    actions.reset();
    home.reset();
  }
  AppState& loaded() {
    AppState& s = makeState();
    runTask(s.assistant().load());
    return s;
  }
  // The texts of what the notice bar was told.
  std::function<void(const QString&, bool)> recordSays() {
    return [this](const QString& text, bool bad) { said.push_back({text, bad}); };
  }
  template <class T = QWidget>
  static T* child(QWidget& w, const QString& name) {
    return w.findChild<T*>(name);
  }

  std::unique_ptr<vtest::FakeHome> home;
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<FakeAssistant> fake;
  std::vector<std::pair<QString, bool>> said;
};

TEST_F(AssistantHeaderTest, TheChipCountsAndTheStripsWarnWhileTheHeaderWatches) {
  home->setAssistantState({{"google_reauth", true}, {"google_fix", "calendar"}, {"counts", {{"skills_pending", 22}}}});
  fake->setTasks({{{"id", "a"}, {"status", "running"}}, {{"id", "b"}, {"status", "running"}},
                  {{"id", "c"}, {"status", "waiting"}}, {{"id", "d"}, {"status", "done"}}});
  AppState& s = loaded();
  AssistantHub& hub = s.assistant();
  HeaderInputs in;
  in.busy = true;
  AssistantHeader header(hub, nullptr, in);
  header.resize(724, 120);
  EXPECT_FALSE(header.watching());
  header.show();
  EXPECT_TRUE(header.watching());
  EXPECT_TRUE(hub.polling());
  auto* chip = child<TasksChip>(header, q("assistant-tasks-chip"));
  ASSERT_TRUE(chip);
  ASSERT_TRUE(vtest::spinUntil([&] { return chip->text() == q("В работе: 3 · ждёт ответа: 1"); }));
  EXPECT_TRUE(chip->warns());
  EXPECT_TRUE(chip->isVisibleTo(&header));
  EXPECT_EQ(header.mood(), q("thinking"));
  EXPECT_EQ(header.stateText(), q("печатает…"));
  // A task runs, so the stop button stands by the chip even at 724.
  EXPECT_FALSE(header.layoutNow().stopInTopRow);
  EXPECT_TRUE(child(header, q("assistant-stop-all"))->isVisibleTo(&header));
  auto* google = child<HeaderStrip>(header, q("google-reauth-strip"));
  auto* skills = child<HeaderStrip>(header, q("skills-pending-strip"));
  ASSERT_TRUE(google && skills);
  EXPECT_TRUE(google->isVisibleTo(&header));
  EXPECT_EQ(google->text(), q("Нет доступа к Google Календарю — события не проверяются"));
  EXPECT_EQ(skills->text(), q("Вера выучил 22 навыка — нужно ваше «да»"));
  header.grab();  // paints without a fault

  // The reply ends: the counts catch up at once.
  fake->setTasks({{{"id", "a"}, {"status", "running"}}});
  in.busy = false;
  header.setInputs(in);
  ASSERT_TRUE(vtest::spinUntil([&] { return chip->text() == q("В работе: 1"); }));
  EXPECT_EQ(header.mood(), q("working"));
  EXPECT_EQ(header.stateText(), q("работает: 1 поручение"));

  // Offline while idle: the state line reloads the chat.
  int refreshed = 0;
  in.offline = true;
  in.onRefresh = [&] { ++refreshed; };
  header.setInputs(in);
  EXPECT_EQ(header.stateText(), q("ожидание сети…"));
  uitest::click(child(header, q("offline-chat")));
  EXPECT_EQ(refreshed, 1);
  in.busy = true;
  header.setInputs(in);
  EXPECT_EQ(header.stateText(), q("печатает…"));

  header.hide();
  EXPECT_FALSE(hub.polling());
}

TEST_F(AssistantHeaderTest, WidthDecidesTheStackAndNoTaskPutsStopOnTop) {
  AppState& s = loaded();
  HeaderInputs in;
  in.busy = true;
  AssistantHeader header(s.assistant(), nullptr, in);
  header.show();
  header.resize(519, 200);
  EXPECT_TRUE(header.layoutNow().stacked);
  const int stackedHeight = header.heightForWidth(519);
  header.resize(520, 200);
  EXPECT_FALSE(header.layoutNow().stacked);
  EXPECT_LT(header.heightForWidth(520), stackedHeight);
  header.resize(724, 200);
  EXPECT_TRUE(header.layoutNow().stopInTopRow);
  auto* stop = child(header, q("assistant-stop-all"));
  EXPECT_LT(stop->geometry().top(), 38);
  EXPECT_FALSE(child(header, q("google-reauth-strip"))->isVisibleTo(&header));  // no loaded state asks for it
  in.busy = false;
  header.setInputs(in);
  EXPECT_FALSE(stop->isVisibleTo(&header));
}

TEST_F(AssistantHeaderTest, StopAllEndsWithTheSummaryOrTheFailure) {
  fake->setTasks({{{"id", "a"}, {"status", "running"}}, {{"id", "b"}, {"status", "waiting"}}});
  AppState& s = loaded();
  HeaderInputs in;
  in.say = recordSays();
  AssistantHeader header(s.assistant(), nullptr, in);
  bool answer = false;
  header.askStopAll = [&](QWidget*) -> QCoro::Task<bool> { co_return answer; };

  runTask(header.stopAll());
  EXPECT_EQ(fake->stopAllCount(), 0) << "a dismissed question changes nothing";
  EXPECT_TRUE(said.empty());

  answer = true;
  runTask(header.stopAll());
  EXPECT_EQ(fake->stopAllCount(), 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].first.startsWith(q("Остановлено — поручений: 2. Дежурство и мониторы на паузе до "))) << said[0].first.toStdString();
  EXPECT_EQ(s.assistant().activeTasks(), 0) << "the tasks were reloaded";

  fake->answerWith(FakeAssistant::kStopAll, 500, R"({"detail":"boom"})");
  runTask(header.stopAll());
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1].first, q("Не удалось остановить. Попробуйте ещё раз."));
}

TEST_F(AssistantHeaderTest, TheModeChoiceReportsOnlyANewMode) {
  AppState& s = loaded();
  HeaderInputs in;
  std::vector<QString> set;
  in.onNotifyMode = [&](const QString& mode) { set.push_back(mode); };
  in.notifyMode = q("silent");
  in.muted = true;  // reads as off
  AssistantHeader header(s.assistant(), nullptr, in);
  header.show();
  std::optional<QString> pick;
  QString offered;
  header.pickMode = [&](QWidget*, QString current) -> QCoro::Task<std::optional<QString>> {
    offered = current;
    co_return pick;
  };
  runTask(header.chooseNotifyMode());  // dismissed
  EXPECT_EQ(offered, q("off"));
  pick = q("off");
  runTask(header.chooseNotifyMode());  // the mode in force
  EXPECT_TRUE(set.empty());
  pick = q("sound");
  runTask(header.chooseNotifyMode());
  EXPECT_EQ(set, (std::vector<QString>{q("sound")}));

  // Without a mode setter the bell toggles muting.
  int toggles = 0;
  in.onNotifyMode = {};
  in.onToggleMute = [&] { ++toggles; };
  header.setInputs(in);
  runTask(header.chooseNotifyMode());
  EXPECT_EQ(toggles, 1);
}

TEST_F(AssistantHeaderTest, TheMenuRunsTheChosenEntry) {
  AppState& s = loaded();
  HeaderInputs in;
  std::vector<QString> calls;
  in.onRefresh = [&] { calls.push_back(q("refresh")); };
  in.onSettings = [&] { calls.push_back(q("settings")); };
  in.onActivity = [&] { calls.push_back(q("activity")); };
  AssistantHeader header(s.assistant(), nullptr, in);
  QString choose;
  header.menu = [&](QWidget*, QList<MacMenuItem<QString>>) -> QCoro::Task<std::optional<QString>> {
    co_return choose.isEmpty() ? std::nullopt : std::optional<QString>(choose);
  };
  for (const char* value : {"refresh", "activity", "settings", "unread", ""}) {
    choose = QString::fromLatin1(value);
    runTask(header.openMenu());
  }
  EXPECT_EQ(calls, (std::vector<QString>{q("refresh"), q("activity"), q("settings")}));
}

// ---- The tasks sheet -------------------------------------------------------------------

class TasksSheetTest : public AssistantHeaderTest {
 protected:
  TasksSheetBody& sheet(AppState& s) {
    TaskCalls calls;
    calls.say = recordSays();
    calls.ask = [this](QWidget*, QString title, QString text, QString) -> QCoro::Task<bool> {
      asked << title + u'|' + text;
      co_return yes;
    };
    body = std::make_unique<TasksSheetBody>(s.assistant(), calls, [this](QString v) { closed << v; });
    body->resize(420, 600);
    body->show();
    uitest::settle();
    return *body;
  }
  bool has(const QString& name) const { return body->findChild<QWidget*>(name) != nullptr; }
  std::unique_ptr<TasksSheetBody> body;
  QStringList asked, closed;
  bool yes = true;
};

TEST_F(TasksSheetTest, RowsOfferWhatEachStatusAllows) {
  fake->setTasks({{{"id", "w"}, {"title", "Почта"}, {"status", "waiting"}, {"question", "Ответить Ольге?"}},
                  {{"id", "f"}, {"title", "Сайт"}, {"status", "failed"}},
                  {{"id", "fc"}, {"title", ""}, {"status", "failed"}, {"thread_id", "c1"}},
                  {{"id", "s"}, {"title", "Старое"}, {"status", "stopped"}},
                  {{"id", "d"}, {"title", "Бэкап"}, {"status", "done"}}});
  fake->setProgress({{{"id", "w"}, {"step", "  Ответить Ольге?  "}}});
  AppState& s = loaded();
  runTask(s.assistant().loadTasks());
  sheet(s);
  EXPECT_TRUE(has(q("tasks-section-Идут")));
  EXPECT_TRUE(has(q("tasks-section-Готовы")));
  // The step equal to the question is shown once, as the question.
  EXPECT_FALSE(has(q("task-step-w")));
  EXPECT_TRUE(has(q("task-question-w")));
  EXPECT_TRUE(has(q("task-stop-w")));
  EXPECT_FALSE(has(q("task-open-f")) || has(q("task-reject-f")) || has(q("task-stop-f")));
  EXPECT_TRUE(has(q("task-open-fc")));
  EXPECT_FALSE(has(q("task-reject-fc")) || has(q("task-stop-fc")));
  EXPECT_EQ(body->findChild<KitLabel*>(q("task-title-fc"))->text(), q("Поручение"));
  auto* stopped = body->findChild<KitLabel*>(q("task-caption-s"));
  EXPECT_EQ(stopped->text(), q("остановлено"));
  EXPECT_EQ(stopped->color(), taskColor(body.get(), q("stopped")));
  EXPECT_FALSE(has(q("task-open-s")));
  EXPECT_TRUE(has(q("task-reject-d")));

  uitest::click(body->findChild<QWidget*>(q("task-open-fc")));
  uitest::click(body->findChild<QWidget*>(q("tasks-activity")));
  EXPECT_EQ(closed, (QStringList{q("task:fc"), q("activity")}));
}

TEST_F(TasksSheetTest, NoTasksLeaveTheEmptyLineAndNoChip) {
  AppState& s = loaded();
  sheet(s);
  EXPECT_TRUE(has(q("tasks-empty")));
  EXPECT_FALSE(has(q("tasks-section-Идут")));
  TasksChip chip(s.assistant(), {});
  EXPECT_TRUE(chip.text().isEmpty());
  EXPECT_TRUE(chip.isHidden());
}

TEST_F(TasksSheetTest, StopAndRejectAskThenCallAndReload) {
  fake->setTasks({{{"id", "r"}, {"title", "Отчёт"}, {"status", "running"}}, {{"id", "d"}, {"title", "Бэкап"}, {"status", "done"}}});
  AppState& s = loaded();
  runTask(s.assistant().loadTasks());
  TasksSheetBody& b = sheet(s);
  AssistantTask running = s.assistant().tasks()[0], done = s.assistant().tasks()[1];

  yes = false;
  runTask(b.stop(running));
  EXPECT_TRUE(fake->stoppedTasks().empty());
  yes = true;
  runTask(b.stop(running));
  EXPECT_EQ(asked.last(), q("Остановить поручение?|«Отчёт» будет остановлено."));
  EXPECT_EQ(fake->stoppedTasks(), (std::vector<std::string>{"r"}));
  EXPECT_EQ(s.assistant().tasks()[0].status, q("stopped")) << "reloaded";
  EXPECT_TRUE(said.empty()) << "a stop says nothing";

  runTask(b.reject(done));
  EXPECT_EQ(fake->rejectedTasks(), (std::vector<std::string>{"d"}));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], std::make_pair(q("Учту: итог отмечен как неподходящий"), false));

  fake->answerWith(FakeAssistant::kRejectTask, 500, R"({"detail":"boom"})");
  runTask(b.reject(done));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[1].second);
  EXPECT_FALSE(said[1].first.isEmpty());

  // A failed stop is silent; the reload shows the real state.
  fake->answerWith(FakeAssistant::kStopTask, 500, R"({"detail":"boom"})");
  runTask(b.stop(running));
  EXPECT_EQ(said.size(), 2u);
}

// ---- The skill card ---------------------------------------------------------------------

class SkillCardTest : public AssistantHeaderTest {
 protected:
  static Json proposal(Json extra = Json::object()) {
    Json p{{"skill_id", "sk/1"}, {"revision_id", "rev-1"}, {"name", "Сводка"}, {"content", "шаг 1\nшаг 2"},
           {"triggers", {"пятница", nullptr, "  ", 5}}, {"is_new", true}};
    for (const auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
  static QStringList texts(QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<KitLabel*>())
      if (l->isVisibleTo(&w)) out << l->text();
    return out;
  }
  static void press(QWidget& card, const QString& name) {
    uitest::settle();  // a rebuilt body shows once the loop runs
    auto* b = card.findChild<AppButton*>(name);
    ASSERT_TRUE(b) << name.toStdString();
    ASSERT_TRUE(b->isActive()) << name.toStdString();
    uitest::click(b);
  }
};

TEST_F(SkillCardTest, TheProposalReadsTolerantly) {
  const SkillProposalView p = SkillProposalView::of(proposal({{"is_new", "true"}, {"why", 3}}));
  EXPECT_FALSE(p.isNew) << "only the value true marks a new skill";
  EXPECT_EQ(p.triggers, (QStringList{q("пятница"), q("5")}));
  EXPECT_EQ(p.why, q("3"));
  EXPECT_TRUE(SkillProposalView::of(proposal({{"triggers", "пятница"}})).triggers.isEmpty());
  EXPECT_FALSE(skillProposalOf(Json{{"route_meta", {{"skill_proposal", "нет"}}}}));
  EXPECT_FALSE(skillProposalOf(Json{{"route_meta", Json::array()}}));
  EXPECT_TRUE(skillProposalOf(Json{{"route_meta", {{"skill_proposal", proposal()}}}}));
  // A large skill text is kept whole.
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(SkillProposalView::of(proposal({{"content", big}})).content.size(), qsizetype(big.size()));
}

TEST_F(SkillCardTest, AcceptIsRememberedForTheRun) {
  AppState& s = loaded();
  {
    AssistantSkillProposalCard card(s, proposal({{"name", ""}}), q("m1"));
    card.show();
    EXPECT_EQ(card.objectName(), q("skill-proposal-card-m1"));
    EXPECT_TRUE(texts(card).contains(q("Когда срабатывает: пятница, 5")));
    // A feed row offers its whole width; the card is laid out at 460.
    AssistantSkillProposalCard wide(
        s, proposal({{"description", "По пятницам в 17:00 собирать важные письма недели в одну сводку и присылать её сюда"}}),
        q("m9"));
    EXPECT_EQ(wide.heightForWidth(1200), wide.heightForWidth(460));
    press(card, q("skill-prop-approve-rev-1"));
    ASSERT_TRUE(vtest::spinUntil([&] { return card.status().has_value(); }));
    EXPECT_EQ(*card.status(), q("approved"));
    EXPECT_TRUE(vtest::spinUntil([&] { return texts(card).contains(q("✓ Навык принят")); }));
    EXPECT_EQ(s.notice, q("Навык принят"));
  }
  const auto decisions = fake->skillDecisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].skillId, "sk/1") << "the id is one path segment";
  EXPECT_EQ(decisions[0].action, "approve");
  EXPECT_FALSE(decisions[0].content);
  // The chat rebuilt: a new card of the same revision shows the decision.
  AssistantSkillProposalCard again(s, proposal(), q("m1"));
  EXPECT_EQ(again.status(), std::optional<QString>(q("approved")));
  EXPECT_FALSE(again.findChild<AppButton*>(q("skill-prop-approve-rev-1")));
}

TEST_F(SkillCardTest, CorrectedTextIsSentAsTypedAndShownAfterwards) {
  AppState& s = loaded();
  {
    AssistantSkillProposalCard card(s, proposal(), q("m1"));
    card.show();
    press(card, q("skill-prop-edit-rev-1"));
    ASSERT_TRUE(card.editing());
    ASSERT_TRUE(card.editor());
    card.editor()->setPlainText(q("   "));
    EXPECT_FALSE(card.findChild<AppButton*>(q("skill-prop-save-rev-1"))->isActive()) << "blank text cannot be saved";
    card.editor()->setPlainText(q("  новый шаг\n"));
    press(card, q("skill-prop-save-rev-1"));
    ASSERT_TRUE(vtest::spinUntil([&] { return card.status().has_value(); }));
    EXPECT_EQ(*card.status(), q("editedAndApproved"));
    EXPECT_EQ(s.notice, q("Навык «Сводка» принят"));
  }
  ASSERT_EQ(fake->skillDecisions().size(), 1u);
  EXPECT_EQ(fake->skillDecisions()[0].content, std::optional<std::string>("  новый шаг\n"));
  AssistantSkillProposalCard again(s, proposal(), q("m1"));
  again.toggleText();
  auto* box = again.findChild<QPlainTextEdit*>(q("skill-prop-content-box-rev-1"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->toPlainText(), q("  новый шаг\n"));
  EXPECT_TRUE(texts(again).contains(q("✓ Исправлен и принят")));
}

TEST_F(SkillCardTest, ARevisionDecidedElsewhereReadsAlreadyHandled) {
  AppState& s = loaded();
  AssistantSkillProposalCard first(s, proposal(), q("m1"));
  runTask(first.decline());
  EXPECT_EQ(first.status(), std::optional<QString>(q("declined")));
  EXPECT_TRUE(s.notice.isEmpty()) << "a decline says nothing";

  AssistantSkillProposalCard::forgetDecisions();  // another run of the app
  AssistantSkillProposalCard second(s, proposal(), q("m1"));
  EXPECT_FALSE(second.status());
  runTask(second.approve());
  EXPECT_EQ(second.status(), std::optional<QString>(q("alreadyHandled")));
  EXPECT_TRUE(texts(second).contains(q("Уже обработано")));
  EXPECT_FALSE(second.error());
  EXPECT_TRUE(s.notice.isEmpty());
}

TEST_F(SkillCardTest, AFailedSaveKeepsTheEditorWithTheError) {
  AppState& s = loaded();
  fake->answerWith(FakeAssistant::kApproveSkill, 500, R"({"detail":"boom"})");
  AssistantSkillProposalCard card(s, proposal(), q("m1"));
  card.openEditor();
  runTask(card.saveAndApprove());
  EXPECT_TRUE(card.editing());
  ASSERT_TRUE(card.error());
  EXPECT_FALSE(card.status());
  EXPECT_TRUE(card.findChild<QWidget*>(q("skill-prop-error-rev-1")));
  EXPECT_EQ(s.notice, *card.error());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(card.busy());
}

TEST_F(SkillCardTest, WithoutTextOrIdsNothingCanBeDone) {
  AppState& s = loaded();
  AssistantSkillProposalCard bare(s, proposal({{"content", nullptr}}), q("m1"));
  EXPECT_FALSE(bare.findChild<QWidget*>(q("skill-prop-toggle-rev-1")));
  bare.openEditor();
  ASSERT_TRUE(bare.editor());
  EXPECT_TRUE(bare.editor()->toPlainText().isEmpty());
  EXPECT_FALSE(bare.findChild<AppButton*>(q("skill-prop-save-rev-1"))->isActive());

  AssistantSkillProposalCard noSkill(s, proposal({{"skill_id", ""}, {"revision_id", "rev-2"}}), q("m2"));
  runTask(noSkill.approve());
  runTask(noSkill.decline());
  EXPECT_FALSE(noSkill.status());
  EXPECT_TRUE(fake->skillDecisions().empty());
}

// ---- Pictures ------------------------------------------------------------------------------

// The header over the seeded kind of data at the three widths that matter,
// with the sheet and a skill card, saved to the build tree to look at.
TEST_F(AssistantHeaderTest, PicturesAtTheEdgeWidths) {
  AppTheme::install(kavriTheme(Brightness::light));
  home->setAssistantState({{"google_reauth", true}, {"google_fix", "calendar"}, {"counts", {{"skills_pending", 2}}}});
  fake->setTasks({{{"id", "a"}, {"title", "Отчёт за неделю"}, {"status", "running"}, {"machine", "Ноутбук"}},
                  {{"id", "b"}, {"title", "Найти билеты в Казань"}, {"status", "running"}},
                  {{"id", "c"}, {"title", "Разобрать почту"}, {"status", "waiting"}, {"question", "Ответить Ольге?"}},
                  {{"id", "d"}, {"title", "Бэкап"}, {"status", "done"}, {"thread_id", "c1"}}});
  fake->setProgress({{{"id", "a"}, {"step", "Собираю цифры"}}});
  AppState& s = loaded();
  runTask(s.assistant().loadTasks());
  QDir().mkpath(uitest::artifactDir());
  for (const auto& [width, busy] : {std::pair{519, false}, std::pair{520, false}, std::pair{724, true}}) {
    HeaderInputs in;
    in.busy = busy;
    in.onNotifyMode = [](const QString&) {};
    auto* leading = new AppIconButton(q("menu"), [] {}, q("Список чатов"));
    QWidget frame;
    frame.resize(width, 10);
    auto* col = new QVBoxLayout(&frame);
    col->setContentsMargins(0, 0, 0, 0);
    auto* header = new AssistantHeader(s.assistant(), leading, in, &frame);
    col->addWidget(header);
    col->addStretch(1);
    frame.resize(width, header->heightForWidth(width));
    frame.show();
    uitest::settle();
    EXPECT_EQ(header->layoutNow().stacked, width < 520) << width;
    EXPECT_TRUE(frame.grab().save(uitest::artifactDir() + QStringLiteral("/assistant_header_%1.png").arg(width)));
  }
  // With nothing running and a reply being written, stop-all joins the top row at 724.
  fake->setTasks(vtest::FakeJson::array());
  runTask(s.assistant().loadTasks());
  {
    HeaderInputs in;
    in.busy = true;
    AssistantHeader header(s.assistant(), nullptr, in);
    header.resize(724, header.heightForWidth(724));
    header.show();
    uitest::settle();
    EXPECT_TRUE(header.layoutNow().stopInTopRow);
    EXPECT_TRUE(header.grab().save(uitest::artifactDir() + QStringLiteral("/assistant_header_724_reply.png")));
  }
  fake->setTasks({{{"id", "a"}, {"title", "Отчёт за неделю"}, {"status", "running"}, {"machine", "Ноутбук"}},
                  {{"id", "c"}, {"title", "Разобрать почту"}, {"status", "waiting"}, {"question", "Ответить Ольге?"}},
                  {{"id", "d"}, {"title", "Бэкап"}, {"status", "done"}, {"thread_id", "c1"}}});
  runTask(s.assistant().loadTasks());
  TasksSheetBody sheet(s.assistant(), {}, {});
  sheet.resize(420, sheet.sizeHint().height());
  sheet.show();
  uitest::settle();
  EXPECT_TRUE(sheet.grab().save(uitest::artifactDir() + QStringLiteral("/assistant_tasks_sheet.png")));
  AssistantSkillProposalCard card(s, Json{{"skill_id", "s1"}, {"revision_id", "r1"}, {"name", "Пятничная сводка"},
                                          {"description", "По пятницам собирать важные письма в одну сводку."},
                                          {"why", "Вы просили об этом трижды"}, {"triggers", {"пятница, 17:00"}},
                                          {"content", "1. Собрать письма.\n2. Прислать сводку."}, {"is_new", true}},
                                  q("m1"));
  card.toggleText();
  card.resize(460, card.sizeHint().height());
  card.show();
  uitest::settle();
  EXPECT_TRUE(card.grab().save(uitest::artifactDir() + QStringLiteral("/assistant_skill_card.png")));
}

}  // namespace
