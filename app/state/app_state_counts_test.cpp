#include <gtest/gtest.h>

#include <limits>

#include "api/api_error.h"
#include "app_state_test_fixture.h"
#include "fake_overview.h"

using namespace apptest;

namespace {

Json row(const std::string& id, Json fields = Json::object()) {
  Json r = std::move(fields);
  r["id"] = id;
  return r;
}

Json project(const std::string& id, Json fields = Json::object()) {
  Json p = std::move(fields);
  p["id"] = id;
  return p;
}

std::vector<std::string> itemIds(const std::vector<OverviewTaskItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id.toStdString());
  return out;
}

const OverviewTaskItem* itemOf(const std::vector<OverviewTaskItem>& items, const char* id) {
  for (const auto& i : items)
    if (i.id == QLatin1String(id)) return &i;
  return nullptr;
}

Json rowOf(const Json& rows, const std::string& id) {
  for (const auto& r : rows)
    if (r.value("id", "") == id) return r;
  return Json();
}

class CountsTest : public AppStateTest {
 protected:
  AppState& make(bool paged = false) {
    auto& s = makeState();
    s.me = paged ? Json{{"id", "anna"}, {"thread_pages", 1}} : Json{{"id", "anna"}};
    AppStatePeer::clock(s) = [this] { return now; };
    return s;
  }

  // The assistant's chat is "as"; its tasks live in project "tasks".
  static void assistantOn(AppState& s, Json state = Json::object()) {
    state["thread_id"] = "as";
    s.assistant().set(Json{{"settings", {{"enabled", true}, {"tasks_project_id", "tasks"}}}, {"state", state}});
  }

  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
};

// ---- Counts -------------------------------------------------------------------

