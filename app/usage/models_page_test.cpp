// The models section: provider groups (reach, summary, the open memory and
// the lists kept while a group is open) and the page against the local
// server (cache first, seen once, check boxes, the hide question, numbered
// loads), and the service tasks' age texts.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "fake_models.h"
#include "settings_kit/live_key_gemini.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "usage/models_page.h"
#include "usage/models_view.h"
#include "usage/service_models_page.h"

namespace {

using models::ModelsPage;
using models::ProviderGroup;
using models::ProviderReach;
using vtest::FakeJson;
using vtest::FakeModels;
using vtest::runTask;

Json parse(const char* text) { return Json::parse(text); }

// Clicks a group's model row where the list draws it.
void clickRow(ProviderGroup* g, int i) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  models::ModelRowList* list = g->rows();
  ASSERT_LT(i, list->itemCount());
  ASSERT_FALSE(list->itemRect(i).isEmpty());
  QTest::mouseClick(list, Qt::LeftButton, {}, list->itemRect(i).center());
}

TEST(ProviderGroupTexts, ReachByState) {
  struct Case {
    const char* record;
    ProviderReach reach;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id": "claude", "state": "available"})", ProviderReach::ready, ""},
           {R"({"id": "claude", "state": "busy"})", ProviderReach::ready, ""},
           {R"({"id": "kimi", "state": "disabled"})", ProviderReach::signedOut, "Ошибка авторизации"},
           {R"({"id": "kimi"})", ProviderReach::unreachable, "временно недоступно"},
           {R"({"id": "kimi", "state": 3})", ProviderReach::unreachable, "временно недоступно"},
           {R"({"id": "gemini2", "state": "unsupported"})", ProviderReach::refused, "Google не обслуживает этот вход"},
           {R"({"state": "unsupported"})", ProviderReach::refused, "Google не обслуживает этот вход"},
           {R"({"id": "kimi", "state": "unsupported"})", ProviderReach::refused, "Kimi не обслуживает этот вход"},
       }) {
    const Json r = parse(c.record);
    EXPECT_EQ(models::providerReach(r), c.reach) << c.record;
    EXPECT_EQ(models::providerReachText(r), QString::fromUtf8(c.text)) << c.record;
  }
}

TEST(ProviderGroupTexts, Summary) {
  const char* two = R"([{"id": "a"}, {"id": "b", "visible": false}])";
  struct Case {
    std::string record;
    const char* plan;
    const char* summary;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"state": "available", "added": 3, "total": 12345, "models": [{"id": "a"}]})", "",
            "Добавлено 3 из 12 345"},
           {R"({"state": "available", "added": 3, "models": [{"id": "a"}]})", "", "Добавлено 3"},
           {R"({"state": "available", "added": "x", "shared": true, "models": )" + std::string(two) + "}", "",
            "Общее подключение · Добавлено 2 · включено 1"},
           {R"({"state": "available", "shared": true, "email": "  a@b.c ", "models": )" + std::string(two) + "}",
            "Max", "Общий аккаунт · лимит общий для всех пользователей · Max · a@b.c · Включено 1 из 2"},
           {R"({"id": "zai", "models": "not a list"})", "", "временно недоступно"},
       }) {
    EXPECT_EQ(models::groupSummary(Json::parse(c.record), QString::fromUtf8(c.plan)), QString::fromUtf8(c.summary))
        << c.record;
  }
  EXPECT_EQ(models::spacedCount(1048576), "1 048 576");
  for (const auto& [n, noun] : std::vector<std::pair<int, const char*>>{
           {1, "модель"}, {21, "модель"}, {3, "модели"}, {22, "модели"}, {5, "моделей"}, {11, "моделей"},
           {12, "моделей"}, {111, "моделей"}})
    EXPECT_EQ(models::modelsNoun(n), QString::fromUtf8(noun)) << n;
}

