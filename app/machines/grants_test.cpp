#include "machines/grants.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/human_error.h"
#include "fake_machines_admin.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

GrantCatalog catalogOf(std::initializer_list<const char*> names) {
  GrantCatalog out;
  for (const char* n : names) out.push_back(Json{{"name", n}});
  return out;
}

TEST(GrantRules, ChosenFollowTheCatalogue) {
  const GrantCatalog abc = catalogOf({"A", "B", "C", "A"});
  EXPECT_EQ(allGrants(abc), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(chosenGrants(catalogOf({"A", "B", "C"}), {"C", "A", "gone"}), (QStringList{"A", "C"}));
  EXPECT_TRUE(allGrants({}).isEmpty());
  EXPECT_TRUE(chosenGrants({}, {"A"}).isEmpty());
  EXPECT_EQ(grantTitle(Json{{"name", 7}}), "7");

  struct Case {
    Json record;
    bool platforms;
    QString line;
  } cases[] = {
      {{{"how", "uac"}, {"platforms", {"windows"}}}, true, "подтверждение Windows · Windows"},
      {{{"how", "uac"}, {"platforms", {"windows"}}}, false, "подтверждение Windows"},
      {{{"platforms", {"linux", "haiku"}}}, true, "Linux, haiku"},
      {{{"how", "odd"}, {"platforms", "macos"}}, true, ""},
      {{{"how", "settings"}, {"platforms", {"macos"}}}, true, "включить в Настройках · macOS"},
  };
  for (const auto& c : cases) EXPECT_EQ(grantInfoLine(c.record, c.platforms), c.line) << c.record.dump();
}

TEST(GrantRules, PermissionWords) {
  EXPECT_EQ(permState(Json("granted")), "granted");
  EXPECT_EQ(permState(Json{{"status", "denied"}}), "denied");
  EXPECT_EQ(permState(Json{{"state", "unknown"}, {"status", "denied"}}), "unknown");
  EXPECT_EQ(permState(Json::object()), "null");
  EXPECT_EQ(permChip("not_determined"), std::make_pair(QString("Не спрошено"), QString("quiet")));
  EXPECT_EQ(permChip("granted").second, "ok");
  EXPECT_EQ(permChip("weird").first, "—");
  EXPECT_EQ(agentVersionWords(Json{{"agent", {{"name", "python"}, {"version", "9"}}}}), "старый агент (Python)");
  EXPECT_EQ(agentVersionWords(Json{{"agent", {{"version", " 2.1 "}}}}), "Velmora Agent 2.1");
  EXPECT_EQ(agentVersionWords(Json{{"agent", Json::object()}}), "Velmora Agent");
  EXPECT_EQ(agentVersionWords(Json{{"agent", "x"}}), "");
  EXPECT_EQ(timeLeftWords(1125, 1000), "Осталось 2:05");
  EXPECT_EQ(timeLeftWords(999, 1000), "");
  EXPECT_EQ(timeLeftWords(1000, 1000), "");
  EXPECT_TRUE(wizardOf(Json{{"info", {{"wizard", "on"}}}}).empty());
}

class GrantsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
    admin->setCatalog(vtest::demoGrantCatalog());
    PanelTime::clock = clock;
  }
  void TearDown() override {
    widget.reset();
    PanelTime::clock = nullptr;
    server.stop();
    admin.reset();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return widget->findChild<W*>(name);
  }
  QString text(const QString& name) {
    auto* l = find<KitLabel>(name);
    return l ? l->text() : QStringLiteral("<none>");
  }
  bool active(const QString& name) {
    auto* b = find<AppButton>(name);
    return b && b->isActive();
  }
  int machineLoads() {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/machines";
    return n;
  }
  AgentPermissions* panel(AppState& s, const QString& id) {
    widget = std::make_unique<AgentPermissions>(&s, *AppStatePeer::machine(s, id), nullptr, wall);
    widget->resize(560, 900);
    widget->show();
    return static_cast<AgentPermissions*>(widget.get());
  }

  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  core::ManualClock wall{qint64(1'800'000'000) * 1000};
  std::unique_ptr<QWidget> widget;
};

TEST_F(GrantsTest, ListFlipsByRowOrBoxAndSelectsAll) {
  QStringList picked{"screen"};
  std::vector<QStringList> changes;
  widget = std::make_unique<GrantList>(vtest::demoGrantCatalog(), picked,
                                       [&](QStringList next) { changes.push_back(next); }, false);
  widget->resize(500, 600);
  widget->show();
  uitest::click(find("grant-row-files"));
  uitest::click(find("grant-files"));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (QStringList{"screen", "files"}));
  EXPECT_EQ(changes[1], changes[0]);
  // The list never changes its own set.
  EXPECT_FALSE(find<AppCheckbox>("grant-files")->value());
  uitest::click(find("grants-none"));
  uitest::click(find("grants-all"));
  EXPECT_TRUE(changes[2].isEmpty());
  EXPECT_EQ(changes[3], (QStringList{"files", "screen", "accessibility", "admin", "uac"}));
  EXPECT_EQ(text("grant-info-uac"), "подтверждение Windows");
  EXPECT_EQ(find<KitLabel>("grant-info-admin")->text(), "пароль администратора");
}

