// View settings, the access level and the chat menus' patches: what is kept
// in the preferences, what goes to the fake server and what the user reads.

#include <gtest/gtest.h>

#include <cmath>

#include "api/api_error.h"
#include "api/human_error.h"
#include "app_state_test_fixture.h"
#include "run_task.h"
#include "state/view_settings.h"

namespace apptest {
namespace {

using vtest::FakeChanges;

const QString kFull = QStringLiteral("Полный доступ: агент работает без подтверждений — ключи, команды и выпуск сам.");
const QString kLimited = QStringLiteral("Ограниченный доступ: действия с ключами и командами снова подтверждаете вы.");

QString refusedText() { return humanError(std::make_exception_ptr(ApiError(400, QStringLiteral("refused")))); }

// ---- App-wide display settings ----------------------------------------------------

class DisplaySettings : public ::testing::Test {
 protected:
  void TearDown() override {
    KeptTextScale::instance().setValue(1.0);
    AppThemeMode::instance().setValue(ThemeMode::system);
  }
  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
};

TEST_F(DisplaySettings, TextScalesAreClampedSteppedAndHeldWithTwoDecimals) {
  struct Case {
    Json value;
    double scale;
  };
  const std::vector<Case> cases{
      {"1,23", 1.25}, {" 1.3 ", 1.3}, {"2", 1.5},      {0.5, 0.8},           {1.124, 1.1},
      {1.126, 1.15},  {1.15, 1.15},   {"много", 1.0},  {true, 1.0},          {Json(), 1.0},
      {"", 1.0},      {"nan", 1.0},   {"inf", 1.0},    {std::nan(""), 1.0},  {Json::array({1.2}), 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // Exactly the double that two decimals give.
    EXPECT_EQ(parseTextScale(c.value), c.scale);
  }
  EXPECT_EQ(textScalePercent(1.15), 115);
  EXPECT_EQ(textScalePercent(0.8), 80);
}

TEST_F(DisplaySettings, SettingTheScaleKeepsItAsARealNumberEvenWhenUnchanged) {
  setTextScale(prefs.get(), 1.49);
  EXPECT_EQ(KeptTextScale::instance().value(), 1.5);
  prefs->remove(QStringLiteral("kavri.text_scale"));
  stepTextScale(prefs.get(), 1);
  EXPECT_EQ(KeptTextScale::instance().value(), 1.5) << "one step up from the top stays";
  EXPECT_EQ(prefs->getNumber(QStringLiteral("kavri.text_scale")), 1.5) << "and is written all the same";
  stepTextScale(prefs.get(), -3);
  EXPECT_EQ(KeptTextScale::instance().value(), 1.35);
  resetTextScale(prefs.get());
  EXPECT_EQ(KeptTextScale::instance().value(), 1.0);
  EXPECT_EQ(prefs->getNumber(QStringLiteral("kavri.text_scale")), 1.0);
  EXPECT_FALSE(prefs->getInt(QStringLiteral("kavri.text_scale"))) << "1.0, not the integer 1";

  prefs->setString(QStringLiteral("kavri.text_scale"), QStringLiteral("1,1"));
  runTask(loadTextScale(*prefs));
  EXPECT_EQ(KeptTextScale::instance().value(), 1.1);
  prefs->setBool(QStringLiteral("kavri.text_scale"), true);
  runTask(loadTextScale(*prefs));
  EXPECT_EQ(KeptTextScale::instance().value(), 1.0);
}

TEST_F(DisplaySettings, ThemeModesAreKeptByName) {
  setThemeMode(prefs.get(), ThemeMode::dark);
  EXPECT_EQ(AppThemeMode::instance().value(), ThemeMode::dark);
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.theme_mode")), QStringLiteral("dark"));
  prefs->setString(QStringLiteral("kavri.theme_mode"), QStringLiteral("sepia"));
  runTask(loadThemeMode(*prefs));
  EXPECT_EQ(AppThemeMode::instance().value(), ThemeMode::system);
  prefs->setString(QStringLiteral("kavri.theme_mode"), QStringLiteral("light"));
  runTask(loadThemeMode(*prefs));
  EXPECT_EQ(AppThemeMode::instance().value(), ThemeMode::light);
}

// ---- Per-user view settings --------------------------------------------------------

class ViewTest : public AppStateChangesTest {
 protected:
  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    return s;
  }
  int notifications(AppState& s, const std::function<void()>& act) {
    int n = 0;
    auto conn = QObject::connect(&s, &AppState::changed, [&] { ++n; });
    act();
    QObject::disconnect(conn);
    return n;
  }
  std::vector<FakeJson> bodies(const std::string& method, const std::string& path) const {
    std::vector<FakeJson> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(FakeJson::parse(r.body, nullptr, false));
    return out;
  }
  std::size_t gets(const std::string& path, const std::string& query = "") const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" && r.path == path && r.query == query;
    return n;
  }
};

TEST_F(ViewTest, SidebarSectionsAndWorkLogViewAreKeptButDayGroupsAreNot) {
  prefs->setStringList(QStringLiteral("kavri.sidebar.collapsed"),
                       {QStringLiteral("day.2026-01-01"), QStringLiteral("shared")});
  prefs->setString(QStringLiteral("kavri.activity_view"), QStringLiteral("thinking"));
  auto& s = started();
  EXPECT_EQ(s.sidebarCollapsed, QSet<QString>{QStringLiteral("shared")});
  EXPECT_EQ(s.activityView, ActivityView::thinking);

  s.toggleSection(QStringLiteral("shared"));
  s.toggleSection(QStringLiteral("day.2026-02-02"));
  EXPECT_EQ(notifications(s, [&] { s.toggleSection(QStringLiteral("projects")); }), 1);
  EXPECT_EQ(s.sidebarCollapsed, (QSet<QString>{QStringLiteral("day.2026-02-02"), QStringLiteral("projects")}));
  EXPECT_EQ(prefs->getStringList(QStringLiteral("kavri.sidebar.collapsed")), QStringList{QStringLiteral("projects")});
  s.toggleSection(QStringLiteral("pinned"));
  EXPECT_EQ(prefs->getStringList(QStringLiteral("kavri.sidebar.collapsed")),
            (QStringList{QStringLiteral("pinned"), QStringLiteral("projects")}))
      << "sorted";

  EXPECT_EQ(notifications(s, [&] { s.setSidebarCollapsed(false); }), 0);
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.sidebar.hidden"))) << "the same value writes nothing";
  EXPECT_EQ(notifications(s, [&] { s.toggleSidebar(); }), 1);
  EXPECT_TRUE(s.sidebarHidden);
  EXPECT_EQ(prefs->getBool(QStringLiteral("kavri.sidebar.hidden")), true);

  EXPECT_EQ(notifications(s, [&] { AppStatePeer::setActivityView(s, ActivityView::verbose); }), 1);
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.activity_view")), QStringLiteral("verbose"));
}

// A session given preferences of its own reads and writes only those: two
// sessions in one process keep their sidebars apart.
TEST_F(ViewTest, ASessionsOwnPreferencesTakeEveryReadAndWrite) {
  platform::MemoryPrefs own;
  own.setStringList(QStringLiteral("kavri.sidebar.collapsed"), {QStringLiteral("shared")});
  prefs->setStringList(QStringLiteral("kavri.sidebar.collapsed"), {QStringLiteral("pinned")});
  const QStringList processKeys = prefs->keys();
  auto& s = makeState();
  s.prefs = &own;
  runTask(s.start());
  ASSERT_TRUE(eventually([&] { return !s.modelsMissing; }));
  EXPECT_EQ(s.sidebarCollapsed, QSet<QString>{QStringLiteral("shared")});
  s.toggleSection(QStringLiteral("projects"));
  s.toggleSidebar();
  EXPECT_EQ(s.prefs, &own);
  EXPECT_EQ(own.getStringList(QStringLiteral("kavri.sidebar.collapsed")),
            (QStringList{QStringLiteral("projects"), QStringLiteral("shared")}));
  EXPECT_EQ(own.getBool(QStringLiteral("kavri.sidebar.hidden")), true);
  EXPECT_TRUE(own.contains(meKey())) << "who signed in is kept with the session";
  EXPECT_EQ(prefs->keys(), processKeys) << "the process's preferences are left alone";
  EXPECT_EQ(prefs->getStringList(QStringLiteral("kavri.sidebar.collapsed")), QStringList{QStringLiteral("pinned")});
  s.dispose();
}

TEST_F(ViewTest, ExpandingAWorkLogLoadsItsFullStepsAndActions) {
  auto& s = started();
  s.currentThread = Json{{"id", "c1"}};
  AppStatePeer::stepsByTurn(s).set(
      QStringLiteral("t1"),
      {ActivityStep(1, QStringLiteral("text"), 0, QStringLiteral("ab"), std::nullopt, 9)});
  s.actionCounts.set(QStringLiteral("t1"), {0, 30});
  EXPECT_EQ(notifications(s, [&] { AppStatePeer::toggleActivity(s, QStringLiteral("t1")); }), 1);
  EXPECT_TRUE(AppStatePeer::openActivities(s).contains(QStringLiteral("t1")));
  EXPECT_TRUE(eventually([&] { return gets("/v1/turns/t1/steps") == 1 && gets("/v1/turns/t1/actions") == 1; }));
  AppStatePeer::toggleActivity(s, QStringLiteral("t1"));
  EXPECT_FALSE(AppStatePeer::openActivities(s).contains(QStringLiteral("t1")));
  EXPECT_TRUE(eventually([&] { return AppStatePeer::actionsLoading(s).isEmpty(); }));
  EXPECT_EQ(gets("/v1/turns/t1/actions"), 1u) << "collapsing loads nothing";
}

// ---- Access ------------------------------------------------------------------------

TEST_F(ViewTest, TheAccessLevelOfTheNewChatAndOfAnOpenOne) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"default_access", "full"}}, {{"id", "p2"}}}));
  auto& s = started();
  EXPECT_EQ(AppStatePeer::projectAccess(s, QStringLiteral("p1")), QStringLiteral("full"));
  EXPECT_EQ(AppStatePeer::projectAccess(s, QStringLiteral("p2")), QStringLiteral("limited"));
  EXPECT_EQ(AppStatePeer::projectAccess(s, QStringLiteral("nope")), QStringLiteral("limited"));
  EXPECT_EQ(AppStatePeer::projectAccess(s, std::nullopt), QStringLiteral("limited"));
  s.newChat(QStringLiteral("project:p1"));
  EXPECT_EQ(AppStatePeer::access(s), QStringLiteral("full")) << "the project's default";

  // Loads the start began may still arrive; only changes count.
  auto changesSent = [this] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method != "GET";
    return n;
  };
  const std::size_t before = changesSent();
  for (const char* odd : {"", "FULL", "admin"}) {
    EXPECT_EQ(
        notifications(s, [&] { runTask(AppStatePeer::setAccess(s, QString::fromUtf8(odd))); }), 0)
        << odd;
  }
  AppStatePeer::newAgent(s) = false;
  runTask(AppStatePeer::setAccess(s, QStringLiteral("limited")));
  EXPECT_EQ(AppStatePeer::access(s), QStringLiteral("limited"));
  EXPECT_FALSE(AppStatePeer::newAgent(s));
  EXPECT_EQ(s.notice, kLimited);
  runTask(AppStatePeer::setAccess(s, QStringLiteral("full")));
  EXPECT_EQ(AppStatePeer::newAccess(s), QStringLiteral("full"));
  EXPECT_TRUE(AppStatePeer::newAgent(s)) << "full access turns the agent on";
  EXPECT_EQ(s.notice, kFull);
  EXPECT_FALSE(s.noticeBad);
  EXPECT_EQ(changesSent(), before) << "the chat not yet made asks nobody";

  // An open chat asks the server; a refusal keeps its level.
  s.currentThread = *jsonRowWithId(s.threads(), QStringLiteral("c1"));
  EXPECT_EQ(AppStatePeer::access(s), QStringLiteral("limited"));
  runTask(AppStatePeer::setAccess(s, QStringLiteral("full")));
  EXPECT_EQ(bodies("PATCH", "/v1/threads/c1"), (std::vector<FakeJson>{FakeJson{{"access", "full"}}}));
  EXPECT_EQ(AppStatePeer::access(s), QStringLiteral("full"));
  EXPECT_EQ(jsonString(*jsonRowWithId(s.threads(), QStringLiteral("c1")), "access"), QStringLiteral("full"));
  EXPECT_EQ(s.notice, kFull);
  changes->failRoute(FakeChanges::kPatchThread, 400, "refused");
  runTask(AppStatePeer::setAccess(s, QStringLiteral("limited")));
  EXPECT_EQ(s.notice, QStringLiteral("Уровень доступа не изменён. ") + refusedText());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(AppStatePeer::access(s), QStringLiteral("full"));
}