TEST(ServiceTexts, Ages) {
  const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(14, 30));
  const auto at = [&](qint64 secsAgo) { return Json(double(now.toSecsSinceEpoch() - secsAgo)); };
  EXPECT_EQ(models::serviceWhen(at(30), now), "только что");
  EXPECT_EQ(models::serviceWhen(at(-600), now), "только что");
  EXPECT_EQ(models::serviceWhen(at(59), now), "только что");
  EXPECT_EQ(models::serviceWhen(at(300), now), "5 мин назад");
  EXPECT_EQ(models::serviceWhen(at(3 * 3600), now), "3 ч назад");
  // Across midnight and a day back the date is named.
  const QDateTime early = QDateTime(QDate(2026, 3, 5), QTime(1, 0));
  EXPECT_EQ(models::serviceWhen(Json(double(early.toSecsSinceEpoch() - 3 * 3600)), early), "Вчера, 22:00");
  EXPECT_EQ(models::serviceWhen(at(24 * 3600), now), "Вчера, 14:30");
  EXPECT_EQ(models::serviceWhen(Json("soon"), now), "");
  EXPECT_EQ(models::serviceWhen(Json(), now), "");
  // After a verb: a clock time, not an age ("с 56 мин назад").
  EXPECT_EQ(models::serviceSince(at(56 * 60), now), "с 13:34");
  EXPECT_EQ(models::serviceSince(at(-600), now), "с 14:40");
  EXPECT_EQ(models::serviceSince(at(24 * 3600), now), "с 14:30 вчера");
  EXPECT_EQ(models::serviceSince(at(3 * 24 * 3600), now), "с 2 марта, 14:30");
  EXPECT_EQ(models::serviceSince(Json("soon"), now), "");
}

class GroupViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    ProviderGroup::opened().clear();
  }
  void TearDown() override {
    ProviderGroup::opened().clear();
    AppTheme::uninstall();
  }
  static QString listLabel(ProviderGroup* g, const QString& key) { return g->rows()->labelText(key); }
  // A group placed in the shown window at a width, laid out.
  ProviderGroup* place(ProviderGroup* g) {
    window.show();
    g->resize(600, g->heightForWidth(600));
    g->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return g;
  }
  QWidget window;
};

TEST_F(GroupViewTest, AnUntickedModelStaysUntilTheGroupReopens) {
  Json group = parse(R"({"id": "claude", "state": "available", "models": [
      {"id": "claude/a", "label": "Claude · A"}, {"id": "claude/b", "label": "Claude · B"}]})");
  ProviderGroup::Inputs in;
  in.group = group;
  std::vector<std::pair<QString, bool>> changes;
  in.onModelChanged = [&](const Json& m, bool v) { changes.push_back({jsonText(m, "id"), v}); };
  auto* g = place(new ProviderGroup(in, &window));
  EXPECT_FALSE(g->isOpen());
  EXPECT_EQ(g->rows()->itemCount(), 0);
  g->toggle();
  g->resize(600, g->heightForWidth(600));
  ASSERT_EQ(g->rows()->itemCount(), 2);
  EXPECT_EQ(listLabel(g, "claude-on"), "Включённые · 2");
  clickRow(g, 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(QStringLiteral("claude/b"), false));

  // The page changes the record and builds the group again: the row stays.
  group["models"][1]["visible"] = false;
  in.group = group;
  g->setInputs(in);
  // The row stays, and the list counts what is ticked, as the summary does.
  EXPECT_EQ(listLabel(g, "claude-on"), "Включённые · 1");
  EXPECT_TRUE(models::groupSummary(group, QString()).contains(QStringLiteral("Включено 1 из 2")));
  EXPECT_EQ(listLabel(g, "claude-off"), "");
  EXPECT_FALSE(g->rows()->row(1).shown());
  g->toggle();
  g->toggle();
  EXPECT_EQ(listLabel(g, "claude-on"), "Включённые · 1");
  EXPECT_EQ(listLabel(g, "claude-off"), "Выключенные · 1");
  // The memory outlives the widget.
  delete g;
  EXPECT_TRUE(ProviderGroup::opened().contains("claude"));
}

