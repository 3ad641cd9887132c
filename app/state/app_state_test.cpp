#include "state/app_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>

#include "api/api_error.h"
#include "app_state_test_fixture.h"
#include "platform/state_error.h"

namespace {

using namespace apptest;

// ---- Start-up ---------------------------------------------------------------

TEST_F(AppStateTest, OnlineStartLoadsTheListsKeepsThemAndRunsOnce) {
  auto& state = makeState();
  QSignalSpy spy(&state, &AppState::changed);
  auto first = state.start();
  auto second = state.start();  // shares the running start
  runTask(std::move(first));
  runTask(std::move(second));
  runTask(state.start());  // finished: nothing runs

  EXPECT_TRUE(AppStatePeer::started(state));
  EXPECT_FALSE(state.meFromKept);
  EXPECT_EQ(ids(state.threads()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(ids(state.projects()), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(chats->hits("/v1/me"), 1u);
  EXPECT_EQ(chats->hits("/v1/threads"), 1u);
  EXPECT_GT(spy.count(), 0);
  // The account record is kept for an offline start.
  auto kept = AppState::keptMe(api->server, *prefs);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["id"], "anna");
  // A second identify answers from memory.
  EXPECT_EQ(runTask(state.identify())["id"], "anna");
  EXPECT_EQ(chats->hits("/v1/me"), 1u);

  // The lists are on the shelf once the models are known.
  ASSERT_TRUE(eventually([&] { return runTask(shelfOf()->read("lists"))["threads"].size() == 2; }));
  Json lists = runTask(shelfOf()->read("lists"));
  EXPECT_EQ(ids(lists["threads"]), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(lists["models"]["models"][0]["id"], "m1");
  EXPECT_TRUE(lists["machines"].is_object());
}

TEST_F(AppStateTest, PasswordChangeFailsTheStartBeforeAnyShelfAndMayBeRetried) {
  chats->setMe({{"id", "anna"}, {"password_change_required", true}});
  auto& state = makeState();
  try {
    runTask(state.start());
    FAIL() << "start should fail";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 403);
    EXPECT_EQ(e.message, "password_change_required");
  }
  EXPECT_EQ(state.shelf, nullptr);
  EXPECT_FALSE(AppStatePeer::started(state));
  EXPECT_EQ(AppStatePeer::starting(state), nullptr);
  state.me = Json();  // the password was changed
  chats->setMe({{"id", "anna"}});
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::started(state));
}

TEST_F(AppStateTest, OnlineStartFailsWithTheListFailure) {
  chats->failPath("/v1/projects", 500, "boom");
  auto& state = makeState();
  EXPECT_THROW(runTask(state.start()), ApiError);
  EXPECT_FALSE(AppStatePeer::started(state));
}

class OfflineStartTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    // A restored session: kept account record, no access token yet.
    prefs->setString(meKey(), QStringLiteral(R"({"id":"anna","name":"Анна"})"));
    api->accessToken.reset();
    chats->delayPath("/v1/me", 1500ms);
  }

  void keepLists(Json lists) { runTask(shelfOf()->write("lists", std::move(lists))); }

  static Json keptLists() {
    return Json{{"projects", Json::array({{{"id", "p9"}}})},
                {"threads", Json::array({chatRow("k1"), chatRow("k2")})},
                {"models", {{"models", Json::array({{{"id", "kept-model"}}})}}},
                {"machines",
                 {{"rows", Json::array({{{"id", "m1"}}, 5})}, {"server", {{"id", "srv"}}}, {"old", true}}}};
  }
};

