#include <gtest/gtest.h>

#include <QFile>

#include "app_state_test_fixture.h"
#include "fake_seed.h"

namespace {

using namespace apptest;

vtest::FakeChat chatWith(int messages, const std::string& updatedAt = "2026-01-01T00:00:00Z") {
  vtest::FakeChat chat;
  for (int i = 1; i <= messages; ++i)
    chat.messages.push_back({{"id", "m" + std::to_string(i)}, {"seq", i}, {"text", "сообщение"}});
  chat.turns = FakeJson::array({{{"id", "t1"},
                                 {"user_message_id", "m1"},
                                 {"created_at", "2026-01-01T00:00:00Z"},
                                 {"finished_at", "2026-01-01T00:00:02.500Z"},
                                 {"status", "done"}}});
  chat.steps = FakeJson::array({{{"turn_id", "t1"}, {"n", 1}, {"kind", "think"}, {"text", "думаю"}}});
  chat.updatedAt = updatedAt;
  return chat;
}

class ChatSyncTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    state = &makeState();
    state->me = Json{{"id", "anna"}, {"chat_bundle", 1}};
    state->shelf = shelfOf();
  }

  // The chat ids whose given part was asked for, in order.
  std::vector<std::string> asked(const std::string& part = "bundle") const {
    std::vector<std::string> out;
    const std::string prefix = "/v1/threads/";
    const std::string suffix = "/" + part;
    for (const auto& r : server.requests()) {
      if (r.path.rfind(prefix, 0) != 0 || r.path.size() <= suffix.size() ||
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      out.push_back(r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size()));
    }
    return out;
  }

  void addChat(const std::string& id, Json row, vtest::FakeChat chat) {
    chats->putChat(id, std::move(chat));
    Json rows = state->threads();
    rows.push_back(std::move(row));
    state->setThreads(std::move(rows));
  }

  void pass() { runTask(AppStatePeer::_runChatSync(*state)); }
  Json onShelf(const std::string& id) {
    return runTask(state->shelf->read(QString::fromStdString("chat-" + id)));
  }

  AppState* state = nullptr;
};

TEST_F(ChatSyncTest, PicksTheAssistantPinnedSharedThenRecentChatsEachOnce) {
  slowDisk({QStringLiteral("chat-index.json")});
  state->assistant().keptThreadId = QStringLiteral("as");
  chats->putChat("as", chatWith(1));
  const std::string old = "2025-06-01T00:00:00Z";
  addChat("p1", Json{{"id", "p1"}, {"pinned_top", true}, {"share_count", 2}, {"updated_at", old}},
          chatWith(1));
  addChat("p2", Json{{"id", "p2"}, {"pinned_at", "2026-01-01T00:00:00Z"}, {"updated_at", old}},
          chatWith(1));
  addChat("s1", Json{{"id", "s1"}, {"shared", true}, {"updated_at", old}}, chatWith(1));
  addChat("p3", Json{{"id", "p3"}, {"pinned_top", true}, {"updated_at", old}}, chatWith(1));
  addChat("loc", Json{{"id", "loc"}, {"local", true}, {"pinned_top", true}}, chatWith(1));
  addChat("arc", Json{{"id", "arc"}, {"archived", true}, {"pinned_top", true}}, chatWith(1));
  addChat("", Json{{"id", ""}, {"pinned_top", true}}, chatWith(1));
  for (int i = 0; i < 30; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-02-%02dT00:00:00Z", i + 1);
    addChat("o" + std::to_string(i), chatRow("o" + std::to_string(i), stamp), chatWith(2));
  }
  pass();

  std::vector<std::string> expected{"as", "p1", "p2", "p3", "s1"};
  for (int i = 29; i >= 5; --i) expected.push_back("o" + std::to_string(i));
  EXPECT_EQ(asked(), expected);
  EXPECT_EQ(AppStatePeer::chatIndex(*state).size(), expected.size());
  Json record = onShelf("o29");
  EXPECT_EQ(record["id"], "o29");
  EXPECT_EQ(record["messages"].size(), 2u);
  EXPECT_EQ(record["next_seq"], 3);

  // The saved index lists the chats in the order they entered it.
  Json index = runTask(state->shelf->read("chat-index"));
  std::vector<std::string> order;
  for (auto it = index["chats"].begin(); it != index["chats"].end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, expected);
  EXPECT_EQ(index["v"], 1);
}

