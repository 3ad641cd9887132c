// The task overview: which plan steps a folded plan shows, sameness that
// spares redraws, the first tab, counts, card texts; the view against the
// fake server (silent refresh, failures, marking read, panel or sheet).

#include <gtest/gtest.h>

#include <QLineEdit>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "fake_overview.h"
#include "project/tasks_overview.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using apptest::runTask;
using project::PlanStep;
using project::TasksOverviewTab;
using project::TasksOverviewView;
using vtest::FakeJson;

std::vector<PlanStep> plan(const char* statuses) {
  std::vector<PlanStep> out;
  for (const char* c = statuses; *c; ++c)
    out.push_back({QString::number(out.size()), *c == 'd' ? "done" : *c == 'a' ? "active" : *c == 's' ? "skipped" : "pending"});
  return out;
}

TEST(PlanSteps, FoldedPlansShowTheStepsAroundTheWork) {
  struct Case {
    const char* steps;
    std::vector<int> shown;
  } cases[] = {
      {"dddddapp", {3, 4, 5, 6, 7}},
      {"pppppppp", {0, 1, 2, 3, 4}},
      {"dddddd", {1, 2, 3, 4, 5}},
      {"dpp", {0, 1, 2}},
      {"aaaaaaa", {0, 1, 2, 3, 4, 5, 6}},
      {"ppappddd", {2, 3, 4, 6, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(project::visiblePlanStepIndices(plan(c.steps)), c.shown) << c.steps;
}

TEST(PlanSteps, ReadClampsCountsAndDropsBlankSteps) {
  const auto p = project::readPlan(Json{{"title", " План "},
                                        {"steps", Json::array({Json{{"text", "a"}, {"status", "done"}}, Json{{"text", " "}},
                                                               Json{{"text", "b"}, {"status", "odd"}}})},
                                        {"total_count", 1},
                                        {"done_count", 9}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, QString::fromUtf8("План"));
  ASSERT_EQ(p->steps.size(), 2u);
  EXPECT_EQ(p->steps[1].status, "pending");
  EXPECT_EQ(p->total, 2);
  EXPECT_EQ(p->done, 2);
  EXPECT_FALSE(project::readPlan(Json::array()));
  EXPECT_FALSE(project::readPlan(Json{{"steps", "nope"}}));
}

OverviewTaskItem item(const std::string& id, Json extra = Json::object()) {
  Json v{{"thread_id", id}, {"thread_title", "Чат " + id}, {"status", "done"}, {"thread_unread", true}};
  v.update(extra);
  return OverviewTaskItem::fromJson(v);
}

TEST(OverviewSameness, ComparesOnlyTheShownFields) {
  TasksOverview a, b;
  a.unread = {item("t1", {{"started_at", "2026-03-01T10:00:00Z"}})};
  b.unread = {item("t1", {{"started_at", "2026-03-02T10:00:00Z"}})};
  EXPECT_TRUE(project::sameOverview(a, b));
  b.unread = {item("t1", {{"plan", {{"steps", Json::array({Json{{"text", "x"}, {"status", "active"}}})}}}})};
  EXPECT_FALSE(project::sameOverview(a, b));
  b.unread = {item("t1", {{"live_action", {{"tool", "bash"}}}})};
  EXPECT_FALSE(project::sameOverview(a, b));
  b.unread = {item("t1"), item("t2")};
  EXPECT_FALSE(project::sameOverview(a, b));
}

TEST(OverviewTabs, FirstTabAndCounts) {
  TasksOverview o;
  EXPECT_EQ(project::firstTab(o, std::nullopt), TasksOverviewTab::running);
  o.unread = {item("u")};
  EXPECT_EQ(project::firstTab(o, 0), TasksOverviewTab::unread);
  o.running = {item("r", {{"status", "running"}})};
  EXPECT_EQ(project::firstTab(o, std::nullopt), TasksOverviewTab::running);
  EXPECT_EQ(project::firstTab(o, 1), TasksOverviewTab::unread);
  o.unread.clear();
  EXPECT_EQ(project::firstTab(o, 1), TasksOverviewTab::running);
  EXPECT_EQ(project::tabCount(99), "99");
  EXPECT_EQ(project::tabCount(100), "99+");
  // The open chat's finished task is hidden unless marked unread by hand.
  TasksOverview f;
  f.unread = {item("open"), item("open2", {{"marked_unread", true}})};
  auto shown = project::filterLocallyRead(f, {}, QString("open"));
  ASSERT_EQ(shown.unread.size(), 1u);
  shown = project::filterLocallyRead(f, {"open2"}, QString("open2"));
  ASSERT_EQ(shown.unread.size(), 1u);
  EXPECT_EQ(shown.unread[0].id, "open");
}

TEST(OverviewCards, PromptTextsTranscriptsAndLength) {
  auto voice = item("v", {{"from_voice", true},
                          {"prompt_text", "ну это сделай отчёт короче"},
                          {"summary", {{"summary", {{"task", "Сделать отчёт"}}}}}});
  auto p = project::cardPrompt(voice);
  EXPECT_EQ(p.shown, QString::fromUtf8("Сделать отчёт"));
  EXPECT_EQ(p.transcript, QString::fromUtf8("ну это сделай отчёт короче"));
  auto same = item("s", {{"from_voice", true}, {"prompt_text", "Сделать  отчёт."}, {"summary", {{"summary", {{"task", "сделать отчёт"}}}}}});
  EXPECT_EQ(project::cardPrompt(same).transcript, QString());
  auto placeholder = item("p", {{"prompt_text", "Голосовое сообщение"}, {"summary", {{"summary", {{"task", "Задача"}}}}}});
  EXPECT_EQ(project::cardPrompt(placeholder).shown, QString::fromUtf8("Задача"));
  EXPECT_FALSE(project::cardPrompt(item("a", {{"prompt_text", std::string(180, 'a')}})).longText);
  EXPECT_TRUE(project::cardPrompt(item("a", {{"prompt_text", std::string(181, 'a')}})).longText);
  EXPECT_TRUE(project::cardPrompt(item("a", {{"prompt_text", "1\n2\n3\n4"}})).longText);
  EXPECT_EQ(project::turnsWord(2), QString::fromUtf8("2 хода"));
  EXPECT_EQ(project::turnsWord(11), QString::fromUtf8("11 ходов"));
  EXPECT_EQ(project::turnsWord(21), QString::fromUtf8("21 ход"));
}

class OverviewView : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    overview = std::make_unique<vtest::FakeOverview>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1200, 800);
    window.show();
  }
  void TearDown() override {
    delete view;
    for (int i = 0; i < 3 && uitest::openModal(window); ++i) {
      uitest::openModal(window)->dismiss();
      uitest::settle();
    }
    overview->release();
    AppTheme::uninstall();
    AppStateChangesTest::TearDown();
    overview.reset();
  }
  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    return s;
  }
  static FakeJson running(const std::string& id) {
    FakeJson plan{{"title", "Отчёт"}, {"steps", FakeJson::array()}};
    for (int i = 0; i < 8; ++i)
      plan["steps"].push_back({{"text", "шаг " + std::to_string(i)}, {"status", i < 5 ? "done" : i == 5 ? "active" : "pending"}});
    return {{"thread_id", id}, {"thread_title", "Идёт " + id}, {"status", "running"}, {"thread_running", true},
            {"plan", plan}, {"live_action", {{"tool", "bash"}, {"summary", "запуск тестов"}, {"status", "waiting"}}}};
  }
  static FakeJson unread(const std::string& id) {
    return {{"thread_id", id}, {"thread_title", "Готово " + id}, {"status", "done"}, {"thread_unread", true}};
  }
  TasksOverviewView* open(AppState& s, std::optional<TasksOverviewTab> tab = std::nullopt) {
    view = new TasksOverviewView(&s, tab, [this](const OverviewTaskItem& it) { opened << it.id; }, &window, *motion);
    view->resize(520, 700);
    view->show();
    EXPECT_TRUE(eventually([&] { return !view->loading() && (view->loaded() || view->failed()); }));
    uitest::settle();
    return view;
  }

  // Motion on, on a clock the test moves.
  void driveMotion() {
    AppMotion::setDisableAnimations(&window, false);
    motion = &clock;
  }
  static FakeJson items(FakeJson (*make)(const std::string&), const std::string& prefix, int n) {
    FakeJson out = FakeJson::array();
    for (int i = 0; i < n; ++i) {
      FakeJson it = make(prefix + std::to_string(i));
      it["prompt_text"] = "Постановка " + prefix + std::to_string(i);
      out.push_back(it);
    }
    return out;
  }
  int built(QWidget* list) {
    return int(list->findChildren<QWidget*>(QRegularExpression("^overview-task-")).size());
  }

  QWidget window;
  TasksOverviewView* view = nullptr;
  std::unique_ptr<vtest::FakeOverview> overview;
  QStringList opened;
  core::ManualClock clock{10'000};
  core::Clock* motion = &core::systemClock();
};

TEST_F(OverviewView, TheTabsEaseOnTheDrivenClockAndHoldStillUnderReducedMotion) {
  overview->setBody({{"running", FakeJson::array({running("r1")})}, {"unread", FakeJson::array({unread("u1")})}});
  driveMotion();
  auto& s = started();
  open(s, TasksOverviewTab::running);
  project::OverviewTabs* tabs = view->tabs();
  EXPECT_EQ(tabs->raised(TasksOverviewTab::running), 1.0);
  EXPECT_EQ(tabs->raised(TasksOverviewTab::unread), 0.0);

  view->pickTab(TasksOverviewTab::unread);
  EXPECT_TRUE(tabs->animating());
  EXPECT_EQ(tabs->raised(TasksOverviewTab::unread), 0.0);
  clock.advance(75);
  const qreal half = tabs->raised(TasksOverviewTab::unread);
  EXPECT_GT(half, 0.5) << "ease-out: most of the way by half time";
  EXPECT_LT(half, 1.0);
  EXPECT_NEAR(tabs->raised(TasksOverviewTab::running), 1 - half, 1e-9);
  clock.advance(75);
  EXPECT_EQ(tabs->raised(TasksOverviewTab::unread), 1.0);
  EXPECT_EQ(tabs->raised(TasksOverviewTab::running), 0.0);
  // Picked back halfway through: it turns from where it stands, no jump.
  view->pickTab(TasksOverviewTab::running);
  clock.advance(30);
  const qreal mid = tabs->raised(TasksOverviewTab::running);
  view->pickTab(TasksOverviewTab::unread);
  EXPECT_NEAR(tabs->raised(TasksOverviewTab::unread), 1 - mid, 1e-9);

  // Something runs: the ring turns with the clock.
  ASSERT_TRUE(tabs->ringTurning());
  const qreal angle = tabs->ringAngle();
  clock.advance(250);
  EXPECT_NEAR(std::fmod(tabs->ringAngle() - angle + 360, 360), 90, 1e-6);

  AppMotion::setDisableAnimations(&window, true);
  view->pickTab(TasksOverviewTab::running);
  EXPECT_EQ(tabs->raised(TasksOverviewTab::running), 1.0);
  EXPECT_EQ(tabs->raised(TasksOverviewTab::unread), 0.0);
  EXPECT_FALSE(tabs->ringTurning());
  EXPECT_FALSE(tabs->animating());
  // Nothing runs: the static icon, and no frames.
  AppMotion::setDisableAnimations(&window, false);
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array({unread("u1")})}});
  runTask(view->load(true));
  EXPECT_FALSE(tabs->ringTurning());
  EXPECT_FALSE(tabs->animating());
}