TEST_F(OfflineStartTest, ShowsTheKeptListsWithoutWaitingForTheServer) {
  keepLists(keptLists());
  auto& state = makeState();
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::started(state));
  EXPECT_TRUE(state.meFromKept);
  EXPECT_TRUE(AppStatePeer::catchingUp(state));  // "/v1/me" has not answered yet
  EXPECT_EQ(ids(state.threads()), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(ids(state.projects()), (std::vector<std::string>{"p9"}));
  EXPECT_EQ(AppStatePeer::modelsData(state)["models"][0]["id"], "kept-model");
  EXPECT_EQ(ids(state.machines()), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(AppStatePeer::serverMachine(state)["id"], "srv");
  EXPECT_TRUE(AppStatePeer::machinesOld(state));

  // The catch-up brings the server's lists.
  ASSERT_TRUE(eventually([&] { return !AppStatePeer::catchingUp(state); }));
  EXPECT_EQ(ids(state.threads()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_FALSE(state.linkIsDown);
}

TEST_F(OfflineStartTest, WithoutKeptListsWaitsForTheCatchUpOnlyUpToItsLimit) {
  keepLists(Json{{"projects", Json::array()}, {"threads", Json::array({chatRow("k1")})}});  // no models
  auto& state = makeState();
  AppStatePeer::catchUpWait(state) = 200ms;
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::started(state));
  EXPECT_TRUE(AppStatePeer::catchingUp(state));  // gave up waiting, the catch-up goes on
  EXPECT_TRUE(state.threads().empty()) << "lists without models are not applied";
  ASSERT_TRUE(eventually([&] { return !AppStatePeer::catchingUp(state); }));
  EXPECT_EQ(ids(state.threads()), (std::vector<std::string>{"c1", "c2"}));

  // With time enough the start waits for the catch-up.
  auto& again = makeState();
  again.me = Json();
  prefs->setString(meKey(), QStringLiteral(R"({"id":"anna"})"));
  chats->delayPath("/v1/me", 100ms);
  runTask(again.start());
  EXPECT_FALSE(AppStatePeer::catchingUp(again));
  EXPECT_EQ(ids(again.threads()), (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(OfflineStartTest, KeptListsNestedTooDeepAreNotApplied) {
  keepLists(Json{{"projects", Json::array()}, {"threads", Json::array()}});  // makes the folder
  QFile file(shelfOf()->folder() + QStringLiteral("/lists.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"({"projects":[],"threads":[{"id":"k1"}],"models":{"models":)");
  file.write(QByteArray(100000, '['));
  file.write(QByteArray(100000, ']'));
  file.write("}}");
  file.close();
  auto& state = makeState();
  AppStatePeer::catchUpWait(state) = 200ms;
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::started(state));
  ASSERT_TRUE(eventually([&] { return !AppStatePeer::catchingUp(state); }));
  EXPECT_EQ(ids(state.threads()), (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(OfflineStartTest, AnUnreachableServerMarksTheLinkDownWithoutFailing) {
  keepLists(keptLists());
  chats->failPath("/v1/me", 503, "offline");
  auto& state = makeState();
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::started(state));
  ASSERT_TRUE(eventually([&] { return state.linkIsDown; }));
  EXPECT_TRUE(AppStatePeer::catchUpPending(state));
  EXPECT_EQ(ids(state.threads()), (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(AppStateTest, KeptAccountRecordMustBeAMapWithATextId) {
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {{R"({"id":"anna"})", true}, {R"({"id":7})", false}, {R"([1])", false},
               {"not json", false},          {"null", false},     {R"({"name":"x"})", false}};
  for (const auto& c : cases) {
    prefs->setString(meKey(), QString::fromUtf8(c.text));
    EXPECT_EQ(AppState::keptMe(api->server, *prefs).has_value(), c.kept) << c.text;
  }
  prefs->remove(meKey());
  EXPECT_FALSE(AppState::keptMe(api->server, *prefs));
}

TEST_F(AppStateTest, KeptListsOfTheWrongShapeAreNotApplied) {
  auto& state = makeState();
  const Json good{{"projects", Json::array()}, {"threads", Json::array()}, {"models", Json::object()}};
  EXPECT_TRUE(AppStatePeer::_applyLists(state, good));
  for (const char* key : {"projects", "threads", "models"}) {
    Json bad = good;
    bad.erase(key);
    EXPECT_FALSE(AppStatePeer::_applyLists(state, bad)) << key;
    bad[key] = "text";
    EXPECT_FALSE(AppStatePeer::_applyLists(state, bad)) << key;
  }
  Json badRow = good;
  badRow["threads"] = Json::array({chatRow("a"), 3});
  EXPECT_FALSE(AppStatePeer::_applyLists(state, badRow));
  EXPECT_FALSE(AppStatePeer::_applyLists(state, Json()));
}

TEST_F(AppStateTest, GuestKeepsNoShelfAndNoSessionRecord) {
  auto& state = makeState(/*guest=*/true);
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::started(state));
  EXPECT_EQ(state.shelf, nullptr);
  runTask(state.saveSession());
  EXPECT_FALSE(prefs->contains("kavri.session"));
}

// ---- Chat index -------------------------------------------------------------

TEST_F(AppStateTest, ChatIndexReadsGoodEntriesAndKeepsThoseInMemory) {
  runTask(shelfOf()->write("chat-index",
                           Json{{"v", 9},
                                {"chats",
                                 {{"a", {{"next_seq", 7.9}, {"updated_at", "t-a"}}},
                                  {"b", Json::object()},
                                  {"c", "not a map"},
                                  {"d", {{"next_seq", 3}, {"updated_at", 12}}},
                                  {"m", {{"next_seq", 100}}}}}}));
  auto& state = makeState();
  state.me = Json{{"id", "anna"}};
  state.shelf = shelfOf();
  AppStatePeer::chatIndex(state).set("m", {1, "mine"});
  runTask(AppStatePeer::_loadChatIndex(state));
  ASSERT_EQ(AppStatePeer::chatIndex(state).size(), 4u);
  EXPECT_EQ(AppStatePeer::chatIndex(state).find("a")->nextSeq, 7);
  EXPECT_EQ(AppStatePeer::chatIndex(state).find("a")->updatedAt, "t-a");
  EXPECT_EQ(AppStatePeer::chatIndex(state).find("b")->nextSeq, 0);
  EXPECT_EQ(AppStatePeer::chatIndex(state).find("b")->updatedAt, "");
  EXPECT_EQ(AppStatePeer::chatIndex(state).find("d")->updatedAt, "12");
  EXPECT_FALSE(AppStatePeer::chatIndex(state).contains("c"));
  EXPECT_EQ(AppStatePeer::chatIndex(state).find("m")->updatedAt, "mine");
}

// ---- Session record ---------------------------------------------------------

TEST_F(AppStateTest, SessionRecordIsWrittenWhileOwnedAndNeverAfterSignOut) {
  auto& state = makeState();
  runTask(state.start());
  state.currentThread = Json{{"id", "c2"}};
  AppStatePeer::sidebarFilter(state) = QStringLiteral("unfiled");
  AppStatePeer::parkedAttachments(state) =
      Json{{"c1", Json::array({{{"id", "u1"}}})}, {"c2", Json::array()}};
  AppStatePeer::composerKey(state) = QStringLiteral("c2");
  state.composerAttachments = Json::array({{{"id", "u2"}}});
  runTask(state.saveSession());

  auto text = prefs->getString("kavri.session");
  ASSERT_TRUE(text);
  Json record = Json::parse(text->toStdString());
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "server", "at", "thread", "filter", "drafts",
                                            "draft_revisions", "drafts_sent", "drafts_held",
                                            "media_workspace", "attachments", "expanded"}));
  EXPECT_EQ(record["user"], "anna");
  EXPECT_EQ(record["server"], api->server.toStdString());
  EXPECT_EQ(record["thread"], "c2");
  EXPECT_EQ(record["filter"], "unfiled");
  EXPECT_EQ(record["attachments"], (Json{{"c1", Json::array({{{"id", "u1"}}})},
                                         {"c2", Json::array({{{"id", "u2"}}})}}));
  EXPECT_EQ(record["expanded"], Json::array());

  // A sign-out forgets the record; a save of the old session writes nothing.
  prefs->setString("kavri.outbox.x", "[]");
  runTask(AppState::forgetSession(*prefs));
  EXPECT_FALSE(prefs->contains("kavri.session"));
  EXPECT_FALSE(prefs->contains("kavri.outbox.x"));
  runTask(state.saveSession());
  EXPECT_FALSE(prefs->contains("kavri.session"));
}

TEST_F(AppStateTest, ARefusingStoreFailsTheSaveAndTheChainGoesOn) {
  auto& state = makeState();
  runTask(state.start());
  auto refusing = std::make_shared<RefusingPrefs>();
  state.prefs = refusing.get();
  try {
    runTask(state.saveSession());
    FAIL() << "save should fail";
  } catch (const platform::StateError& e) {
    EXPECT_EQ(e.message(), "Could not save session");
  }
  state.prefs = prefs.get();
  runTask(state.saveSession());
  EXPECT_TRUE(prefs->contains("kavri.session"));
}

TEST_F(AppStateTest, ASaveThatCannotReachTheDiskFails) {
  auto& state = makeState();
  runTask(state.start());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The preferences' folder is a file: every write fails.
  QFile blocker(dir.filePath(QStringLiteral("taken")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto file = std::make_shared<platform::FilePrefs>(dir.filePath(QStringLiteral("taken/prefs.json")));
  state.prefs = file.get();
  try {
    runTask(state.saveSession());
    ADD_FAILURE() << "save should fail";
  } catch (const platform::StateError& e) {
    EXPECT_EQ(e.message(), "Could not save session");
  }
  state.prefs = prefs.get();
}

TEST_F(AppStateTest, NewIdsAreVersionFourUuids) {
  QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    QString id = AppStatePeer::newId();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200);
}

// ---- Dispose ----------------------------------------------------------------

TEST_F(AppStateTest, DisposedStateNotifiesNobodyAndStartsNothing) {
  auto& state = makeState();
  AppStatePeer::chatSyncEnabled(state) = true;
  runTask(state.start());
  EXPECT_TRUE(AppStatePeer::chatSyncPending(state));
  QSignalSpy spy(&state, &AppState::changed);
  state.dispose();
  EXPECT_FALSE(AppStatePeer::chatSyncPending(state));
  state.say(QStringLiteral("Готово"));
  state.notifyListeners();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(AppStatePeer::memoryChats(state).empty());

  auto& fresh = makeState();
  fresh.dispose();
  runTask(fresh.start());
  EXPECT_FALSE(AppStatePeer::started(fresh));
  try {
    runTask(fresh.identify());
    FAIL() << "identify should fail";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.message, "session_closed");
  }
}

TEST_F(AppStateTest, DisposeDuringStartEndsItQuietly) {
  chats->delayPath("/v1/projects", 300ms);
  auto& state = makeState();
  QSignalSpy spy(&state, &AppState::changed);
  auto start = state.start();
  ASSERT_TRUE(eventually([&] { return chats->hits("/v1/projects") > 0; }));
  vtest::spin(50ms);
  state.dispose();
  const int before = spy.count();
  runTask(std::move(start));
  EXPECT_FALSE(AppStatePeer::started(state));
  EXPECT_EQ(spy.count(), before);
}

// ---- Lists kept offline -----------------------------------------------------

class KeptListsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    state = &makeState();
    state->me = Json{{"id", "anna"}};
    state->shelf = shelfOf();
    file = state->shelf->folder() + QStringLiteral("/lists.json");
  }
  void settle() { runTask(state->shelf->flush()); }
  bool written() {
    settle();
    return QFile::exists(file);
  }
  void forget() {
    settle();
    QFile::remove(file);
  }
  AppState* state = nullptr;
  QString file;
};

TEST_F(KeptListsTest, WritesOnlyWhenAListChanged) {
  slowDisk({QStringLiteral("lists.json")});
  state->setThreads(Json::array({chatRow("a")}));
  AppStatePeer::_keepLists(*state);
  EXPECT_FALSE(written()) << "nothing before the models are known";

  AppStatePeer::_applyModelsData(*state, Json{{"models", Json::array()}});
  AppStatePeer::_keepLists(*state);
  EXPECT_TRUE(written()) << "the first call of a session writes";

  forget();
  AppStatePeer::_keepLists(*state);
  EXPECT_FALSE(written()) << "nothing replaced";

  state->setThreads(Json::array({chatRow("a")}));  // replaced, same content
  AppStatePeer::_keepLists(*state);
  EXPECT_FALSE(written());

  Json withLocal = Json::array({Json{{"id", "new"}, {"local", true}}, chatRow("a")});
  state->setThreads(withLocal);
  AppStatePeer::_keepLists(*state);
  EXPECT_FALSE(written()) << "local rows are not kept";

  Json read = Json::array({Json{{"id", "new"}, {"local", true}}, chatRow("a")});
  read[1]["unread"] = false;
  state->setThreads(read);
  AppStatePeer::_keepLists(*state);
  ASSERT_TRUE(written());
  Json kept = runTask(state->shelf->read("lists"));
  EXPECT_EQ(kept["threads"], Json::array({read[1]}));

  forget();
  AppStatePeer::setMachines(*state, Json::array({{{"id", "m"}}}), Json(), false);
  AppStatePeer::_keepLists(*state);
  EXPECT_TRUE(written());

  forget();
  state->leave();
  AppStatePeer::setProjects(*state, Json::array({{{"id", "p"}}}));
  AppStatePeer::_keepLists(*state);
  EXPECT_FALSE(written()) << "a left session writes nothing";
}

TEST_F(KeptListsTest, LocalChatsGetOneRowEachAtTheTop) {
  state->setThreads(Json::array({chatRow("a")}));
  for (const Json& chat : {Json{{"id", "n1"}, {"title", "Новый"}}, Json{{"id", "n1"}}, Json(), Json{{"id", "a"}},
                           Json{{"id", "n2"}}}) {
    OutboxItem item;
    item.id = AppStatePeer::newId();
    item.chat = chat;
    state->outbox().unsent.push_back(item);
  }
  state->currentThread = Json{{"id", "open"}, {"local", true}};
  AppStatePeer::_localChats(*state);
  EXPECT_EQ(ids(state->threads()), (std::vector<std::string>{"open", "n2", "n1", "a"}));
  EXPECT_TRUE(state->threads()[2]["local"].get<bool>());
  EXPECT_EQ(state->threads()[2]["title"], "Новый");
  AppStatePeer::_localChats(*state);
  EXPECT_EQ(state->threads().size(), 4u);
}

TEST_F(KeptListsTest, DeepEqualityIgnoresKeyOrderButNotListOrder) {
  EXPECT_TRUE(AppStatePeer::_jsonEqual(Json{{"a", 1}, {"b", {1, 2}}}, Json{{"b", {1, 2}}, {"a", 1}}));
  EXPECT_FALSE(AppStatePeer::_jsonEqual(Json{{"b", {1, 2}}}, Json{{"b", {2, 1}}}));
  EXPECT_FALSE(AppStatePeer::_jsonEqual(Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}}));
  Json deep{{"x", Json::array({{{"y", "z"}}})}};
  Json copy = AppStatePeer::_cloneJsonValue(deep);
  EXPECT_TRUE(AppStatePeer::_jsonEqual(deep, copy));
}

}  // namespace