TEST_F(ChatSyncTest, FetchesOnlyChangedChatsAndHonoursUnchanged) {
  addChat("a", chatRow("a"), chatWith(3));
  addChat("b", chatRow("b"), chatWith(2));
  pass();
  ASSERT_EQ(asked().size(), 2u);

  server.clearRequests();
  pass();
  EXPECT_TRUE(asked().empty()) << "rows match the index";

  // A greater next_seq with the same update time is fetched; the server
  // finds the kept window current and answers "unchanged".
  Json marked = onShelf("a");
  marked["marker"] = true;
  runTask(state->shelf->write("chat-a", marked));
  AppStatePeer::memoryChats(*state).clear();
  Json rows = state->threads();
  rows[0]["next_seq"] = 9;
  state->setThreads(rows);
  pass();
  EXPECT_EQ(asked(), (std::vector<std::string>{"a"}));
  auto query = vtest::queryParams(server.requests().back().query);
  EXPECT_EQ(query.find("known_next_seq")->second, "4");
  EXPECT_EQ(query.find("known_last_msg_id")->second, "m3");
  EXPECT_EQ(query.find("known_visible_count")->second, "3");
  EXPECT_EQ(onShelf("a")["marker"], true) << "an unchanged chat is not rewritten";
  EXPECT_EQ(AppStatePeer::chatIndex(*state).find("a")->nextSeq, 4);
}

TEST_F(ChatSyncTest, UnchangedWithoutAKeptRecordBuildsAFullOne) {
  addChat("u", chatRow("u"), chatWith(1));
  auth->protectedRoute("GET", "/v1/threads/u/bundle", [](const vtest::RecordedRequest&, const std::string&) {
    vtest::Reply r;
    r.body = FakeJson{{"bundle", 1},
                      {"unchanged", true},
                      {"next_seq", 6},
                      {"window_from", 5},
                      {"messages", FakeJson::array({{{"id", "m5"}, {"seq", 5}}})}}
                 .dump();
    return r;
  });
  pass();
  Json record = onShelf("u");
  EXPECT_EQ(record["next_seq"], 6);
  EXPECT_EQ(record["window_from"], 5);
  EXPECT_EQ(record["messages"].size(), 1u);
}

TEST_F(ChatSyncTest, GoneChatsAreDroppedAndALostLinkEndsThePass) {
  addChat("gone", Json{{"id", "gone"}, {"pinned_top", true}, {"updated_at", "x"}}, chatWith(1));
  runTask(state->shelf->write("chat-gone", Json{{"id", "gone"}, {"messages", Json::array()}}));
  AppStatePeer::chatIndex(*state).set("gone", {1, "old"});
  auto gone = chatWith(1);
  gone.status = 404;
  chats->putChat("gone", gone);

  auto down = chatWith(1);
  down.status = 503;
  addChat("down", Json{{"id", "down"}, {"pinned_top", true}}, down);
  addChat("later", chatRow("later"), chatWith(1));
  pass();

  EXPECT_EQ(asked(), (std::vector<std::string>{"gone", "down"}));
  EXPECT_FALSE(AppStatePeer::chatIndex(*state).contains("gone"));
  EXPECT_TRUE(onShelf("gone").is_null());
  EXPECT_FALSE(AppStatePeer::chatIndex(*state).contains("later"));
}

TEST_F(ChatSyncTest, AnAnswerThatIsNoBundleFallsBackToTheParts) {
  auto chat = chatWith(2);
  chat.bundles = false;
  addChat("old", chatRow("old"), chat);
  pass();
  EXPECT_EQ(asked("bundle"), (std::vector<std::string>{"old"}));
  EXPECT_EQ(asked("messages"), (std::vector<std::string>{"old"}));
  EXPECT_EQ(asked("turns"), (std::vector<std::string>{"old"}));
  EXPECT_EQ(asked("actions"), (std::vector<std::string>{"old"}));
  EXPECT_EQ(asked("steps"), (std::vector<std::string>{"old"}));
  Json record = onShelf("old");
  EXPECT_EQ(record["messages"].size(), 2u);
  EXPECT_EQ(record["window_from"], 1);
  EXPECT_EQ(record["took"]["t1"], 2500);
  EXPECT_EQ(record["steps"]["t1"][0]["text"], "думаю");
  EXPECT_EQ(record["taken"][0]["message"], "m1");
}