TEST_F(GroupViewTest, SearchOpensEveryGroupAndSignedOutRowsAreOff) {
  ProviderGroup::Inputs in;
  in.group = parse(R"({"id": "gemini2", "state": "not_connected", "auto_new": true, "models": [{"id": "gemini2/x"}]})");
  in.searching = true;
  int signIns = 0;
  in.onSignIn = [&] { ++signIns; };
  auto* g = new ProviderGroup(in, &window);
  EXPECT_TRUE(g->isOpen());
  EXPECT_EQ(g->findChild<LucideIcon*>("group-chevron"), nullptr);
  ASSERT_EQ(g->rows()->itemCount(), 1);
  EXPECT_FALSE(g->rows()->row(0).enabled());
  auto* autoNew = g->findChild<AppRow*>("gemini2-auto-new");
  ASSERT_NE(autoNew, nullptr);
  EXPECT_FALSE(autoNew->rowSwitch()->isEnabled() && autoNew->rowSwitch()->active());
  auto* login = g->findChild<AppRow*>("gemini2-login");
  ASSERT_NE(login, nullptr);
  QTest::mouseClick(login, Qt::LeftButton);
  EXPECT_EQ(signIns, 1);
  // Without the search the open memory decides.
  in.searching = false;
  g->setInputs(in);
  EXPECT_FALSE(g->isOpen());
  EXPECT_NE(g->findChild<LucideIcon*>("group-chevron"), nullptr);
  EXPECT_NE(g->findChild<AppRow*>("gemini2-login"), nullptr);
}

TEST_F(GroupViewTest, TabReachesTheRowsSpaceTicksAndTheReaderNamesEach) {
  ProviderGroup::Inputs in;
  in.group = parse(R"({"id": "claude", "state": "available", "auto_new": false, "models": [
      {"id": "claude/a", "name": "Alpha", "is_default": true},
      {"id": "claude/b", "name": "Beta", "visible": false, "superseded_by": "claude/c"}]})");
  std::vector<std::pair<QString, bool>> changes;
  in.onModelChanged = [&](const Json& m, bool v) { changes.push_back({jsonText(m, "id"), v}); };
  ProviderGroup::opened().insert("claude");
  auto* lay = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  lay->addWidget(field);
  auto* g = new ProviderGroup(in, &window);
  lay->addWidget(g);
  lay->addStretch(1);
  window.resize(600, 600);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  models::ModelRowList* list = g->rows();
  ASSERT_EQ(list->itemCount(), 2);
  // A busy call makes the card's rows anew, after the header and the list were made.
  in.busy = true;
  g->setInputs(in);
  in.busy = false;
  g->setInputs(in);

  // Tab walks the card top to bottom: header, the switch row (and its switch), the rows.
  field->setFocus();
  QStringList walked;
  for (int i = 0; i < 6 && QApplication::focusWidget() != list; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget()->objectName();
  }
  ASSERT_EQ(QApplication::focusWidget(), list) << walked.join(", ").toStdString();
  ASSERT_GE(walked.size(), 3);
  EXPECT_EQ(walked[0], "group-head-claude");
  EXPECT_EQ(walked[1], "claude-auto-new");
  EXPECT_EQ(list->focusKey(), "model-claude/a");
  EXPECT_TRUE(list->focusShown());
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->focusKey(), "model-claude/b");
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(QStringLiteral("claude/b"), true));

  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->childCount(), 2);
  struct Case {
    const char* name;
    bool checked;
  };
  const Case cases[] = {{"Показывать Alpha в выборе модели, по умолчанию", true},
                        {"Показывать Beta в выборе модели, устарела", false}};
  for (int i = 0; i < 2; ++i) {
    QAccessibleInterface* row = node->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::CheckBox);
    EXPECT_EQ(row->text(QAccessible::Name), QString::fromUtf8(cases[i].name));
    EXPECT_EQ(bool(row->state().checked), cases[i].checked);
    EXPECT_FALSE(row->state().disabled);
  }
  EXPECT_EQ(node->child(1)->state().focused, true);
  // The hidden superseded row is dimmed; the shown one is not.
  EXPECT_FALSE(list->row(0).dimmed());
  EXPECT_TRUE(list->row(1).dimmed());
  // The reader's toggle does what Space does.
  node->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], std::make_pair(QStringLiteral("claude/a"), false));

  // Rows of a provider that lost its sign-in take no focus and no toggle.
  in.group["state"] = "not_connected";
  g->setInputs(in);
  EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(node->child(0)->state().disabled);
  EXPECT_TRUE(node->child(0)->actionInterface()->actionNames().isEmpty());
}

