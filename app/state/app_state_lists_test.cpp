#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "api/api_error.h"
#include "app_state_test_fixture.h"

namespace {

using namespace apptest;

// Holds the answers of one GET path until the test releases them one by
// one, so the test can act while a request is on its way.
class HeldRoute {
 public:
  HeldRoute(vtest::FakeServer& server, const std::string& path, std::vector<FakeJson> answers)
      : _d(std::make_shared<Shared>()) {
    _d->answers = std::move(answers);
    auto d = _d;
    server.route("GET", path, [d](const vtest::RecordedRequest&) {
      std::unique_lock lock(d->mu);
      const std::size_t mine = d->arrived++;
      d->released.wait(lock, [&] { return d->open.count(mine) || d->stopped; });
      vtest::Reply r;
      r.body = d->answers.at(std::min(mine, d->answers.size() - 1)).dump();
      return r;
    });
  }
  ~HeldRoute() {
    std::lock_guard lock(_d->mu);
    _d->stopped = true;
    _d->released.notify_all();
  }
  std::size_t arrived() const {
    std::lock_guard lock(_d->mu);
    return _d->arrived;
  }
  void release(std::size_t request) {
    std::lock_guard lock(_d->mu);
    _d->open.insert(request);
    _d->released.notify_all();
  }

 private:
  struct Shared {
    mutable std::mutex mu;
    std::condition_variable released;
    std::vector<FakeJson> answers;
    std::set<std::size_t> open;
    std::size_t arrived = 0;
    bool stopped = false;
  };
  std::shared_ptr<Shared> _d;
};

class ListsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    state = &make(Json{{"id", "anna"}});
  }

  AppState& make(Json me) {
    auto& s = makeState();
    s.me = std::move(me);
    AppStatePeer::clock(s) = [this] { return now; };
    // Models are fresh and machines were just loaded, unless a test says so.
    AppStatePeer::modelsAt(s) = now;
    AppStatePeer::machinesAt(s) = now;
    return s;
  }

  // Opens a chat as the lists would show it.
  void open(AppState& s, Json row, Json shown = Json::array()) {
    s.currentThread = std::move(row);
    s.messages = std::move(shown);
  }

  std::multiset<std::string> paths() const {
    std::multiset<std::string> out;
    for (const auto& r : server.requests()) out.insert(r.path);
    return out;
  }

  std::size_t posts(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path == path) ++n;
    return n;
  }

  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  AppState* state = nullptr;
};

Json msg(int seq) { return Json{{"id", "m" + std::to_string(seq)}, {"seq", seq}, {"text", "текст"}}; }

// ---- Periodic refresh -------------------------------------------------------

TEST_F(ListsTest, RefreshCallsWhileOneRunsShareItAndALaterCallRunsAgain) {
  auto first = state->refreshLists();
  auto second = state->refreshLists();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(chats->hits("/v1/projects"), 1u);
  EXPECT_EQ(chats->hits("/v1/threads"), 1u);
  EXPECT_EQ(AppStatePeer::_refreshing(*state), nullptr);

  runTask(state->refreshLists());
  EXPECT_EQ(chats->hits("/v1/projects"), 2u);
}