TEST_F(ChatSyncTest, AChatOpenedWhileItsBundleLoadsIsLeftToTheOpenChat) {
  auto slow = chatWith(1);
  slow.delay = 300ms;
  addChat("slow", chatRow("slow"), slow);
  auto task = AppStatePeer::_runChatSync(*state);
  ASSERT_TRUE(eventually([&] { return server.requestCount() > 0; }));
  state->currentThread = Json{{"id", "slow"}};
  runTask(std::move(task));
  EXPECT_FALSE(AppStatePeer::chatIndex(*state).contains("slow"));
  EXPECT_FALSE(AppStatePeer::memoryChats(*state).contains("slow"));
  EXPECT_TRUE(onShelf("slow").is_null());
}

TEST_F(ChatSyncTest, SchedulingTwiceStartsOnePass) {
  AppStatePeer::chatSyncEnabled(*state) = true;
  AppStatePeer::chatSyncDelay(*state) = 30ms;
  addChat("a", chatRow("a"), chatWith(1));
  AppStatePeer::_scheduleChatSync(*state);
  AppStatePeer::_scheduleChatSync(*state);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::chatIndex(*state).contains("a"); }));
  vtest::spin(100ms);
  EXPECT_EQ(asked().size(), 1u);

  // Nothing is armed while the link is down, left, or a reply streams.
  state->linkIsDown = true;
  AppStatePeer::_scheduleChatSync(*state);
  EXPECT_FALSE(AppStatePeer::chatSyncPending(*state));
  state->linkIsDown = false;
  state->liveTurn = Json{{"id", "t"}};
  runTask(AppStatePeer::_syncChatCache(*state));
  EXPECT_EQ(asked().size(), 1u);
}

// The demo account idles: once every chat is kept, list refreshes and the
// passes after them ask for no chat again until one changes.
TEST_F(ChatSyncTest, AnIdleAccountFetchesEachChatOnce) {
  vtest::seedDemo(*auth, *chats, vtest::DemoOptions{.longChat = false}, std::chrono::system_clock::now());
  state->me = Json{{"id", "u-anna"}, {"chat_bundle", 1}};
  runTask(state->loadThreads());
  pass();
  const std::vector<std::string> first = asked();
  ASSERT_FALSE(first.empty());
  for (const auto& id : first)
    EXPECT_TRUE(AppStatePeer::chatIndex(*state).contains(QString::fromStdString(id))) << id;

  for (int round = 0; round < 2; ++round) {
    server.clearRequests();
    runTask(state->loadThreads());
    pass();
    EXPECT_TRUE(asked().empty()) << "round " << round << ": " << testing::PrintToString(asked());
  }

  // One chat with messages gets another: only it is asked again, with what is kept.
  std::string changed;
  for (auto it = first.rbegin(); it != first.rend() && changed.empty(); ++it)
    chats->changeChat(*it, [&](vtest::FakeChat& chat) {
      if (!chat.messages.empty()) changed = *it;
    });
  ASSERT_FALSE(changed.empty());
  const std::string stamp = "2099-01-01T00:00:00Z";
  ASSERT_TRUE(chats->changeChat(changed, [&](vtest::FakeChat& chat) {
    FakeJson last = chat.messages.back();
    last["id"] = changed + "-new";
    last["seq"] = last["seq"].get<long long>() + 1;
    chat.messages.push_back(last);
    chat.updatedAt = stamp;
  }));
  ASSERT_TRUE(chats->updateThread(changed, [&](FakeJson& row) { row["updated_at"] = stamp; }));
  server.clearRequests();
  runTask(state->loadThreads());
  pass();
  EXPECT_EQ(asked(), std::vector<std::string>{changed});
  auto query = vtest::queryParams(server.requests().back().query);
  EXPECT_TRUE(query.count("known_next_seq")) << server.requests().back().query;
}

TEST_F(ChatSyncTest, MemoryCacheKeepsTheFortyMostRecentlyUsed) {
  for (int i = 0; i < 40; ++i) AppStatePeer::_putMemoryChat(*state, QString::number(i), Json{{"n", i}});
  EXPECT_TRUE(AppStatePeer::_getMemoryChat(*state, "0"));  // protects "0"
  AppStatePeer::_putMemoryChat(*state, "40", Json{{"n", 40}});
  EXPECT_EQ(AppStatePeer::memoryChats(*state).size(), 40u);
  EXPECT_TRUE(AppStatePeer::memoryChats(*state).contains("0"));
  EXPECT_FALSE(AppStatePeer::memoryChats(*state).contains("1"));
  AppStatePeer::_putMemoryChat(*state, "5", Json{{"n", 55}});  // replaces, moves to the newest end
  EXPECT_EQ(AppStatePeer::memoryChats(*state).size(), 40u);
  EXPECT_EQ((*AppStatePeer::_getMemoryChat(*state, "5"))["n"], 55);
}

}  // namespace