// ---- Chat patches --------------------------------------------------------------------

TEST_F(ViewTest, AnUnsentChatIsChangedInTheOutboxButNotArchived) {
  auto& s = started();
  OutboxItem item;
  item.id = QStringLiteral("o1");
  item.thread = QStringLiteral("l1");
  item.text = QStringLiteral("Привет");
  item.chat = Json{{"id", "l1"}, {"title", "Новый чат"}};
  item.error = QStringLiteral("offline");  // waits; nothing sends it
  s.outbox().add(std::move(item));
  const Json row{{"id", "l1"}, {"title", "Новый чат"}, {"local", true}};
  Json rows = s.threads();
  rows.insert(rows.begin(), row);
  s.setThreads(rows);
  const std::size_t before = server.requestCount("/v1/threads");

  runTask(s.patchThread(row, Json{{"archived", true}}, QStringLiteral("В архиве")));
  EXPECT_EQ(s.notice, QStringLiteral("Чат ещё не отправлен — в архив его можно убрать, когда появится связь"));
  EXPECT_FALSE(s.noticeBad);
  EXPECT_FALSE(s.outbox().unsent.front().chat.contains("archived"));
  EXPECT_EQ(s.threads()[0], row);

  runTask(s.patchThread(row, Json{{"title", "План"}}, QStringLiteral("Переименовано")));
  EXPECT_EQ(s.notice, QStringLiteral("Переименовано"));
  EXPECT_EQ(s.outbox().unsent.front().chat, (Json{{"id", "l1"}, {"title", "План"}, {"renamed", true}}));
  EXPECT_EQ(jsonString(s.threads()[0], "title"), QStringLiteral("План"));
  EXPECT_EQ(server.requestCount("/v1/threads"), before);
}