TEST_F(ListsTest, RefreshDecidesTheLinkFromTheLoads) {
  struct Case {
    const char* name;
    bool listsOffline;    // projects and chats answer 503
    bool projectsOffline; // only the projects answer 503
    bool machinesDue;     // machines also asked for (and answer 503)
    bool startDown;
    bool endDown;
  };
  const Case cases[] = {
      {"all answer", false, false, false, true, false},
      {"lists offline", true, false, false, false, true},
      {"lists offline, machines due, link up", true, false, true, false, false},
      {"lists offline, machines due, link down", true, false, true, true, true},
      {"projects offline, chats answer", false, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    for (const char* p : {"/v1/projects", "/v1/threads", "/v1/machines"}) chats->clearFailure(p);
    if (c.listsOffline || c.projectsOffline) chats->failPath("/v1/projects", 503);
    if (c.listsOffline) chats->failPath("/v1/threads", 503);
    if (c.machinesDue) chats->failPath("/v1/machines", 503);

    auto& s = make(Json{{"id", "anna"}});
    if (c.machinesDue) AppStatePeer::machinesAt(s).reset();
    s.linkIsDown = c.startDown;
    // A chat shown from the cache would be reloaded by a refresh that goes on.
    open(s, chatRow("c1"));
    AppStatePeer::showingKept(s) = true;
    runTask(s.refreshLists());
    EXPECT_EQ(s.linkIsDown, c.endDown);
    EXPECT_EQ(chats->hits("/v1/machines"), c.machinesDue ? 1u : 0u);
    if (c.listsOffline && !c.machinesDue) {  // the run ended: no reload, no notices
      EXPECT_EQ(paths(), (std::multiset<std::string>{"/v1/projects", "/v1/threads"}));
    }
  }
}

TEST_F(ListsTest, RefreshReloadsTheOpenChatOnlyWhenMessagesAreMissing) {
  for (int lastSeq : {10, 11}) {
    SCOPED_TRACE(lastSeq);
    server.clearRequests();
    vtest::FakeChat chat;
    for (int i = 1; i <= 11; ++i) chat.messages.push_back(msg(i));
    chats->putChat("c1", chat);
    Json row = chatRow("c1");
    row["next_seq"] = 12;
    row["unread"] = true;
    chats->setThreads(FakeJson::array({row}));

    auto& s = make(Json{{"id", "anna"}, {"chat_bundle", 1}});
    s.setThreads(Json::array({row}));
    open(s, row, Json::array({msg(lastSeq)}));
    runTask(s.refreshLists());

    const bool reloaded = lastSeq == 10;
    EXPECT_EQ(chats->hits("/v1/threads/c1/bundle"), reloaded ? 1u : 0u);
    EXPECT_FALSE(AppStatePeer::reloadMark(s));
    if (!reloaded) {
      EXPECT_EQ(s.messages.size(), 1u);
      EXPECT_EQ(posts("/v1/threads/c1/read"), 0u);
      continue;
    }
    EXPECT_EQ(s.messages.size(), 11u);
    EXPECT_EQ(s.currentThread["next_seq"], 12);
    EXPECT_EQ(s.readRevisions.value("c1"), 1u);
    // The read mark goes out, and the unread chat's projects follow it.
    ASSERT_TRUE(eventually([&] { return posts("/v1/threads/c1/read") == 1; }));
    ASSERT_TRUE(eventually([&] { return chats->hits("/v1/projects") >= 2; }));
  }
}

TEST_F(ListsTest, OpenChatGoneOnReloadBecomesANewChatOnlyWhenShownFromTheCache) {
  // The server no longer knows c1.
  chats->setThreads(FakeJson::array({chatRow("c2")}));
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept);
    auto& s = make(Json{{"id", "anna"}, {"chat_bundle", 1}});
    Json row = chatRow("c1");
    if (!kept) row["running"] = true;  // reloaded for another reason
    open(s, row, Json::array({msg(1)}));
    AppStatePeer::showingKept(s) = kept;
    AppStatePeer::memoryChats(s).set(QStringLiteral("c1"),
                                     Json{{"id", "c1"}, {"messages", Json::array()}});
    runTask(s.refreshLists());

    if (kept) {
      EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
      EXPECT_TRUE(s.currentThread.is_null());
      EXPECT_TRUE(s.messages.empty());
      EXPECT_EQ(s.notice, QString::fromUtf8("Этот чат удалили на другом устройстве"));
    } else {
      EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
      EXPECT_TRUE(s.notice.isEmpty());
    }
  }
}

// ---- Chat list --------------------------------------------------------------

TEST_F(ListsTest, WholeListKeepsALocalReadMarkMadeWhileItLoads) {
  Json c1 = chatRow("c1"), c2 = chatRow("c2");
  c1["unread"] = true;
  c2["unread"] = true;
  HeldRoute held(server, "/v1/threads", {FakeJson::array({c1, c2})});
  state->setThreads(Json::array({c1, c2}));
  AppStatePeer::attentionThreads(*state) = Json::array({chatRow("a1"), [] {
                                                          Json r = chatRow("a2");
                                                          r["archived"] = true;
                                                          return r;
                                                        }()});
  auto load = platform::Completion::start(state->loadThreads());
  ASSERT_TRUE(eventually([&] { return held.arrived() == 1; }));
  Json mine = Json::array({c1, c2});
  mine[0]["unread"] = false;
  state->setThreads(mine);
  ++state->readRevisions["c1"];
  held.release(0);
  runTask(load->wait());

  EXPECT_EQ(ids(state->threads()), (std::vector<std::string>{"c1", "c2", "a1"}));
  EXPECT_EQ(state->threads()[0]["unread"], false);
  EXPECT_EQ(state->threads()[1]["unread"], true);
}

TEST_F(ListsTest, WholeListFailsOnAnAnswerThatIsNotAListOfMaps) {
  state->setThreads(Json::array({chatRow("c1")}));
  for (FakeJson bad : {FakeJson::object({{"items", 1}}), FakeJson::array({chatRow("c2"), 7})}) {
    vtest::Reply r;
    r.body = bad.dump();
    server.route("GET", "/v1/threads", r);
    EXPECT_ANY_THROW(runTask(state->loadThreads()));
    EXPECT_EQ(ids(state->threads()), (std::vector<std::string>{"c1"}));
  }
}