TEST_F(CountsTest, OpenChatMutedChatAndFollowedReply) {
  struct Case {
    const char* name;
    Json open;  // the open chat's row
    bool followed;
    int unread;
  };
  const Case cases[] = {
      {"open chat being read is not counted", row("c1", {{"unread", true}}), false, 0},
      {"marked unread it is", row("c1", {{"unread", true}, {"marked_unread", true}}), false, 1},
      {"not while its reply is followed", row("c1", {{"unread", true}, {"marked_unread", true}}), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = make();
    s.setThreads(Json::array({c.open}));
    s.currentThread = c.open;
    if (c.followed) s.liveTurn = Json{{"id", "t1"}};
    EXPECT_EQ(s.unreadThreadsCount(), c.unread);
    EXPECT_EQ(s.hasAnyUnread(), c.unread > 0);
    EXPECT_EQ(s.runningThreadsCount(), c.followed ? 1 : 0);
  }

  auto& s = make();
  s.setThreads(Json::array({row("m", {{"unread", true}, {"notify_mode", "off"}})}));
  EXPECT_TRUE(s.isThreadMuted(&s.threads()[0]));
  EXPECT_EQ(s.unreadThreadsCount(), 1);
  EXPECT_TRUE(s.hasAnyUnread());
}

TEST_F(CountsTest, ArchivedProjectsCountNowhere) {
  auto& s = make();
  s.archivedProjects = Json::array({project("arch", {{"archived", true}}), project("twin", {{"archived", true}})});
  AppStatePeer::setProjects(
      s,
      Json::array({project("child", {{"parent_id", "arch"}, {"unread", true}, {"running", true}}),
                   project("twin"),  // live record of an archived id
                   project("x", {{"parent_id", "y"}}), project("y", {{"parent_id", "x"}})}));
  s.setThreads(Json::array({row("c1", {{"project_id", "child"}, {"unread", true}, {"running", true}}),
                            row("c2", {{"project_id", "twin"}, {"unread", true}}),
                            row("c3", {{"project_id", "x"}, {"unread", true}}),
                            row("c4", {{"project_id", "y"}, {"running", true}})}));

  EXPECT_TRUE(AppStatePeer::isInArchivedProject(s, QString("child")));
  EXPECT_TRUE(AppStatePeer::isInArchivedProject(s, QString("twin")));
  EXPECT_FALSE(AppStatePeer::isInArchivedProject(s, QString("x")))
      << "a parent cycle ends with false";
  EXPECT_FALSE(AppStatePeer::isInArchivedProject(s, QString("")));
  EXPECT_FALSE(AppStatePeer::isInArchivedProject(s, std::nullopt));
  EXPECT_FALSE(s.projectUnread(s.projects()[0]));
  EXPECT_FALSE(s.projectRunning(s.projects()[0]));
  EXPECT_TRUE(s.projectUnread(s.projects()[2]));
  EXPECT_TRUE(s.projectRunning(s.projects()[3]));
  EXPECT_EQ(s.unreadThreadsCount(), 1);  // c3
  EXPECT_EQ(s.runningThreadsCount(), 1);  // c4
}

TEST_F(CountsTest, PagedProjectsAddWhatTheClientHasNotLoaded) {
  auto& s = make(true);
  AppStatePeer::setProjects(s, Json::array({project("p", {{"unread_count", 3}})}));
  s.setThreads(Json::array({row("c1", {{"project_id", "p"}, {"unread", true}})}));
  EXPECT_EQ(s.unreadThreadsCount(), 3) << "the loaded row and 2 more";

  // The loaded row is the open chat being read: server 3 - 1, local 0.
  s.currentThread = s.threads()[0];
  EXPECT_EQ(s.unreadThreadsCount(), 2);

  // Odd server numbers neither crash nor count.
  s.currentThread = Json();
  for (Json bad : {Json(-5), Json(2.5), Json("7"), Json(std::numeric_limits<qint64>::max())}) {
    AppStatePeer::setProjects(s, Json::array({project("p", {{"unread_count", bad}})}));
    const int n = s.unreadThreadsCount();
    EXPECT_GE(n, 1) << bad.dump();
  }

  // Running: a project record that says so counts until the attention list
  // has loaded.
  AppStatePeer::setProjects(s, Json::array({project("p", {{"running", true}})}));
  s.setThreads(Json::array({row("c1", {{"project_id", "p"}})}));
  EXPECT_EQ(s.runningThreadsCount(), 1);
  AppStatePeer::attentionLoaded(s) = true;
  EXPECT_EQ(s.runningThreadsCount(), 0);
  EXPECT_TRUE(s.hasAnyRunning());
}

TEST_F(CountsTest, AssistantCountsOnlyThroughItsOwnMarks) {
  auto& s = make();
  assistantOn(s);
  AppStatePeer::setProjects(s,
                            Json::array({project("tasks", {{"unread", true}, {"running", true}})}));
  s.setThreads(Json::array({row("as", {{"unread", true}}), row("t1", {{"project_id", "tasks"}, {"running", true}})}));
  EXPECT_EQ(s.unreadThreadsCount(), 0);
  EXPECT_EQ(s.runningThreadsCount(), 0);
  EXPECT_TRUE(s.hasAnyUnread());
  EXPECT_FALSE(s.hasAnyRunning());

  s.setThreads(Json::array({row("as", {{"running", true}})}));
  EXPECT_EQ(s.runningThreadsCount(), 0);
  EXPECT_TRUE(AppStatePeer::assistantRunning(s));
  EXPECT_TRUE(s.hasAnyRunning());
  EXPECT_FALSE(s.hasAnyUnread());

  // Not held as a row: the open chat, then the hub's state.
  s.setThreads(Json::array());
  s.currentThread = row("as");
  EXPECT_FALSE(AppStatePeer::assistantRunning(s));
  s.liveTurn = Json{{"id", "t"}};
  EXPECT_TRUE(AppStatePeer::assistantRunning(s));
  s.currentThread = s.liveTurn = Json();
  assistantOn(s, {{"thread_running", true}});
  EXPECT_TRUE(AppStatePeer::assistantRunning(s));
}

// ---- Sidebar rows -------------------------------------------------------------

TEST_F(CountsTest, PagedScopeRowsAddLocalAndAttentionRows) {
  auto& s = make(true);
  s.threadLists().page("project:P").rows = {row("on-page", {{"project_id", "P"}}),
                                            row("local-on-page", {{"project_id", "P"}, {"local", true}})};
  s.threadLists().page("archive").rows = {row("old", {{"archived", true}})};
  s.setThreads(Json::array({row("local-on-page", {{"project_id", "P"}, {"local", true}}),
                            row("local-new", {{"project_id", "P"}, {"local", true}}),
                            row("local-other", {{"project_id", "Q"}, {"local", true}}),
                            row("local-archived", {{"archived", true}, {"local", true}})}));
  AppStatePeer::attentionThreads(s) =
      Json::array({row("att", {{"project_id", "P"}}),
                   row("att-archived", {{"project_id", "P"}, {"archived", true}}),
                   row("local-new", {{"project_id", "P"}})});

  EXPECT_EQ(ids(AppStatePeer::threadRows(s, "project:P")),
            (std::vector<std::string>{"local-new", "att", "on-page", "local-on-page"}));
  EXPECT_EQ(ids(AppStatePeer::threadRows(s, "archive")),
            (std::vector<std::string>{"local-archived", "old"}));
  EXPECT_EQ(ids(AppStatePeer::threadRows(s, "project:none")), std::vector<std::string>{});
}

TEST_F(CountsTest, UnpagedScopeRowsFilterTheStatesLists) {
  auto& s = make();
  s.setThreads(Json::array({row("a", {{"project_id", "P"}}), row("b", {{"pinned_top", true}, {"project_id", nullptr}}),
                            row("c", {{"archived", true}})}));
  AppStatePeer::archivedThreads(s) = Json::array({row("z", {{"archived", true}})});
  EXPECT_EQ(AppStatePeer::threadRows(s, "all"), s.threads());
  EXPECT_EQ(AppStatePeer::threadRows(s, "archive"), AppStatePeer::archivedThreads(s));
  EXPECT_EQ(ids(AppStatePeer::threadRows(s, "top")), std::vector<std::string>{"b"});
  EXPECT_EQ(ids(AppStatePeer::threadRows(s, "unfiled")), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ids(AppStatePeer::threadRows(s, "project:P")), std::vector<std::string>{"a"});
}

// ---- Task overview ------------------------------------------------------------

class OverviewTest : public CountsTest {
 protected:
  void SetUp() override {
    CountsTest::SetUp();
    overview = std::make_unique<vtest::FakeOverview>(server, *auth);
  }
  void TearDown() override {
    overview->release();
    CountsTest::TearDown();
    overview.reset();
  }

  static FakeJson item(const std::string& id, FakeJson fields = FakeJson::object()) {
    fields["thread_id"] = id;
    return fields;
  }

  std::optional<TasksOverview> fetch(AppState& s, bool force = false) {
    return runTask(AppStatePeer::fetchTasksOverview(s, force));
  }

  std::unique_ptr<vtest::FakeOverview> overview;
};

TEST_F(OverviewTest, AnswersFromTheCacheForAWhileAndSharesARunningFetch) {
  auto& s = make();
  overview->setBody({{"running", FakeJson::array({item("c1", {{"thread_running", true}})})}, {"unread", FakeJson::array()}});
  EXPECT_FALSE(AppStatePeer::hasTasksOverviewCache(s));
  auto first = fetch(s);
  ASSERT_TRUE(first);
  EXPECT_EQ(itemIds(first->running), std::vector<std::string>{"c1"});
  EXPECT_TRUE(AppStatePeer::hasTasksOverviewCache(s));
  EXPECT_EQ(server.requests().back().query, "limit=100");

  now = now.addMSecs(1100);
  fetch(s);
  EXPECT_EQ(overview->hits(), 1);
  AppStatePeer::prefetchTasksOverview(s);  // fresh for 4 s
  fetch(s, true);
  EXPECT_EQ(overview->hits(), 2);
  now = now.addMSecs(1300);
  fetch(s);
  EXPECT_EQ(overview->hits(), 3);

  // Callers while one runs get its outcome; a prefetch adds nothing.
  now = now.addSecs(5);
  overview->hold();
  std::optional<TasksOverview> gotA, gotB;
  auto fetch = [](AppState* s, std::optional<TasksOverview>* out) -> QCoro::Task<> {
    *out = co_await AppStatePeer::fetchTasksOverview(*s);
  };
  auto a = platform::Completion::start(fetch(&s, &gotA));
  auto b = platform::Completion::start(fetch(&s, &gotB));
  AppStatePeer::prefetchTasksOverview(s);
  ASSERT_TRUE(eventually([&] { return overview->hits() == 4; }));
  overview->release();
  ASSERT_TRUE(eventually([&] { return a->finished() && b->finished(); }));
  EXPECT_EQ(overview->hits(), 4);
  ASSERT_TRUE(gotA && gotB) << "both callers get the overview";
  EXPECT_EQ(itemIds(gotA->running), std::vector<std::string>{"c1"});
  EXPECT_EQ(itemIds(gotB->running), std::vector<std::string>{"c1"});
  EXPECT_FALSE(AppStatePeer::tasksOverviewLoad(s));

  // Another sign-in epoch is another scope: the cache is not its own.
  AppStatePeer::sessionGeneration()++;
  EXPECT_FALSE(AppStatePeer::hasTasksOverviewCache(s));
  AppStatePeer::sessionGeneration()--;
}

TEST_F(OverviewTest, OnlyACompleteAnswerClearsFlagsAndRewritesSummaries) {
  for (int unreadItems : {45, 39}) {
    SCOPED_TRACE(unreadItems);
    const bool complete = 60 + unreadItems < 100;
    auto& s = make();
    AppStatePeer::setProjects(
        s, Json::array({project("p", {{"unread_count", 5}, {"running", true}})}));
    s.setThreads(Json::array({row("stale-run", {{"project_id", "p"}, {"running", true}}),
                              row("stale-unread", {{"project_id", "p"}, {"unread", true}}),
                              row("listed", {{"project_id", "p"}})}));
    FakeJson running = FakeJson::array(), unread = FakeJson::array();
    for (int i = 0; i < 60; ++i) running.push_back(item("r" + std::to_string(i), {{"thread_running", true}}));
    unread.push_back(item("listed", {{"thread_unread", true}, {"marked_unread", true}}));
    for (int i = 1; i < unreadItems; ++i) unread.push_back(item("u" + std::to_string(i), {{"thread_unread", true}}));
    overview->setBody({{"running", running}, {"unread", unread}});
    int notified = 0;
    QObject::connect(&s, &AppState::changed, [&] { ++notified; });
    ASSERT_TRUE(fetch(s, true));

    EXPECT_EQ(jsonTrue(rowOf(s.threads(), "stale-run"), "running"), !complete);
    EXPECT_EQ(jsonTrue(rowOf(s.threads(), "stale-unread"), "unread"), !complete);
    const Json listed = rowOf(s.threads(), "listed");
    EXPECT_TRUE(jsonTrue(listed, "unread") && jsonTrue(listed, "marked_unread"));
    EXPECT_EQ(s.threads().size(), 3u + 60 + unreadItems - 1) << "rows for chats not held";
    const Json p = s.projects()[0];
    EXPECT_EQ(p["unread_count"], complete ? 1 : 5);
    EXPECT_EQ(jsonTrue(p, "running"), !complete);
    EXPECT_GE(notified, 1);
  }
}

TEST_F(OverviewTest, AReadMarkMadeDuringTheFetchStands) {
  auto& s = make();
  s.setThreads(Json::array({row("c1", {{"unread", true}})}));
  overview->setBody({{"unread", FakeJson::array({item("c1", {{"thread_unread", true}})})}});
  overview->hold();
  auto done = platform::Completion::start(
      [](AppState* s) -> QCoro::Task<> { co_await AppStatePeer::fetchTasksOverview(*s); }(&s));
  ASSERT_TRUE(eventually([&] { return overview->hits() == 1; }));
  s.setThreads(Json::array({row("c1", {{"unread", false}})}));
  s.readRevisions[QStringLiteral("c1")]++;
  overview->release();
  ASSERT_TRUE(eventually([&] { return done->finished(); }));

  EXPECT_EQ(s.threads(), Json::array({row("c1", {{"unread", false}})}));
  EXPECT_TRUE(AppStatePeer::effectiveTasksOverview(s).unread.empty());
}

TEST_F(OverviewTest, LocalRowsDecideTheChatsTheyHold) {
  auto& s = make();
  AppStatePeer::archivedThreads(s) = Json::array({row("gone", {{"archived", true}})});
  AppStatePeer::setProjects(
      s, Json::array({project("p", {{"title", "Работа"}}),
                      project("q", {{"title", " Клиенты "}, {"parent_id", "p"}})}));
  s.setThreads(Json::array({
      row("quiet"),                                              // becomes unread
      row("open", {{"unread", true}}),                           // the open chat, read
      row("new-run", {{"running", true}, {"local", true}, {"project_id", "q"}, {"updated_at", "2026-03-01T10:00:00Z"}}),
      row("w-run", {{"running", true}, {"title", "Свой"}}),
      row("w-read", {{"unread", true}}),
      row("stop-read", {{"unread", true}}),
  }));
  s.currentThread = s.threads()[1];
  overview->setBody({
      {"running", FakeJson::array({item("w-run", {{"thread_running", true}, {"status", "waiting"}, {"thread_title", "Чужой"},
                                                  {"project_id", "zz"}, {"project_title", "Старый"}}),
                                   item("w-read", {{"thread_running", true}, {"live_action", {{"status", "waiting"}}}})})},
      {"unread", FakeJson::array({item("quiet", {{"thread_unread", true}}), item("open", {{"thread_unread", true}}),
                                  item("gone", {{"thread_unread", true}}), item("stop-read", {{"thread_unread", true}, {"status", "stopped"}}),
                                  item("server-only", {{"thread_unread", true}, {"thread_title", "С сервера"}})})},
  });
  auto shown = fetch(s);
  ASSERT_TRUE(shown);

  EXPECT_TRUE(rowOf(s.threads(), "gone").is_null()) << "archived here: never added";
  EXPECT_FALSE(rowOf(s.threads(), "server-only").is_null());
  EXPECT_TRUE(jsonTrue(rowOf(s.threads(), "w-read"), "running"));
  // Positions of the answer where both have one, else latest first.
  EXPECT_EQ(itemIds(shown->running), (std::vector<std::string>{"new-run", "w-run", "w-read"}));
  EXPECT_EQ(itemIds(shown->unread), (std::vector<std::string>{"quiet", "stop-read", "server-only"}));

  const auto* fresh = itemOf(shown->running, "new-run");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->threadTitle, QStringLiteral("Новый чат"));
  EXPECT_EQ(fresh->status, QStringLiteral("running"));
  EXPECT_EQ(fresh->turnCount, 1);
  EXPECT_EQ(fresh->projectTitle, QStringLiteral("Клиенты"));
  EXPECT_EQ(fresh->projectPath, QStringLiteral("Работа /  Клиенты "));
  EXPECT_FALSE(fresh->finishedAt);
  EXPECT_EQ(fresh->summary.title, QStringLiteral("Новый чат"));

  const auto* waiting = itemOf(shown->running, "w-run");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, QStringLiteral("waiting"));
  EXPECT_EQ(waiting->threadTitle, QStringLiteral("Свой"));
  EXPECT_FALSE(waiting->projectId) << "the row names no project";

  // The server still runs them, the rows say otherwise: the rows decide; a
  // read row hides the server's item.
  s.setThreads(Json::array({row("w-run", {{"unread", true}}), row("w-read", {{"unread", true}}),
                            row("stop-read", {{"unread", true}}), row("quiet")}));
  const auto later = AppStatePeer::effectiveTasksOverview(s);
  EXPECT_TRUE(later.running.empty());
  EXPECT_EQ(itemIds(later.unread), (std::vector<std::string>{"w-run", "w-read", "stop-read", "server-only"}));
  for (const auto& [id, status] : {std::pair{"w-run", "done"}, {"w-read", "done"}, {"stop-read", "stopped"}}) {
    const auto* it = itemOf(later.unread, id);
    ASSERT_TRUE(it) << id;
    EXPECT_EQ(it->status, QString::fromLatin1(status)) << id;
    EXPECT_FALSE(it->liveAction) << id;
  }
}