TEST_F(OverviewView, ArrowKeysPickTheNextTabRoundTheRingAndEnterPicksTheFocusedOne) {
  overview->setBody({{"running", FakeJson::array({running("r1")})}, {"unread", FakeJson::array({unread("u1")})}});
  auto& s = started();
  open(s, TasksOverviewTab::running);
  QWidget* run = view->tabs()->tabWidget(TasksOverviewTab::running);
  QWidget* done = view->tabs()->tabWidget(TasksOverviewTab::unread);
  EXPECT_EQ(run->focusPolicy(), Qt::StrongFocus);
  run->setFocus();
  struct Step {
    QWidget* to;
    Qt::Key key;
    TasksOverviewTab tab;
  };
  for (const Step& step : {Step{run, Qt::Key_Right, TasksOverviewTab::unread}, Step{done, Qt::Key_Right, TasksOverviewTab::running},
                           Step{run, Qt::Key_Left, TasksOverviewTab::unread}, Step{done, Qt::Key_Down, TasksOverviewTab::running}}) {
    QTest::keyClick(step.to, step.key);
    EXPECT_EQ(view->tab(), step.tab);
    EXPECT_EQ(window.focusWidget(), view->tabs()->tabWidget(step.tab)) << "focus follows the picked tab";
  }
  EXPECT_EQ(project::overviewMemory(s).tab, 0);
  QTest::keyClick(done, Qt::Key_Return);
  EXPECT_EQ(view->tab(), TasksOverviewTab::unread);
  EXPECT_EQ(project::overviewMemory(s).tab, 1);
}