TEST_F(GroupViewTest, OpeningAndClosingGrowsTheCardOver180ms) {
  AppMotion::setDisableAnimations(&window, false);
  ProviderGroup::Inputs in;
  in.group = parse(R"({"id": "claude", "state": "available", "models": [
      {"id": "claude/a"}, {"id": "claude/b"}, {"id": "claude/c"}]})");
  auto* lay = new QVBoxLayout(&window);
  auto* g = new ProviderGroup(in, &window);
  lay->addWidget(g);
  lay->addStretch(1);
  window.resize(600, 800);
  window.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int closed = g->height();
  EXPECT_EQ(g->turn(), 0);

  g->toggle();
  QVariantAnimation* grow = g->heightAnimation();
  ASSERT_NE(grow, nullptr);
  EXPECT_EQ(grow->duration(), 180);
  EXPECT_EQ(grow->easingCurve().type(), QEasingCurve::OutCubic);
  // At the start the card still shows its closed height, its rows cut below.
  EXPECT_EQ(g->heightForWidth(600), closed);
  grow->setCurrentTime(90);
  const int half = g->heightForWidth(600);
  EXPECT_GT(g->turn(), 0.5);  // ease-out: past half way at half time
  grow->setCurrentTime(180);
  EXPECT_EQ(g->heightAnimation(), nullptr);
  const int open = g->heightForWidth(600);
  EXPECT_GT(half, closed + (open - closed) / 2);
  EXPECT_LT(half, open);
  EXPECT_EQ(g->turn(), 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(g->height(), open);
  EXPECT_GE(open, closed + 3 * 44);

  g->toggle();
  QVariantAnimation* shrink = g->heightAnimation();
  ASSERT_NE(shrink, nullptr);
  EXPECT_EQ(g->heightForWidth(600), open);
  shrink->setCurrentTime(180);
  EXPECT_EQ(g->heightForWidth(600), closed);
  EXPECT_EQ(g->turn(), 0);

  // With reduced motion the card jumps.
  AppMotion::setDisableAnimations(&window, true);
  g->toggle();
  EXPECT_EQ(g->heightAnimation(), nullptr);
  EXPECT_EQ(g->heightForWidth(600), open);
}

class ModelsPageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    models = std::make_unique<FakeModels>(server, *auth);
    PageCache::clear();
    ProviderGroup::opened().clear();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    models->releaseAll();
    PageCache::clear();
    ProviderGroup::opened().clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    models.reset();
  }
  ModelsPage* page() {
    auto* p = new ModelsPage(&makeState(), &window);
    p->resize(900, 800);
    p->show();
    return p;
  }
  std::vector<vtest::RecordedRequest> seen(const std::string& method, const std::string& prefix) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/models");
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(dir + u'/' + name + QStringLiteral(".png")));
  }

  QWidget window;
  std::unique_ptr<FakeModels> models;
};

