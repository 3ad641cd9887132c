// The local server's seeded account loads through the app's own start: every
// list has the shape the session reads, and every sidebar section has
// something to show. The main window's own routes of the fake server (search
// and the assistant's chat) answer as the app expects.

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>

#include "api/api_error.h"
#include "core/url_path.h"
#include "fake_home.h"
#include "fake_seed.h"
#include "ui/home/home.h"
#include "ui/home/sidebar_column.h"
#include "state/app_state_test_fixture.h"
#include "state/session_companions.h"
#include "ui/chat/chat_actions_shared.h"
#include "ui/home/day_groups.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"

namespace {

using namespace apptest;

class SeededServer : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::seedDemo(*auth, *chats);
  }
};

TEST_F(SeededServer, StartLoadsEverySeededList) {
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(state.started);
  EXPECT_EQ(state.me.value("display_name", ""), vtest::DemoAccount::displayName);

  const auto threads = ids(state.threads());
  EXPECT_GE(threads.size(), 8u);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), "c-birthday"), 0) << "archived stays out";
  const auto projects = ids(state.projects());
  EXPECT_EQ(projects.size(), 11u);
  // Every chat's project is a seeded project.
  for (const auto& row : state.threads()) {
    if (!row["project_id"].is_string()) continue;
    EXPECT_EQ(std::count(projects.begin(), projects.end(), row["project_id"].get<std::string>()), 1)
        << row.dump();
  }
  EXPECT_EQ(QSet<std::string>(threads.begin(), threads.end()).size(), threads.size()) << "ids are unique";

  ASSERT_TRUE(
      eventually([&] { return state.machines().size() == 2 && !state.modelsData().is_null(); }));
  EXPECT_GE(state.modelsData()["models"].size(), 2u);

  // The home's sidebar names her by the account's display name.
  AppTheme::install(kavriTheme(Brightness::light));
  {
    Home home(SessionParts{.state = &state}, {});
    home.state()->rebuild();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(home.state()->column()->view().displayName, QString::fromUtf8(vtest::DemoAccount::displayName));
  }
  AppTheme::uninstall();
}

TEST_F(SeededServer, EverySidebarSectionHasSomethingToShow) {
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(state.started);

  std::map<std::string, Json> byId;
  for (const auto& p : state.projects()) byId[p.value("id", "")] = p;
  // Six own projects at the top, so one hides under "Ещё 1"; a chain two
  // levels deep; one shared project with its owner.
  int ownRoots = 0, shared = 0, deepest = 0;
  for (const auto& [id, p] : byId) {
    if (chat_actions::isSharedProject(p)) {
      ++shared;
      EXPECT_FALSE(p.value("owner_name", "").empty());
      continue;
    }
    if (!p["parent_id"].is_string()) ++ownRoots;
    int depth = 0;
    for (Json at = p; at["parent_id"].is_string() && depth < 10; at = byId[at["parent_id"].get<std::string>()])
      ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(ownRoots, 6);
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(deepest, 2);

  std::map<std::string, int> perProject;
  std::vector<Json> recent;
  int pinnedTop = 0, pinnedHere = 0, sharedChats = 0, running = 0, unread = 0;
  for (const auto& row : state.threads()) {
    if (row["project_id"].is_string()) ++perProject[row["project_id"].get<std::string>()];
    if (jsonTrue(row, "pinned_top")) ++pinnedTop;
    if (jsonTrue(row, "running")) ++running;
    if (state.isThreadUnread(row)) ++unread;
    const bool loose = !row["project_id"].is_string();
    if (loose && jsonTrue(row, "shared")) {
      ++sharedChats;
      EXPECT_FALSE(row.value("owner_name", "").empty());
    } else if (loose && row.contains("pinned_at") && !jsonTrue(row, "pinned_top")) {
      ++pinnedHere;
    } else if (loose && !row.contains("pinned_at")) {
      recent.push_back(row);
    }
  }
  EXPECT_GE(pinnedTop, 2);
  EXPECT_GE(pinnedHere, 1);
  EXPECT_GE(sharedChats, 1);
  EXPECT_GE(running, 2);
  EXPECT_GE(unread, 3);
  EXPECT_GE(std::max_element(perProject.begin(), perProject.end(),
                             [](auto& a, auto& b) { return a.second < b.second; })
                ->second,
            9);
  // More than ten recent chats, across every day group.
  EXPECT_GT(recent.size(), 10u);
  QStringList groups;
  for (const auto& g : home_library::_byDay(recent)) groups << g.title;
  EXPECT_EQ(groups, (QStringList{"Сегодня", "Вчера", "На этой неделе", "В этом месяце", "Ранее"}));

  runTask(state.loadArchived());
  EXPECT_GE(ids(state.archivedThreads).size(), 1u);
  EXPECT_EQ(ids(state.archivedProjects), (std::vector<std::string>{"p-moving"}));
}

TEST_F(AppStateTest, SeedAddsManyChatsAndPagedListsOnRequest) {
  vtest::seedDemo(*auth, *chats, vtest::DemoOptions{.manyChats = 10000, .paged = true});
  const auto rows = chats->threads();
  QSet<std::string> seen;
  for (const auto& row : rows) seen.insert(row.value("id", ""));
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_GE(rows.size(), 10000u);
  auto& state = makeState();
  runTask(state.start());
  EXPECT_TRUE(state.threadPaging());
}

// ---- The main window's routes ------------------------------------------------

class FakeHomeRoutes : public SeededServer {
 protected:
  void SetUp() override {
    SeededServer::SetUp();
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
  }
  void TearDown() override {
    home->releaseAll();
    SeededServer::TearDown();
  }
  Json get(const QString& path) {
    auto call = api->call(QStringLiteral("GET"), path);
    return runTask(std::move(call));
  }
  // The ids of the hits by match kind.
  static std::pair<std::vector<std::string>, std::vector<std::string>> split(const Json& hits) {
    std::vector<std::string> titles, messages;
    for (const auto& h : hits) (h["match"] == "title" ? titles : messages).push_back(h["thread_id"]);
    return {titles, messages};
  }
  std::unique_ptr<vtest::FakeHome> home;
};

TEST_F(FakeHomeRoutes, SearchTakesAFormEncodedQueryAndFindsTitlesAndMessages) {
  // As the sidebar sends it: the text as a form component, a space as "+".
  const QString path = QStringLiteral("/v1/search?q=") + formComponent(QStringLiteral("Смета на"));
  const Json hits = get(path);
  EXPECT_NE(server.requests().back().query.find('+'), std::string::npos);
  ASSERT_TRUE(hits.is_array());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["thread_id"], "c-fence");
  EXPECT_EQ(hits[0]["thread_title"], "Смета на забор");
  EXPECT_EQ(hits[0]["project_id"], "p-dacha");
  EXPECT_EQ(hits[0]["match"], "title");

  // Two letters, any case, find titles first and then messages, each message
  // hit naming its message and a snippet holding the match.
  const Json two = get(QStringLiteral("/v1/search?q=") + formComponent(QStringLiteral("КА")));
  const auto [titles, messages] = split(two);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "c-kazan"), titles.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "c-borsch"), messages.end());
  for (const auto& h : two) {
    if (h["match"] != "title") {
      EXPECT_TRUE(h["id"].is_string() && !h["id"].get<std::string>().empty()) << h.dump();
      EXPECT_NE(QString::fromStdString(h["snippet"].get<std::string>()).toLower().indexOf(u"ка"), -1) << h.dump();
    }
  }
  const auto firstMessage = std::find_if(two.begin(), two.end(), [](auto& h) { return h["match"] != "title"; });
  EXPECT_TRUE(std::all_of(firstMessage, two.end(), [](auto& h) { return h["match"] != "title"; }));
}