TEST_F(OverviewView, CardsAreMadeAsTheyScrollIntoViewAndEachTabKeepsItsPlace) {
  overview->setBody({{"running", items(running, "r", 60)}, {"unread", items(unread, "u", 40)}});
  auto& s = started();
  open(s, TasksOverviewTab::running);
  auto* list = view->findChild<QScrollArea*>("tasks-overview-list-running");
  ASSERT_TRUE(list);
  const int first = built(list);
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 20) << "only about two screens of the 60 cards";
  QScrollBar* bar = list->verticalScrollBar();
  for (int i = 0; i < 100 && built(list) < 60; ++i) bar->setValue(bar->maximum());
  EXPECT_EQ(built(list), 60);
  EXPECT_TRUE(list->findChild<QWidget*>("overview-task-r59")->isVisible());

  bar->setValue(1500);
  view->pickTab(TasksOverviewTab::unread);
  uitest::settle();
  auto* other = view->findChild<QScrollArea*>("tasks-overview-list-unread");
  ASSERT_TRUE(other);
  EXPECT_FALSE(view->findChild<QScrollArea*>("tasks-overview-list-running"));
  EXPECT_EQ(other->verticalScrollBar()->value(), 0);
  other->verticalScrollBar()->setValue(400);
  view->pickTab(TasksOverviewTab::running);
  uitest::settle();
  list = view->findChild<QScrollArea*>("tasks-overview-list-running");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->verticalScrollBar()->value(), 1500);
  EXPECT_LT(built(list), 60) << "cards up to the kept place, not all of them";
  view->pickTab(TasksOverviewTab::unread);
  uitest::settle();
  EXPECT_EQ(view->findChild<QScrollArea*>("tasks-overview-list-unread")->verticalScrollBar()->value(), 400);
  EXPECT_EQ(view->scrollPositions().value("tasks-overview-list-running"), 1500);
  EXPECT_EQ(view->scrollPositions().value("tasks-overview-list-unread"), 400);

  // Unfolding a plan redraws from the card's own button; the place stays.
  view->pickTab(TasksOverviewTab::running);
  uitest::settle();
  uitest::click(view->findChild<QWidget*>("overview-plan-toggle-r5"));
  EXPECT_TRUE(project::overviewMemory(s).plans.contains("r5"));
  list = view->findChild<QScrollArea*>("tasks-overview-list-running");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->verticalScrollBar()->value(), 1500);
  QWidget* card = list->findChild<QWidget*>("overview-task-r5");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->findChild<QWidget*>("overview-plan-step-0")) << "all eight steps once unfolded";
}