TEST_F(ListsTest, PagedListDropsCachedChatsOnlyOnceTheWholeListIsKnown) {
  for (int count : {3, 51}) {  // 51 leaves a further page of "all"
    SCOPED_TRACE(count);
    FakeJson rows = FakeJson::array();
    for (int i = 0; i < count; ++i) rows.push_back(chatRow("c" + std::to_string(i)));
    chats->setThreads(rows);
    auto& s = make(Json{{"id", "anna"}, {"thread_pages", 1}});
    AppStatePeer::chatIndex(s).set(QStringLiteral("gone"), {});
    AppStatePeer::chatIndex(s).set(QStringLiteral("c0"), {});
    runTask(s.loadThreads());
    EXPECT_EQ(AppStatePeer::chatIndex(s).contains(QStringLiteral("gone")), count > 50);
    EXPECT_TRUE(AppStatePeer::chatIndex(s).contains(QStringLiteral("c0")));
  }
}

TEST_F(ListsTest, PagedListAsksForTheOpenChatsRowWhenNoPageBroughtIt) {
  // c54 is past the first page of every scope.
  FakeJson rows = FakeJson::array();
  for (int i = 0; i < 55; ++i) rows.push_back(chatRow("c" + std::to_string(i)));
  rows[54]["title"] = "Новое имя";
  chats->setThreads(rows);
  auto& s = make(Json{{"id", "anna"}, {"thread_pages", 1}});
  open(s, chatRow("c54"));
  runTask(s.loadThreads());
  EXPECT_EQ(chats->hits("/v1/threads/c54"), 1u);
  EXPECT_EQ(s.currentThread["title"], "Новое имя");

  // Archived meanwhile: only its cached copy goes.
  chats->updateThread("c54", [](FakeJson& r) { r["archived"] = true; });
  AppStatePeer::memoryChats(s).set(QStringLiteral("c54"), Json::object());
  runTask(s.loadThreads());
  EXPECT_EQ(chats->hits("/v1/threads/c54"), 2u);
  EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c54")));
  EXPECT_FALSE(jsonTrue(s.currentThread, "archived"));

  // Gone from the server: the cached copy goes too.
  chats->removeThread("c54");
  AppStatePeer::memoryChats(s).set(QStringLiteral("c54"), Json::object());
  runTask(s.loadThreads());
  EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c54")));
}

TEST_F(ListsTest, ChatIdsReachTheWireAsPathSegments) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "a%2Fb"}, {"a?b", "a%3Fb"}, {"100%", "100%25"}, {"..", "%2E%2E"}, {"#x y", "%23x%20y"}};
  server.route("GET", "/v1/threads/*/bundle", [](const vtest::RecordedRequest&) {
    vtest::Reply r;
    r.body = FakeJson{{"bundle", 1}, {"next_seq", 1}, {"messages", FakeJson::array()}}.dump();
    return r;
  });
  for (const auto& [id, wire] : cases) {
    SCOPED_TRACE(id);
    server.clearRequests();

    // Whole list: the reload and its read mark.
    Json row = chatRow(id);
    row["running"] = true;  // asks for a reload
    chats->setThreads(FakeJson::array({row}));
    auto& whole = make(Json{{"id", "anna"}, {"chat_bundle", 1}});
    open(whole, row);
    runTask(whole.refreshLists());
    const std::string readPath = "/v1/threads/" + wire + "/read";
    ASSERT_TRUE(eventually([&] { return posts(readPath) == 1; }));
    // Paged: the open chat's row (archived, so on no page).
    Json archived = chatRow(id);
    archived["archived"] = true;
    chats->setThreads(FakeJson::array({archived}));
    auto& paged = make(Json{{"id", "anna"}, {"thread_pages", 1}});
    open(paged, archived);
    runTask(paged.loadThreads());

    std::multiset<std::string> chatPaths;
    for (const auto& r : server.requests())
      if (r.path.rfind("/v1/threads/", 0) == 0 && r.path != "/v1/threads/page" &&
          r.path != "/v1/threads/attention")
        chatPaths.insert(r.method + " " + r.path);
    const std::string base = "/v1/threads/" + wire;
    EXPECT_EQ(chatPaths, (std::multiset<std::string>{"GET " + base + "/bundle",
                                                     "POST " + base + "/read", "GET " + base}));
  }
}