TEST_F(ModelsPageTest, APickedServiceModelLeadsTheChainAndEndsTheOldFailure) {
  const QDateTime now = QDateTime::currentDateTime();
  models->setService(FakeModels::demoService(now.toSecsSinceEpoch()));
  chats->setModels({{"models", Json::array({{{"id", "claude/sonnet"}, {"label", "Claude · Sonnet 4.5"}},
                                            {{"id", "claude/opus"}, {"label", "Claude · Opus 4.1"}, {"provider", "claude"}}})}});
  AppState& s = makeState();
  const auto open = [&] {
    auto* p = new models::ServiceModelsPage(&s, &window);
    p->resize(700, 800);
    p->show();
    EXPECT_TRUE(eventually([&] { return p->roles().has_value() && !p->loading(); }));
    uitest::settle();
    return p;
  };
  const auto pick = [&](models::ServiceModelsPage* page, const char* role, const char* model) {
    const std::size_t puts = seen("PUT", "/v1/service-models").size();
    uitest::click(page->findChild<QWidget*>(role));
    QWidget* row = nullptr;
    ASSERT_TRUE(eventually([&] { return (row = window.findChild<QWidget*>(model)) != nullptr; }));
    uitest::settle();
    uitest::click(row);
    ASSERT_TRUE(eventually([&] { return page->busy().isEmpty() && seen("PUT", "/v1/service-models").size() > puts; }));
    uitest::settle();
  };
  models::ServiceModelsPage* p = open();
  ASSERT_NE(p->findChild<QWidget*>("warn-review"), nullptr);
  pick(p, "choose-review", "pick-claude/sonnet");
  const auto check = [&](models::ServiceModelsPage* page, const char* when) {
    EXPECT_EQ(page->findChild<QWidget*>("warn-review"), nullptr) << when;
    auto* chain = page->findChild<QLabel*>("chain-review");
    ASSERT_NE(chain, nullptr) << when;
    EXPECT_TRUE(chain->text().contains("1. Claude · Sonnet 4.5")) << chain->text().toStdString();
  };
  check(p, "after the pick");
  delete p;
  p = open();
  check(p, "reopened");

  // A model no chain held before is named as the model list names it, not by its id.
  pick(p, "choose-title", "pick-claude/opus");
  auto* chain = p->findChild<QLabel*>("chain-title");
  ASSERT_NE(chain, nullptr);
  EXPECT_TRUE(chain->text().contains("1. Claude · Opus 4.1")) << chain->text().toStdString();
  EXPECT_FALSE(chain->text().contains("claude/opus")) << chain->text().toStdString();
}

TEST_F(ModelsPageTest, CachedDataShowsAtOnceAndSeenIsToldOnce) {
  PageCache::put(api.get(), ModelsPage::managePath(), FakeModels::sample());
  ModelsPage* p = page();
  EXPECT_FALSE(p->loading());
  EXPECT_TRUE(p->refreshing());
  EXPECT_EQ(p->groups().size(), 3);
  ASSERT_TRUE(eventually([&] { return p->started()->finished() && seen("PUT", "/v1/models/manage").size() == 1; }));
  EXPECT_FALSE(p->refreshing());
  EXPECT_EQ(Json::parse(seen("PUT", "/v1/models/manage")[0].body), parse(R"({"seen": ["claude", "openrouter"]})"));
  // A second load, also one after the server refuses the first tell, says nothing more.
  runTask(p->load(true));
  runTask(p->load(false, true));
  EXPECT_EQ(seen("PUT", "/v1/models/manage").size(), 1u);
  EXPECT_TRUE(p->seenTold());
}