TEST_F(GrantsTest, PanelShowsStatesWizardAndCountdown) {
  admin->setMachines(FakeJson::array({
      {{"id", "m1"}, {"name", "Студия"}, {"platform", "macos"}, {"grants", {"files", "screen", "accessibility", "gone"}},
       {"agent", {{"version", "1.4.2"}, {"update", "1.5.0"}}},
       {"info",
        {{"permissions", {{"files", "granted"}, {"screen", {{"state", "unknown"}}}, {"admin", {{"status", "granted"}}}}},
         {"wizard",
          {{"running", true}, {"step", "screen"}, {"index", 2}, {"total", 3}, {"phase", "confirm"},
           {"deadline", wall.epochSecs() + 125}, {"results", {{"screen", "confirmed"}}}}}}}},
      {{"id", "w1"}, {"platform", "windows"}, {"agent", {{"name", "python"}}},
       {"info", {{"permissions", {{"admin", "granted"}}}}}},
  }));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  panel(s, "m1");
  ASSERT_TRUE(eventually([&] { return find("perm-summary") != nullptr; }));
  EXPECT_EQ(admin->catalogAsked().back(), "macos");
  EXPECT_EQ(text("agent-version"), "Velmora Agent 1.4.2 · есть 1.5.0");
  EXPECT_EQ(text("perm-summary"), "Выдано 1 из 3 · подтверждено вручную: 1");
  EXPECT_EQ(text("perm-chip-text-files"), "Есть");
  EXPECT_EQ(text("perm-chip-text-screen"), "Проверить нельзя");
  EXPECT_EQ(text("perm-chip-text-uac"), "—");
  EXPECT_EQ(text("perm-result-screen"), "подтверждено");
  EXPECT_EQ(text("perm-stale-admin"), "macOS ещё даёт — снимите в Системных настройках");
  EXPECT_TRUE(find("perm-open-admin") && find("perm-open-screen"));
  EXPECT_EQ(find("perm-ask-files"), nullptr);
  EXPECT_EQ(text("wizard-step"), "Шаг 2 из 3: Экран");
  EXPECT_TRUE(find("wizard-confirm"));
  EXPECT_EQ(text("wizard-left"), "Осталось 2:05");
  EXPECT_EQ(find("grants-unset"), nullptr);
  uitest::artifactDir();
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  widget->grab().save(uitest::artifactDir() + "/agent_permissions.png");

  // A second a tick; the machines reload every second tick.
  const int loads = machineLoads();
  wall.advance(1000);
  clock->advance(1s);
  EXPECT_EQ(text("wizard-left"), "Осталось 2:04");
  wall.advance(1000);
  clock->advance(1s);
  EXPECT_TRUE(eventually([&] { return machineLoads() == loads + 1; }));
  wall.advance(200'000);
  clock->advance(1s);
  EXPECT_TRUE(find<KitLabel>("wizard-left")->isHidden());
  EXPECT_EQ(static_cast<AgentPermissions*>(widget.get())->ticks(), 3);

  panel(s, "w1");
  ASSERT_TRUE(eventually([&] { return find("perm-summary") != nullptr; }));
  EXPECT_EQ(text("grants-unset"), "Доступ ещё не выбран");
  EXPECT_EQ(text("perm-summary"), "Выдано 0 из 0");
  EXPECT_EQ(text("agent-version"), "старый агент (Python)");
  EXPECT_TRUE(active("agent-update"));
  EXPECT_EQ(text("perm-stale-admin"), "macOS ещё даёт — снимите в Системных настройках");
  EXPECT_EQ(find("perm-open-admin"), nullptr);
}

TEST_F(GrantsTest, EditsBlockAsksUntilSavedAndFailuresArePrefixed) {
  admin->setMachines(FakeJson::array({
      {{"id", "m1"}, {"platform", "linux"}, {"grants", {"files", "gone"}},
       {"info", {{"permissions", {{"files", "denied"}}}, {"wizard", {{"running", true}, {"phase", "dialog"}}}}}},
  }));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  auto* p = panel(s, "m1");
  ASSERT_TRUE(eventually([&] { return find("perm-summary") != nullptr; }));
  EXPECT_EQ(find("wizard-confirm"), nullptr);
  EXPECT_TRUE(active("perm-ask-files"));
  EXPECT_TRUE(active("perm-ask-missing"));
  EXPECT_FALSE(active("perm-save"));

  uitest::click(find("perm-switch-screen"));
  EXPECT_EQ(p->edits(), (QStringList{"files", "gone", "screen"}));
  EXPECT_FALSE(active("perm-ask-files"));
  EXPECT_FALSE(active("perm-ask-missing"));
  EXPECT_TRUE(active("perm-save"));

  admin->failNextAction(500);
  uitest::click(find("perm-save-ask"));
  ASSERT_TRUE(eventually([&] { return find("access-problem") != nullptr; }));
  EXPECT_EQ(text("access-problem"), "Не сохранено. " + humanError(std::make_exception_ptr(ApiError(500, "server_error"))));
  EXPECT_TRUE(p->edits().has_value());

  // "Снять всё" takes off every switch; a grant without one stays.
  uitest::click(find("perm-none"));
  EXPECT_EQ(p->edits(), QStringList{"gone"});
  EXPECT_TRUE(active("perm-save"));
  uitest::click(find("perm-save"));
  ASSERT_TRUE(eventually([&] { return find("access-note") != nullptr; }));
  EXPECT_EQ(admin->actions().back().first, "/v1/devices/m1/grants");
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"grants":["gone"],"ask":false})");
  EXPECT_EQ(text("access-note"), "Сохранено, агент получил.");
  EXPECT_FALSE(p->edits().has_value());

  admin->setDelivered(false);
  ASSERT_TRUE(eventually([&] {
    const Json* m = AppStatePeer::machine(s, "m1");
    return m && jsonIsList(*m, "grants") && m->at("grants").size() == 1;
  }));
  uitest::click(find("perm-switch-files"));
  uitest::click(find("perm-save-ask"));
  ASSERT_TRUE(eventually([&] { return find("access-note") != nullptr; }));
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"grants":["files","gone"],"ask":true})");
  EXPECT_EQ(text("access-note"), "Сохранено. Агент не на связи: получит выбор, когда подключится.");
  ASSERT_TRUE(eventually([&] { return active("perm-ask-files"); }));
  uitest::click(find("perm-ask-files"));
  ASSERT_TRUE(eventually([&] { return find("access-problem") != nullptr; }));
  EXPECT_EQ(text("access-problem"), "Не отправлено. Агент не на связи.");
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"action":"ask","names":["files"]})");
}