TEST_F(ViewTest, ArchivingTheOpenChatSwitchesToANewChatAndDropsItsKeptCopy) {
  vtest::FakeChat chat;
  chat.messages.push_back({{"id", "m0"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
  chats->putChat("c1", chat);
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  ASSERT_TRUE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
  const std::size_t lists = gets("/v1/threads", "all=true"), archived = gets("/v1/threads", "archived=true");

  runTask(s.patchThread(*jsonRowWithId(s.threads(), QStringLiteral("c1")), Json{{"archived", true}},
                        QStringLiteral("Чат в архиве")));
  EXPECT_EQ(bodies("PATCH", "/v1/threads/c1"), (std::vector<FakeJson>{FakeJson{{"archived", true}}}));
  EXPECT_TRUE(s.currentThread.is_null()) << "a new chat";
  EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
  EXPECT_FALSE(AppStatePeer::chatIndex(s).contains(QStringLiteral("c1")));
  EXPECT_EQ(s.notice, QStringLiteral("Чат в архиве"));
  EXPECT_FALSE(s.noticeBad);
  EXPECT_EQ(gets("/v1/threads", "all=true"), lists + 1);
  EXPECT_EQ(gets("/v1/threads", "archived=true"), archived + 1);
  EXPECT_EQ(chats->thread("c1")["archived"], true);
}

TEST_F(ViewTest, APatchOfAServerChatReloadsWhatItTouchesOrSaysWhyNot) {
  auto& s = started();
  s.currentThread = *jsonRowWithId(s.threads(), QStringLiteral("c2"));
  const auto projectLoads = [&] { return gets("/v1/projects"); };
  const std::size_t projects = projectLoads(), lists = gets("/v1/threads", "all=true");

  runTask(s.patchThread(*jsonRowWithId(s.threads(), QStringLiteral("c2")), Json{{"title", "Новое"}},
                        QStringLiteral("Переименовано")));
  EXPECT_EQ(s.notice, QStringLiteral("Переименовано"));
  EXPECT_EQ(jsonString(s.currentThread, "title"), QStringLiteral("Новое")) << "the answer is the open chat";
  EXPECT_EQ(jsonString(*jsonRowWithId(s.threads(), QStringLiteral("c2")), "title"), QStringLiteral("Новое"))
      << "from the reloaded list";
  EXPECT_EQ(projectLoads(), projects) << "a title leaves the projects alone";

  runTask(s.patchThread(*jsonRowWithId(s.threads(), QStringLiteral("c2")), Json{{"project_id", "p1"}},
                        QStringLiteral("Перенесено")));
  EXPECT_EQ(projectLoads(), projects + 1);
  EXPECT_EQ(gets("/v1/threads", "all=true"), lists + 2);

  changes->failRoute(FakeChanges::kPatchThread, 400, "refused");
  const Json open = s.currentThread;
  runTask(s.patchThread(open, Json{{"pin", true}}, QStringLiteral("Закреплено")));
  EXPECT_EQ(s.notice, QStringLiteral("Не получилось. ") + refusedText());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.currentThread, open);
  EXPECT_TRUE(eventually([&] { return gets("/v1/threads", "all=true") == lists + 3; })) << "the list is reloaded";
}

// ---- Machines ----------------------------------------------------------------------

TEST_F(ViewTest, ServerLabelAndMachineStatus) {
  auto& s = makeState();
  EXPECT_EQ(AppStatePeer::serverLabel(s), QStringLiteral("Основной сервер"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, std::nullopt), QStringLiteral("online"))
      << "no server entry known yet";
  const Json machines = Json::array({{{"id", "a"}, {"status", "silent"}, {"online", true}},
                                     {{"id", "b"}, {"status", "weird"}, {"online", true}},
                                     {{"id", "c"}, {"status", "weird"}}});
  AppStatePeer::setMachines(s, machines, Json{{"name", " \t "}, {"online", false}}, false);
  EXPECT_EQ(AppStatePeer::serverLabel(s), QStringLiteral("Основной сервер"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, std::nullopt), QStringLiteral("offline"));
  AppStatePeer::setMachines(s, machines, Json{{"name", " Дом "}, {"status", "silent"}}, false);
  EXPECT_EQ(AppStatePeer::serverLabel(s), QStringLiteral("Основной сервер · Дом"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, std::nullopt), QStringLiteral("silent"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, QStringLiteral("a")), QStringLiteral("silent"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, QStringLiteral("b")), QStringLiteral("online"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, QStringLiteral("c")), QStringLiteral("offline"));
  EXPECT_EQ(AppStatePeer::machineStatus(s, QStringLiteral("zz")), QStringLiteral("offline"));
}

}  // namespace
}  // namespace apptest