TEST_F(OverviewTest, PagedSummaryChangeAloneNotifies) {
  auto& s = make(true);
  AppStatePeer::setProjects(s, Json::array({project("p", {{"unread", true}})}));
  overview->setBody({{"running", FakeJson::array()}, {"unread", FakeJson::array()}});
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  ASSERT_TRUE(fetch(s));
  EXPECT_FALSE(jsonTrue(s.projects()[0], "unread"));
  EXPECT_EQ(notified, 1);
}

TEST_F(OverviewTest, MissingOrMisshapenOverviewsChangeNothing) {
  auto& s = make();
  const Json rows = Json::array({row("c1", {{"unread", true}}), row("c2", {{"running", true}})});
  s.setThreads(rows);
  AppStatePeer::setProjects(
      s, Json::array({project("x", {{"parent_id", "y"}}), project("y", {{"parent_id", "x"}})}));

  for (int status : {404, 405, 501}) {
    overview->setStatus(status);
    EXPECT_FALSE(fetch(s, true)) << status;
  }
  overview->setStatus(500);
  EXPECT_THROW(fetch(s, true), ApiError);
  overview->setStatus(200);
  for (const char* body : {"[]", "\"running\"", "{\"running\": {}, \"unread\": 3}", "not json"}) {
    overview->setRawBody(body);
    EXPECT_FALSE(fetch(s, true)) << body;
  }
  EXPECT_EQ(s.threads(), rows);
  EXPECT_FALSE(AppStatePeer::tasksOverview(s));

  // Lists of odd entries read as empty: a complete, empty answer.
  overview->setRawBody(R"({"running": [1, "x", null, [], {"thread_id": 5}], "unread": [{"thread_id": {"a": 1}}]})");
  auto shown = fetch(s, true);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(AppStatePeer::tasksOverview(s));
  EXPECT_EQ(AppStatePeer::tasksOverview(s)->running.size(), 1u);
  EXPECT_TRUE(AppStatePeer::tasksOverview(s)->running[0].id.isEmpty());
  EXPECT_TRUE(shown->running.empty() && shown->unread.empty());
  EXPECT_FALSE(jsonTrue(rowOf(s.threads(), "c1"), "unread"));
}