// A grant the agent holds that this catalogue does not list has no switch:
// saving the owner's change leaves it in place.
TEST_F(GrantsTest, SavingChangesOnlyWhatTheOwnerChanged) {
  admin->setMachines(FakeJson::array({
      {{"id", "m1"}, {"platform", "linux"}, {"grants", {"files", "browser"}}},
  }));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  panel(s, "m1");
  ASSERT_TRUE(eventually([&] { return find("perm-switch-screen") != nullptr; }));
  EXPECT_EQ(find("perm-row-browser"), nullptr);
  uitest::click(find("perm-switch-screen"));
  uitest::click(find("perm-save"));
  ASSERT_TRUE(eventually([&] { return find("access-note") != nullptr; }));
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"grants":["files","screen","browser"],"ask":false})");
}

// The agent withdrew a grant while the owner was changing another: the save
// lays only the owner's change over what the agent now holds.
TEST_F(GrantsTest, ASaveDoesNotGiveBackWhatTheAgentGaveUpMeanwhile) {
  admin->setMachines(FakeJson::array({
      {{"id", "m1"}, {"platform", "linux"}, {"grants", {"files", "screen", "accessibility"}}},
  }));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  auto* p = panel(s, "m1");
  ASSERT_TRUE(eventually([&] { return find("perm-switch-screen") != nullptr; }));
  uitest::click(find("perm-switch-screen"));
  EXPECT_EQ(p->edits(), (QStringList{"files", "accessibility"}));
  admin->reported("m1", {{"type", "status"}, {"grants", {"files", "screen"}}, {"permissions", FakeJson::object()}});
  clock->advance(1s);
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return !find<AppSwitch>("perm-switch-accessibility")->value(); }));
  EXPECT_FALSE(find<AppSwitch>("perm-switch-screen")->value());
  uitest::click(find("perm-save"));
  ASSERT_TRUE(eventually([&] { return find("access-note") != nullptr; }));
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"grants":["files"],"ask":false})");
  // The saved switches stand until the record follows.
  EXPECT_FALSE(find<AppSwitch>("perm-switch-screen")->value());
}