TEST_F(ModelsPageTest, UntickingSendsPrefsWithQuotedPiecesOnEveryCopy) {
  const std::string odd = "openrouter/meta llama/4+x:y~z";
  FakeJson data = FakeModels::sample();
  for (auto& g : data["providers"])
    g["models"].push_back({{"id", odd}, {"label", "Odd"}, {"visible", true}});
  models->setManage(data);
  ModelsPage* p = page();
  ASSERT_TRUE(eventually([&] { return p->started()->finished(); }));
  p->setQuery("odd");
  ASSERT_EQ(p->groups().size(), 3);
  ProviderGroup* g = p->group("gemini");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->rows()->itemCount(), 1);
  clickRow(g, 0);
  ASSERT_TRUE(eventually([&] { return seen("PUT", "/v1/models/openrouter").size() == 1; }));

  // Python's urllib.parse.quote of each piece.
  QProcess py;
  py.start("/usr/bin/python3",
           {"-c", "import sys, urllib.parse as u; print('/'.join(u.quote(p) for p in sys.argv[1].split('/')))",
            QString::fromStdString(odd)});
  ASSERT_TRUE(py.waitForFinished());
  const std::string quoted = py.readAllStandardOutput().trimmed().toStdString();
  const auto put = seen("PUT", "/v1/models/openrouter")[0];
  EXPECT_EQ(put.path, "/v1/models/" + quoted + "/prefs");
  EXPECT_EQ(Json::parse(put.body), parse(R"({"visible": false})"));
  for (const Json& group : (*p->data())["providers"])
    EXPECT_EQ(group["models"].back()["visible"], false) << group["id"];
  EXPECT_EQ((*PageCache::peek(api.get(), ModelsPage::managePath()))["providers"][0]["models"].back()["visible"], false);

  // A refused tick puts the box back everywhere.
  models->fail(FakeModels::Call::prefs, 500, "boom");
  clickRow(p->group("claude"), 0);
  ASSERT_TRUE(eventually([&] { return seen("PUT", "/v1/models/openrouter").size() == 2 && SessionFace(states.back().get()).notice().bad; }));
  for (const Json& group : (*p->data())["providers"])
    EXPECT_EQ(group["models"].back()["visible"], false) << group["id"];
}

TEST_F(ModelsPageTest, UntickingLeavesTheListWhereItWas) {
  models->setManage(FakeModels::demoManage());
  window.resize(900, 360);
  ModelsPage* p = page();
  p->resize(900, 360);
  ASSERT_TRUE(eventually([&] { return p->started()->finished(); }));
  for (const QString& id :
       {QStringLiteral("claude"), QStringLiteral("gemini"), QStringLiteral("openrouter")})
    if (ProviderGroup* g = p->group(id); g && !g->isOpen()) g->toggle();
  uitest::settle();
  auto* scroll = p->findChild<QScrollArea*>("models-list");
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 200);
  ProviderGroup* g = p->group("claude");
  models::ModelRowList* list = g->rows();
  // A superseded model's row (unticking it changes the group's own rows) under the pointer.
  int row = -1;
  for (int i = 0; i < list->itemCount() && row < 0; ++i)
    if (list->row(i).id() == "claude/sonnet-3-7") row = i;
  ASSERT_GE(row, 0);
  scroll->verticalScrollBar()->setValue(list->mapTo(scroll->widget(), list->itemRect(row).center()).y() - 150);
  uitest::settle();
  const int before = scroll->verticalScrollBar()->value();
  const QPoint at = list->mapTo(scroll->viewport(), list->itemRect(row).center());
  const size_t puts = seen("PUT", "/v1/models/").size();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::mouseClick(list, Qt::LeftButton, {}, list->itemRect(row).center());
  EXPECT_TRUE(list->hasFocus() || list->isAncestorOf(QApplication::focusWidget()));
  ASSERT_TRUE(eventually([&] { return seen("PUT", "/v1/models/").size() > puts && p->started()->finished(); }));
  uitest::settle();
  EXPECT_EQ(scroll->verticalScrollBar()->value(), before);
  list = p->group("claude")->rows();
  EXPECT_EQ(list->mapTo(scroll->viewport(), list->itemRect(row).center()), at);
}

TEST_F(ModelsPageTest, OnlyGooglesGroupCarriesTheLiveVoiceKeyRow) {
  ModelsPage* p = page();
  ASSERT_TRUE(eventually([&] { return p->started()->finished(); }));
  for (const QString& id :
       {QStringLiteral("gemini"), QStringLiteral("claude"), QStringLiteral("openrouter")}) {
    ProviderGroup* g = p->group(id);
    ASSERT_NE(g, nullptr) << id.toStdString();
    if (!g->isOpen()) g->toggle();
    if (QVariantAnimation* grow = g->heightAnimation()) grow->setCurrentTime(grow->duration());
    QCoreApplication::processEvents();
    EXPECT_EQ(g->findChildren<settings::GeminiKeyRow*>().size(), id == u"gemini" ? 1 : 0) << id.toStdString();
  }
  // The row asks the server for the key's state.
  ASSERT_TRUE(eventually([&] { return !seen("GET", "/v1/integrations/gemini-key").empty(); }));
}