TEST_F(OverviewView, TheListIsOneSelectionAreaWithTheRussianMenu) {
  overview->setBody({{"running", FakeJson::array()}, {"unread", items(unread, "u", 30)}});
  auto& s = started();
  open(s, TasksOverviewTab::unread);
  QWidget* cards = view->findChild<QWidget*>("tasks-overview-cards");
  ASSERT_TRUE(cards);
  auto menuAt = [&](QWidget* on) {
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(4, 4), on->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(on, &ev);
    QMenu* menu = nullptr;
    for (QMenu* m : cards->findChildren<QMenu*>("tasks-overview-menu"))
      if (m->isVisible()) menu = m;
    EXPECT_TRUE(menu);
    return menu;
  };
  auto labels = [](QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << a->text();
    return out;
  };
  // A right click on a card's text reaches the list's menu; nothing is selected yet.
  QMenu* menu = menuAt(cards->findChild<QWidget*>("overview-prompt-u0"));
  ASSERT_TRUE(menu);
  EXPECT_EQ(labels(menu), (QStringList{"Копировать", "Выделить всё"}));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  menu->actions()[1]->trigger();
  menu->close();
  uitest::settle();
  // All of the tab, the cards not made yet included.
  const QString all = view->selectedText();
  EXPECT_TRUE(all.contains("Готово u0") && all.contains("Постановка u29")) << all.toStdString();
  EXPECT_EQ(all.count("\n\n"), 29);
  // A refresh that draws the list again keeps what is selected.
  view->showOverview(view->overview());
  EXPECT_EQ(view->selectedText(), all);
  EXPECT_FALSE(all.contains("Перейти в чат")) << "buttons are no text";
  menu = menuAt(cards);
  ASSERT_TRUE(menu && menu->actions()[0]->isEnabled());
  s.say(QString());
  menu->actions()[0]->trigger();
  menu->close();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), all);
  EXPECT_EQ(s.notice, QString::fromUtf8("Скопировано"));
  EXPECT_FALSE(s.noticeBad);

  // A drag from the first card's text to the third card selects the three; a press clears it.
  QWidget* from = cards->findChild<QWidget*>("overview-prompt-u0");
  QWidget* to = cards->findChild<QWidget*>("overview-task-u2");
  QTest::mousePress(from, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(view->selectedText().isEmpty());
  QMouseEvent move(QEvent::MouseMove, QPointF(to->geometry().center()), cards->mapToGlobal(to->geometry().center()),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(cards, &move);
  const QString three = view->selectedText();
  EXPECT_EQ(three.count("\n\n"), 2);
  EXPECT_TRUE(three.startsWith("Готово u0") || three.contains("Готово u0")) << three.toStdString();
  EXPECT_TRUE(three.contains("Постановка u2") && !three.contains("Постановка u3"));
  QTest::mouseRelease(from, Qt::LeftButton, {}, QPoint(4, 4));
  // The keys do the same.
  cards->setFocus();
  QTest::keyClick(cards, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->selectedText(), all);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(cards, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), all);
}