// ---- Attention list ---------------------------------------------------------

TEST_F(ListsTest, AttentionEndpointMissingIsNotAskedAgainAndTheListStillLoads) {
  auto& s = make(Json{{"id", "anna"}, {"thread_pages", 1}});
  chats->failPath("/v1/threads/attention", 404);
  runTask(s.loadThreads());
  runTask(s.loadThreads());
  runTask(s.loadAttentionThreads());
  EXPECT_EQ(chats->hits("/v1/threads/attention"), 1u);
  EXPECT_FALSE(s.attentionSupported);
  EXPECT_EQ(ids(s.threads()), (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(ListsTest, AttentionAnswerOfTheWrongShapeChangesNothingItCannotRead) {
  state->setThreads(Json::array({chatRow("c1")}));
  AppStatePeer::attentionThreads(*state) = Json::array({chatRow("a0")});
  chats->setAttention(FakeJson{{"items", FakeJson::array()}});
  runTask(state->loadAttentionThreads());
  EXPECT_EQ(ids(AppStatePeer::attentionThreads(*state)), (std::vector<std::string>{"a0"}));
  EXPECT_FALSE(AppStatePeer::attentionLoaded(*state));

  chats->setAttention(FakeJson::array({5, "a1", FakeJson{{"id", ""}}, FakeJson{{"id", 7}}, chatRow("a2")}));
  runTask(state->loadAttentionThreads());
  EXPECT_EQ(ids(AppStatePeer::attentionThreads(*state)), (std::vector<std::string>{"a2"}));
  EXPECT_TRUE(AppStatePeer::attentionLoaded(*state));
  EXPECT_EQ(ids(state->threads()), (std::vector<std::string>{"c1", "a2"}));
  EXPECT_TRUE(state->attentionSupported);
}

// ---- Archive and projects ---------------------------------------------------

TEST_F(ListsTest, ArchiveListsOnlyProjectsArchivedOnTheirOwn) {
  Json archived = chatRow("old");
  archived["archived"] = true;
  chats->setThreads(FakeJson::array({chatRow("c1"), archived}));
  chats->setArchivedProjects(FakeJson::array({
      {{"id", "pa"}, {"archived", true}, {"archived_with", nullptr}},
      {{"id", "pb"}, {"archived", true}, {"archived_with", "pa"}},
      {{"id", "pc"}, {"archived", true}},
      {{"id", "pd"}, {"archived", false}},
  }));
  AppStatePeer::chatIndex(*state).set(QStringLiteral("old"), {});
  runTask(AppStatePeer::loadArchived(*state));
  EXPECT_EQ(ids(AppStatePeer::archivedThreads(*state)), (std::vector<std::string>{"old"}));
  EXPECT_EQ(ids(state->archivedProjects), (std::vector<std::string>{"pa", "pc"}));
  EXPECT_FALSE(AppStatePeer::chatIndex(*state).contains(QStringLiteral("old")));
  EXPECT_FALSE(AppStatePeer::archiveLoading(*state));
  EXPECT_FALSE(AppStatePeer::archiveError(*state));

  chats->failPath("/v1/projects", 500, "boom");
  EXPECT_THROW(runTask(AppStatePeer::loadArchived(*state)), ApiError);
  EXPECT_FALSE(AppStatePeer::archiveLoading(*state));
  ASSERT_TRUE(AppStatePeer::archiveError(*state));
  EXPECT_FALSE(AppStatePeer::archiveError(*state)->isEmpty());
}

TEST_F(ListsTest, SecondProjectsLoadWins) {
  HeldRoute held(server, "/v1/projects",
                 {FakeJson::array({{{"id", "first"}}}), FakeJson::array({{{"id", "second"}}})});
  auto first = platform::Completion::start(state->loadProjects());
  ASSERT_TRUE(eventually([&] { return held.arrived() == 1; }));
  auto second = platform::Completion::start(state->loadProjects());
  ASSERT_TRUE(eventually([&] { return held.arrived() == 2; }));
  held.release(1);
  runTask(second->wait());
  held.release(0);
  runTask(first->wait());
  EXPECT_EQ(ids(state->projects()), (std::vector<std::string>{"second"}));
}

TEST_F(ListsTest, ProjectsKeepLocalLooksAndLocalReadState) {
  HeldRoute held(server, "/v1/projects",
                 {FakeJson::array({{{"id", "p1"}, {"icon", "box"}, {"color", "#000"},
                                    {"unread", true}, {"unread_count", 3}},
                                   {{"id", "p2"}, {"unread", true}, {"unread_count", 2}}})});
  AppStatePeer::setProjects(*state,
                            Json::array({{{"id", "p1"}, {"unread", true}, {"unread_count", 3}},
                                         {{"id", "p2"}, {"unread", false}, {"unread_count", 0}}}));
  AppStatePeer::pendingLooks(*state).insert(QStringLiteral("p1"),
                                            {QStringLiteral("star"), QStringLiteral("#f00")});
  auto load = platform::Completion::start(state->loadProjects());
  ASSERT_TRUE(eventually([&] { return held.arrived() == 1; }));
  Json mine = state->projects();
  mine[0]["unread"] = false;
  mine[0]["unread_count"] = 0;
  AppStatePeer::setProjects(*state, mine);
  ++AppStatePeer::projectReadRevisions(*state)["p1"];
  held.release(0);
  runTask(load->wait());

  const Json& p = state->projects();
  EXPECT_EQ(p[0]["icon"], "star");
  EXPECT_EQ(p[0]["color"], "#f00");
  EXPECT_EQ(p[0]["unread"], false);
  EXPECT_EQ(p[0]["unread_count"], 0);
  EXPECT_EQ(p[1]["unread"], true);  // no local change: the server's
  EXPECT_EQ(p[1]["unread_count"], 2);
}

// ---- Machines ---------------------------------------------------------------

TEST_F(ListsTest, OlderServersGiveTheirMachinesAsDevices) {
  chats->failPath("/v1/machines", 404);
  chats->setDevices(FakeJson::array({{{"id", "d1"}, {"kind", "executor"}},
                                     {{"id", "d2"}, {"kind", "viewer"}},
                                     5,
                                     {{"id", "d3"}}}));
  AppStatePeer::setMachines(*state, Json::array(), Json{{"id", "server"}}, false);
  runTask(AppStatePeer::loadMachines(*state));
  EXPECT_EQ(ids(state->machines()), (std::vector<std::string>{"d1"}));
  EXPECT_TRUE(AppStatePeer::serverMachine(*state).is_null());
  EXPECT_TRUE(AppStatePeer::machinesOld(*state));
  EXPECT_EQ(chats->hits("/v1/machines"), 1u);
  EXPECT_EQ(chats->hits("/v1/devices"), 1u);
  EXPECT_EQ(AppStatePeer::machineLoads(*state), 0);

  // Neither list answers: nothing changes.
  chats->setDevices(nullptr);
  AppStatePeer::machinesAt(*state).reset();
  runTask(AppStatePeer::loadMachines(*state));
  EXPECT_EQ(ids(state->machines()), (std::vector<std::string>{"d1"}));
  EXPECT_FALSE(AppStatePeer::machinesAt(*state));
  EXPECT_EQ(AppStatePeer::machineLoads(*state), 0);
}

TEST_F(ListsTest, ChosenMachineThatVanishedIsForgotten) {
  chats->setMachines({{"machines", FakeJson::array({{{"id", "m1"}}, "x"})}, {"server", {{"id", "srv"}}}});
  const std::pair<const char*, bool> cases[] = {{"m-gone", false}, {"m1", true}, {"server", true}};
  for (const auto& [chosen, kept] : cases) {
    SCOPED_TRACE(chosen);
    AppStatePeer::newExecutor(*state) = QString::fromLatin1(chosen);
    runTask(AppStatePeer::loadMachines(*state));
    EXPECT_EQ(AppStatePeer::newExecutor(*state).has_value(), kept);
  }
  EXPECT_EQ(ids(state->machines()), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(AppStatePeer::serverMachine(*state)["id"], "srv");
  EXPECT_EQ(AppStatePeer::machinesAt(*state), now);
}

TEST_F(ListsTest, MachinesAreDueOnceAMinuteUnlessAReplyRunsOnOne) {
  AppStatePeer::machinesAt(*state).reset();
  EXPECT_TRUE(AppStatePeer::_machinesDue(*state));
  AppStatePeer::machinesAt(*state) = now.addSecs(-59);
  EXPECT_FALSE(AppStatePeer::_machinesDue(*state));
  state->currentThread = Json{{"id", "c1"}, {"executor_id", "m1"}};
  state->liveTurn = Json{{"id", "t1"}};
  EXPECT_TRUE(AppStatePeer::_machinesDue(*state));
  state->liveTurn = Json();
  AppStatePeer::machinesAt(*state) = now.addSecs(-60);
  EXPECT_TRUE(AppStatePeer::_machinesDue(*state));
  AppStatePeer::machineLoads(*state) = 1;
  EXPECT_FALSE(AppStatePeer::_machinesDue(*state));
  AppStatePeer::machineLoads(*state) = 0;
}

}  // namespace