// What the Linux agent holds, against what the install dialog offers there.
TEST_F(GrantsTest, ALinuxAgentShowsEveryGrantItCanHoldAndWhatIsInForce) {
  admin->setCatalog(vtest::demoServerCatalog());
  admin->setCatalogByPlatform(true);
  admin->setMachines(FakeJson::array({
      {{"id", "m1"}, {"platform", "linux"}, {"grants", {"files", "terminal", "browser"}},
       {"info",
        {{"permissions",
          {{"admin", "granted"}, {"files", "granted"}, {"terminal", "granted"}, {"browser", "granted"},
           {"screen_recording", "denied"}, {"accessibility", "denied"}}}}}},
  }));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  panel(s, "m1");
  ASSERT_TRUE(eventually([&] { return find("perm-summary") != nullptr; }));
  EXPECT_EQ(text("perm-summary"), "Выдано 3 из 3");
  for (const char* n : {"files", "terminal", "browser", "screen_recording", "accessibility"})
    EXPECT_NE(find(QStringLiteral("perm-row-") + n), nullptr) << n;
  EXPECT_EQ(text("perm-chip-text-browser"), "Есть");
  EXPECT_EQ(text("perm-chip-text-accessibility"), "Нет");
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  widget->grab().save(uitest::artifactDir() + "/agent_permissions_linux.png");
}

TEST_F(GrantsTest, CatalogueAsAListShowsTheRetryRow) {
  admin->setCatalogBody(R"([{"name":"files"}])");
  admin->setMachines(FakeJson::array({{{"id", "m1"}, {"platform", "linux"}}}));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  panel(s, "m1");
  ASSERT_TRUE(eventually([&] { return find("grants-problem") != nullptr; }));
  auto* problem = find("grants-problem")->findChild<KitLabel*>();
  EXPECT_TRUE(problem->text().startsWith("Список доступов не загружен. ")) << problem->text().toStdString();
  EXPECT_GT(problem->text().size(), QString("Список доступов не загружен. ").size());
  EXPECT_EQ(find("perm-save"), nullptr);
  admin->setCatalog(vtest::demoGrantCatalog());
  uitest::click(find("grants-retry"));
  ASSERT_TRUE(eventually([&] { return find("perm-row-files") != nullptr; }));
  EXPECT_EQ(find("grants-problem"), nullptr);
}

}  // namespace
}  // namespace machines