TEST_F(FakeHomeRoutes, SearchDecodesHostileQueries) {
  struct Case {
    const char* query;
    int status;
  };
  for (const Case& c : {Case{"q=%zz", 200}, Case{"q=%", 200}, Case{"q=+++", 422}, Case{"", 422},
                        Case{"x=1&q=%D0%B1%D0%BE%D1%80%D1%89", 200}}) {
    SCOPED_TRACE(c.query);
    int status = 200;
    try {
      get(QStringLiteral("/v1/search?") + QString::fromLatin1(c.query));
    } catch (const ApiError& e) {
      status = e.status;
    }
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(vtest::formDecode("a+b%20c%2"), "a b c%2");
  EXPECT_EQ(split(home->search("борщ")).first, (std::vector<std::string>{"c-borsch"}));
}

TEST_F(FakeHomeRoutes, AssistantChatIsMadeOnceAndTheRecordNamesIt) {
  home->serveAssistant({{"enabled", true}, {"name", "Вера"}});
  auto& state = makeState();
  runTask(state.assistant().load());
  EXPECT_TRUE(state.assistant().enabled());
  EXPECT_EQ(state.assistant().threadId(), std::nullopt);

  const QString id = runTask(state.assistant().thread());
  EXPECT_TRUE(id.startsWith(QStringLiteral("assistant-chat-")));
  const Json again = runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/assistant/thread"), Json::object()));
  EXPECT_EQ(again["thread_id"], id.toStdString()) << "one chat, asked twice";
  EXPECT_EQ(chats->thread(id.toStdString()).value("title", ""), "Вера");
  EXPECT_EQ(get(QStringLiteral("/v1/assistant"))["state"]["thread_id"], id.toStdString());
}

TEST_F(FakeHomeRoutes, SwitchedOffAssistantAnswersAssistantDisabled) {
  home->serveAssistant({{"enabled", true}});
  home->disableAssistant(true);
  auto& state = makeState();
  for (const char* route : {"GET /v1/assistant", "POST /v1/assistant/thread"}) {
    SCOPED_TRACE(route);
    const QString r = QString::fromLatin1(route);
    try {
      runTask(api->call(r.section(u' ', 0, 0), r.section(u' ', 1), Json::object()));
      ADD_FAILURE() << "answered";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 403);
      EXPECT_EQ(e.message, QStringLiteral("assistant_disabled"));
    }
  }
  EXPECT_THROW(runTask(state.assistant().thread()), ApiError);
  EXPECT_TRUE(state.assistant().disabled());
}

}  // namespace