TEST_F(ModelsPageTest, HideAsksWithThePluralAndNamesTheProvider) {
  models->setManage(FakeModels::demoManage());
  ModelsPage* p = page();
  // The seen providers are told first.
  ASSERT_TRUE(eventually([&] { return p->started()->finished() && seen("PUT", "/v1/models/manage").size() == 1; }));
  QString asked;
  p->confirm = [&](QWidget*, QString title, QString) -> QCoro::Task<bool> {
    asked = title;
    co_return true;
  };
  ProviderGroup* g = p->group("claude");
  g->toggle();
  auto* hide = g->findChild<AppRow*>("claude-hide-old");
  ASSERT_NE(hide, nullptr);
  shot(p, "catalogue");
  QTest::mouseClick(hide, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return p->busy().isEmpty() && seen("PUT", "/v1/models/manage").size() == 2; }));
  EXPECT_EQ(asked, "Скрыть 3 модели?");
  EXPECT_EQ(Json::parse(seen("PUT", "/v1/models/manage")[1].body), parse(R"({"hide_superseded": ["claude"]})"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(p->group("claude")->findChild<AppRow*>("claude-hide-old"), nullptr);
}

TEST_F(ModelsPageTest, OnlyTheNewestLoadIsShownAndKept) {
  models->holdNext("GET /v1/models/manage");
  ModelsPage* p = page();
  ASSERT_TRUE(eventually([&] { return models->held("GET /v1/models/manage") == 1; }));
  FakeJson newer = FakeModels::sample();
  newer["providers"].erase(newer["providers"].begin());
  models->setManage(newer);
  runTask(p->load(false, true));
  EXPECT_EQ(p->groups().size(), 2);
  models->release("GET /v1/models/manage");
  ASSERT_TRUE(eventually([&] { return p->started()->finished(); }));
  EXPECT_EQ(p->groups().size(), 2);
  EXPECT_EQ(*p->data(), newer);
  EXPECT_EQ(*PageCache::peek(api.get(), ModelsPage::managePath()), newer);
}

TEST_F(ModelsPageTest, TypingASearchKeepsTheFieldAndOpensEveryMatch) {
  models->setManage(FakeModels::demoManage());
  ModelsPage* p = page();
  ASSERT_TRUE(eventually([&] { return p->started()->finished(); }));
  window.activateWindow();
  p->searchField()->lineEdit()->setFocus();
  QTest::keyClicks(p->searchField()->lineEdit(), "sonnet");
  EXPECT_EQ(p->query(), "sonnet");
  EXPECT_TRUE(p->searchField()->lineEdit()->hasFocus());
  ASSERT_EQ(p->groups().size(), 1);
  EXPECT_TRUE(p->groups()[0]->isOpen());
  EXPECT_EQ(p->groups()[0]->rows()->itemCount(), 3);
  QTest::keyClicks(p->searchField()->lineEdit(), "zzz");
  EXPECT_TRUE(p->groups().isEmpty());
  // Only the shown list's note: a list made again leaves its old one to deferred deletion.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(p->findChild<QWidget*>("models-nothing")->isVisible());
}

TEST_F(ModelsPageTest, NotFoundAndBadAnswers) {
  models->fail(FakeModels::Call::manage, 404, "not_found");
  ModelsPage* p = page();
  ASSERT_TRUE(eventually([&] { return p->started()->finished(); }));
  EXPECT_TRUE(p->unavailable());
  models->clear(FakeModels::Call::manage);
  // Providers that are not maps and models as a map: skipped, no crash.
  models->answerRaw(FakeModels::Call::manage,
                    R"({"providers": [7, "x", {"id": "kimi", "models": {"a": 1}, "total": 1e300}]})");
  runTask(p->load());
  EXPECT_FALSE(p->unavailable());
  ASSERT_EQ(p->groups().size(), 1);
  EXPECT_EQ(p->groups()[0]->summary(), "временно недоступно");
}

}  // namespace