TEST_F(OverviewView, ThePanelSlidesAndFadesInOnTheDrivenClock) {
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array({unread("c1")})}});
  auto& s = started();
  driveMotion();
  auto shown = platform::Completion::start(project::openTasksOverview(&window, std::nullopt, {}, s, *motion));
  QWidget* panel = window.findChild<QWidget*>("tasks-overview-panel");
  ASSERT_TRUE(panel);
  const int rest = 1200 - 520, start = rest + 72;  // 6 % of the window's width further right
  EXPECT_EQ(panel->x(), start);
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->opacity(), 0.0);
  clock.advance(150);
  ASSERT_TRUE(eventually([&] { return panel->x() < start; }));
  EXPECT_GT(panel->x(), rest);
  EXPECT_GT(fade->opacity(), 0.5);
  clock.advance(150);
  ASSERT_TRUE(eventually([&] { return panel->x() == rest; }));
  EXPECT_FALSE(panel->graphicsEffect()) << "no effect left once open";
  uitest::click(window.findChild<QWidget*>("tasks-overview-close"));
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));

  // Reduced motion: open at once.
  AppMotion::setDisableAnimations(&window, true);
  shown = platform::Completion::start(project::openTasksOverview(&window, std::nullopt, {}, s, *motion));
  panel = window.findChild<QWidget*>("tasks-overview-panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->x(), rest);
  EXPECT_FALSE(panel->graphicsEffect());
  uitest::click(window.findChild<QWidget*>("tasks-overview-close"));
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));
}

// The side panel takes the keys while it is up: Esc closes it, and the focus
// goes back to where it was.
TEST_F(OverviewView, EscClosesTheSidePanelAndTheFocusComesBack) {
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array({unread("c1")})}});
  auto& s = started();
  AppMotion::setDisableAnimations(&window, true);
  auto* before = new QLineEdit(&window);
  before->show();
  window.activateWindow();
  before->setFocus();
  ASSERT_TRUE(eventually([&] { return before->hasFocus(); }));
  auto shown = platform::Completion::start(project::openTasksOverview(&window, std::nullopt, {}, s, *motion));
  QWidget* backdrop = window.findChild<QWidget*>("tasks-overview-backdrop");
  ASSERT_TRUE(backdrop);
  ASSERT_TRUE(eventually([&] {
    QWidget* f = QApplication::focusWidget();
    return f && (f == backdrop || backdrop->isAncestorOf(f));
  }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));
  EXPECT_TRUE(eventually([&] { return before->hasFocus(); }));
}