TEST(OverviewItemTest, ReadsItemsDefensively) {
  const auto item = OverviewTaskItem::fromJson(Json{{"thread_id", "c1"},
                                                    {"is_assistant", true},
                                                    {"thread_running", "yes"},
                                                    {"status", "paused"},
                                                    {"turn_count", "3"},
                                                    {"plan", Json::array()},
                                                    {"live_action", {{"tool", "shell"}, {"status", "odd"}}},
                                                    {"summary", {{"summary", {{"title", "Итог"}}}, {"from_voice", true}}},
                                                    {"updated_at", "2026-03-01T10:00:00+03:00"}});
  EXPECT_EQ(item.threadTitle, QStringLiteral("Помощник"));
  EXPECT_FALSE(item.threadRunning);
  EXPECT_EQ(item.status, QStringLiteral("done"));
  EXPECT_EQ(item.turnCount, 3);
  EXPECT_TRUE(item.plan.is_null());
  ASSERT_TRUE(item.liveAction);
  EXPECT_EQ(item.liveAction->status, QStringLiteral("running"));
  EXPECT_EQ(item.summary.title, QStringLiteral("Итог"));
  EXPECT_TRUE(item.fromVoice);
  EXPECT_EQ(item.updatedAt, QDateTime(QDate(2026, 3, 1), QTime(7, 0), Qt::UTC));
  EXPECT_EQ(item.state, QStringLiteral("ready"));

  for (Json count : {Json(0), Json(-4), Json("x"), Json(0.5), Json(nullptr)})
    EXPECT_EQ(OverviewTaskItem::fromJson(Json{{"turn_count", count}}).turnCount, 1) << count.dump();
  EXPECT_TRUE(OverviewTaskItem::fromJson(Json("text")).id.isEmpty());
}

}  // namespace