TEST_F(OverviewView, AnEqualSilentRefreshDoesNotRedrawAndTheTimerFollowsRunningTasks) {
  overview->setBody({{"running", FakeJson::array({running("r1")})}, {"unread", FakeJson::array()}});
  auto& s = started();
  open(s);
  EXPECT_EQ(view->tab(), TasksOverviewTab::running);
  EXPECT_TRUE(view->refreshing());
  ASSERT_TRUE(view->findChild<QWidget*>("overview-task-r1"));
  EXPECT_EQ(view->findChild<AppBadge*>("overview-status-r1")->text(), QString::fromUtf8("Ждёт ответа"));
  // The folded 8-step plan shows steps 3 to 7.
  QStringList steps;
  for (int i = 0; i < 8; ++i)
    if (view->findChild<QWidget*>("overview-plan-step-" + QString::number(i))) steps << QString::number(i);
  EXPECT_EQ(steps, (QStringList{"3", "4", "5", "6", "7"}));
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  view->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/tasks_overview.png");

  const int redraws = view->redraws(), hits = overview->hits();
  view->tick();
  ASSERT_TRUE(eventually([&] { return overview->hits() > hits && !view->findChild<QWidget*>("none"); }));
  ASSERT_TRUE(eventually([&] { return overview->hits() == hits + 1; }));
  uitest::settle();
  vtest::spin(50ms);
  EXPECT_EQ(view->redraws(), redraws);

  // The task finishes: the list empties, the timer stops, the tab stays.
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array({unread("r1")})}});
  runTask(view->load(true, true));
  EXPECT_FALSE(view->refreshing());
  EXPECT_EQ(view->tab(), TasksOverviewTab::unread);
}

TEST_F(OverviewView, AFirstFailureShowsRetryAndMarkingReadSendsOnce) {
  overview->setStatus(500);
  auto& s = started();
  open(s);
  EXPECT_TRUE(view->failed());
  ASSERT_TRUE(view->findChild<QWidget*>("tasks-overview-failed"));
  overview->setStatus(200);
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array({unread("c1")})}});
  runTask(view->load(true));
  EXPECT_FALSE(view->failed());
  EXPECT_EQ(view->tab(), TasksOverviewTab::unread);
  auto* read = view->findChild<AppButton*>("overview-mark-read-c1");
  ASSERT_TRUE(read);
  const auto item = view->overview().unread[0];
  changes->holdNext(vtest::FakeChanges::kRead);
  auto first = platform::Completion::start(view->markRead(item));
  auto second = platform::Completion::start(view->markRead(item));
  EXPECT_TRUE(second->finished());
  EXPECT_TRUE(view->marking().contains("c1"));
  changes->releaseAll();
  ASSERT_TRUE(eventually([&] { return first->finished(); }));
  EXPECT_TRUE(view->overview().unread.empty());
  EXPECT_TRUE(view->findChild<QWidget*>("tasks-overview-empty-unread"));
}

TEST_F(OverviewView, WideWindowsGetThePanelNarrowOnesTheSheet) {
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array({unread("c1")})}});
  auto& s = started();
  QStringList got;
  auto onOpen = [&](const OverviewTaskItem& it) { got << it.id; };
  auto shown = platform::Completion::start(project::openTasksOverview(&window, std::nullopt, onOpen, s));
  ASSERT_TRUE(eventually([&] { return window.findChild<QWidget*>("overview-open-c1") != nullptr; }));
  EXPECT_TRUE(window.findChild<QWidget*>("tasks-overview-panel"));
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/tasks_overview_panel.png");
  uitest::click(window.findChild<QWidget*>("overview-open-c1"));
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));
  EXPECT_EQ(got, QStringList{"c1"});

  window.resize(900, 800);
  uitest::settle();
  shown = platform::Completion::start(project::openTasksOverview(&window, TasksOverviewTab::unread, onOpen, s));
  ASSERT_TRUE(eventually([&] { return window.findChild<QWidget*>("overview-open-c1") != nullptr; }));
  EXPECT_FALSE(window.findChild<QWidget*>("tasks-overview-panel"));
  EXPECT_TRUE(uitest::openModal(window));
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/tasks_overview_sheet.png");
  uitest::openModal(window)->dismiss();
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));
}

}  // namespace
