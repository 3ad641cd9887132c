// Opening a chat and loading its messages against the fake server: kept
// copies shown first, stale opens dropped, known-state bundles, older pages.

#include <gtest/gtest.h>

#include <QTimer>

#include <QCoroSignal>

#include "api/api_error.h"
#include "app_state_test_fixture.h"
#include "run_task.h"

namespace apptest {
namespace {

FakeJson msg(int seq, const std::string& text = "") {
  return FakeJson{{"id", "m" + std::to_string(seq)},
                  {"seq", seq},
                  {"role", seq % 2 ? "user" : "assistant"},
                  {"text", text.empty() ? "text " + std::to_string(seq) : text}};
}

vtest::FakeChat chatOf(int count) {
  vtest::FakeChat chat;
  for (int i = 1; i <= count; ++i) chat.messages.push_back(msg(i));
  chat.updatedAt = "2026-01-02T00:00:00Z";
  return chat;
}

Json keptRecord(const std::string& id, int count) {
  Json messages = Json::array();
  for (int i = 1; i <= count; ++i) messages.push_back(msg(i, "kept"));
  return Json{{"v", 1}, {"id", id}, {"next_seq", count + 1}, {"updated_at", ""}, {"window_from", 1},
              {"more_older", false}, {"messages", messages}};
}

QCoro::Task<> firedOnce(QTimer* timer) { co_await qCoro(timer, &QTimer::timeout); }

std::vector<std::string> texts(const Json& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("id", "") + ":" + m.value("text", ""));
  return out;
}

class OpenTest : public AppStateTest {
 protected:
  AppState& make(bool bundles = true, bool withShelf = true) {
    auto& s = makeState();
    s.me = bundles ? Json{{"id", "anna"}, {"chat_bundle", 1}} : Json{{"id", "anna"}};
    if (withShelf) s.shelf = shelfOf();
    return s;
  }

  Json readShelf(const std::string& name) { return runTask(shelfOf()->read(QString::fromStdString(name))); }

  std::vector<vtest::RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
};

TEST_F(OpenTest, OpeningAnotherChatWhileOneLoadsShowsOnlyTheLastOne) {
  auto slow = chatOf(3);
  slow.delay = 200ms;
  chats->putChat("c1", slow);
  chats->putChat("c2", chatOf(2));
  auto& s = make();
  auto first = s.openThread(chatRow("c1"));
  runTask(s.openThread(chatRow("c2")));
  runTask(std::move(first));
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c2"));
  EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(s.loadingMessages);
  // Only the shown chat is kept.
  EXPECT_TRUE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c2")));
  EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
}

TEST_F(OpenTest, UnreadLineFollowsTheChatNotAReopen) {
  chats->putChat("c1", chatOf(4));
  auto& s = make(true, false);
  Json row = chatRow("c1");
  row["unread"] = true;
  row["read_seq"] = 2;
  runTask(s.openThread(row));
  EXPECT_EQ(AppStatePeer::unreadFromSeq(s), 3);
  runTask(s.openThread(row));  // the same chat again
  EXPECT_EQ(AppStatePeer::unreadFromSeq(s), 3);
  runTask(s.openThread(row, QStringLiteral("m2")));
  EXPECT_FALSE(AppStatePeer::unreadFromSeq(s));
  EXPECT_EQ(s.focusId, QStringLiteral("m2"));
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path == "/v1/threads/c1/read") return true;
    return false;
  }));
}

TEST_F(OpenTest, MemoryCopyIsShownBeforeTheLoadThenReplaced) {
  chats->putChat("c1", chatOf(3));
  auto& s = make();
  AppStatePeer::_putMemoryChat(s, QStringLiteral("c1"), keptRecord("c1", 2));
  bool sawKept = false;
  std::size_t bundleHitsThen = 99;
  QObject::connect(&s, &AppState::changed, [&] {
    if (sawKept) return;
    sawKept = AppStatePeer::showingKept(s) && s.messages.size() == 2;
    bundleHitsThen = chats->hits("/v1/threads/c1/bundle");
  });
  runTask(s.openThread(chatRow("c1")));
  EXPECT_TRUE(sawKept);
  EXPECT_EQ(bundleHitsThen, 0u);
  EXPECT_FALSE(AppStatePeer::showingKept(s));
  EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m2", "m3"}));
}

// A copy in memory without messages (the chat was empty when last seen) is
// no empty chat until the server says so: the feed shows the loading state,
// never «Начните разговор», before the messages come.
TEST_F(OpenTest, AnEmptyMemoryCopyLoadsUntilTheServerAnswers) {
  for (const int onServer : {3, 0}) {
    SCOPED_TRACE(onServer);
    const std::string id = "c" + std::to_string(onServer);
    chats->putChat(id, chatOf(onServer));
    auto& s = make();
    AppStatePeer::_putMemoryChat(s, QString::fromStdString(id), keptRecord(id, 0));
    bool emptyShown = false;
    const auto seen = QObject::connect(&s, &AppState::changed, [&] {
      if (s.currentThreadId() == QString::fromStdString(id) && s.messages.empty() && !s.loadingMessages &&
          chats->hits("/v1/threads/" + id + "/bundle") == 0)
        emptyShown = true;
    });
    runTask(s.openThread(chatRow(id.c_str())));
    QObject::disconnect(seen);
    EXPECT_FALSE(emptyShown);
    EXPECT_EQ(s.messages.size(), std::size_t(onServer));
    EXPECT_FALSE(s.loadingMessages);
  }
}

TEST_F(OpenTest, AMemoryCopyPaintsBeforeItsBundleIsAsked) {
  chats->putChat("c1", chatOf(3));
  chats->putChat("c2", chatOf(2));
  chats->putChat("c3", chatOf(1));
  auto& s = make();
  QTimer painted;
  painted.setSingleShot(true);
  int waits = 0;
  s.chatPainted = [&painted, &waits] {
    ++waits;
    return firedOnce(&painted);
  };
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "another chat opened meanwhile" : "the paint came");
    AppStatePeer::_putMemoryChat(s, QStringLiteral("c1"), keptRecord("c1", 2));
    const std::size_t hits = chats->hits("/v1/threads/c1/bundle");
    waits = 0;
    auto open = s.openThread(chatRow("c1"));
    ASSERT_TRUE(eventually([&] { return waits == 1; }));
    EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m2"}));
    const quint64 loads = s.loadGen;
    if (leave) runTask(s.openThread(chatRow("c2")));
    painted.start(0);
    runTask(std::move(open));
    if (leave) {
      EXPECT_EQ(s.currentThreadId(), QStringLiteral("c2"));
      EXPECT_EQ(chats->hits("/v1/threads/c1/bundle"), hits);
    } else {
      EXPECT_EQ(s.loadGen, loads + 1);
      EXPECT_EQ(chats->hits("/v1/threads/c1/bundle"), hits + 1);
      EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m2", "m3"}));
    }
  }
  // Opened from the server, nothing waits for a paint.
  waits = 0;
  runTask(s.openThread(chatRow("c3")));
  EXPECT_EQ(waits, 0);
}

TEST_F(OpenTest, KeptFileOnAFailedLoad) {
  struct Case {
    const char* name;
    int status;
    Json kept;  // the shelf's "chat-c1", null for none
    bool shown, failed, down;
  };
  Json foreign = keptRecord("c2", 2);
  Json notAList = keptRecord("c1", 2);
  notAList["messages"] = "m1";
  const std::vector<Case> cases = {
      {"offline, kept", 503, keptRecord("c1", 2), true, false, true},
      {"offline, nothing kept", 503, Json(), false, true, true},
      {"another chat's file", 503, foreign, false, true, true},
      {"messages not a list", 503, notAList, false, true, true},
      // A time-out probes the account; it answers, so the link stays up.
      {"time-out, kept", 408, keptRecord("c1", 2), true, false, false},
  };
  chats->putChat("c1", chatOf(3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    chats->failPath("/v1/threads/c1/bundle", c.status);
    runTask(shelfOf()->write(QStringLiteral("chat-c1"), c.kept));
    auto& s = make();
    runTask(s.openThread(chatRow("c1")));
    EXPECT_EQ(AppStatePeer::showingKept(s), c.shown);
    EXPECT_EQ(s.messages.size(), c.shown ? 2u : 0u);
    EXPECT_EQ(s.messagesFailed, c.failed);
    EXPECT_EQ(s.linkIsDown, c.down);
    EXPECT_FALSE(s.loadingMessages);
    EXPECT_EQ(chats->hits("/v1/me"), c.status == 408 ? 1u : 0u);
    // The failed load never overwrites the kept file.
    EXPECT_EQ(readShelf("chat-c1"), c.kept);
  }
}

TEST_F(OpenTest, VanishedChatLosesItsKeptCopyAndFails) {
  chats->putChat("c1", chatOf(3));
  chats->removeThread("c1");
  auto& s = make();
  AppStatePeer::chatIndex(s).set(QStringLiteral("c1"), {4, QStringLiteral("x")});
  runTask(shelfOf()->write(QStringLiteral("chat-c1"), keptRecord("c1", 3)));
  int status = 0;
  try {
    runTask(s.openThread(chatRow("c1")));
  } catch (const ApiError& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
  EXPECT_FALSE(AppStatePeer::chatIndex(s).contains(QStringLiteral("c1")));
  EXPECT_FALSE(s.loadingMessages);
  ASSERT_TRUE(eventually([&] { return readShelf("chat-c1").is_null(); }));
}

TEST_F(OpenTest, KeepsTheLast120Messages) {
  auto& s = make();
  s.currentThread = chatRow("c1");
  for (int i = 1; i <= 130; ++i) s.messages.push_back(msg(i));
  s.messages.push_back(Json{{"id", "x"}, {"local", true}});
  AppStatePeer::windowFrom(s) = 1;
  AppStatePeer::_keepChat(s);
  ASSERT_TRUE(eventually([&] { return readShelf("chat-c1").is_object(); }));
  const Json kept = readShelf("chat-c1");
  ASSERT_EQ(kept["messages"].size(), 120u);
  EXPECT_EQ(kept["messages"][0]["id"], "m11");
  EXPECT_EQ(kept["window_from"], 11);
  EXPECT_EQ(kept["more_older"], true);
  EXPECT_EQ(kept["next_seq"], 131);
  EXPECT_EQ(AppStatePeer::chatIndex(s).find(QStringLiteral("c1"))->nextSeq, 131);

  // An older kept copy applied later does not lower the index.
  AppStatePeer::_applyChat(s, keptRecord("c1", 5));
  EXPECT_EQ(AppStatePeer::chatIndex(s).find(QStringLiteral("c1"))->nextSeq, 131);
  // Nothing is kept while a kept copy is shown.
  AppStatePeer::showingKept(s) = true;
  s.messages = Json::array({msg(1)});
  AppStatePeer::_keepChat(s);
  EXPECT_EQ(AppStatePeer::memoryChats(s).find(QStringLiteral("c1"))->at("messages").size(), 120u);
}

// The kept record holds the parts of the turns its messages name, by their
// "turn_id" or the turn that took up a user message, and of turns no shown
// message names; those of the messages left out go with them.
TEST_F(OpenTest, KeptRecordDropsThePartsOfMessagesLeftOut) {
  auto& s = make();
  s.currentThread = chatRow("c1");
  for (int i = 1; i <= 130; ++i) {
    Json m = msg(i);
    if (i % 2 == 0) m["turn_id"] = "t" + std::to_string(i);
    s.messages.push_back(std::move(m));
  }
  // A turn that took up a user message left out and one kept stays.
  AppStatePeer::takenTurns(s).insert(QStringLiteral("m9"), Json{{"turn", "t12"}, {"at", nullptr}});
  AppStatePeer::takenTurns(s).insert(QStringLiteral("m11"), Json{{"turn", "t12"}, {"at", nullptr}});
  for (const char* turn : {"t2", "t10", "t12", "t130", "t-running"}) {
    s.sourcesByTurn[turn] = Json::array({Json{{"n", 1}}});
    s.effortsByTurn[turn] = "medium";
    s.tookByTurn.set(QString::fromLatin1(turn), 5);
    s.actionCounts.set(QString::fromLatin1(turn), {0, 3});
  }
  AppStatePeer::windowFrom(s) = 1;
  AppStatePeer::_keepChat(s);
  ASSERT_TRUE(eventually([&] { return readShelf("chat-c1").is_object(); }));
  const Json kept = readShelf("chat-c1");
  ASSERT_EQ(kept["messages"].size(), 120u);
  const auto keys = [](const Json& map) {
    std::vector<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
    return out;
  };
  const std::vector<std::string> turns{"t12", "t130", "t-running"};
  for (const char* name : {"sources", "efforts", "took", "action_counts"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keys(kept[name]), turns);
  }
  // The state itself keeps every turn's parts.
  EXPECT_EQ(s.sourcesByTurn.size(), 5u);
}

// Back to a chat whose reply still runs: the server's answer carries the
// running turn (never "unchanged"), and the reply is followed again.
TEST_F(OpenTest, BackToAChatWithARunningReplyFollowsItAgain) {
  auto busy = chatOf(3);
  busy.turns = FakeJson::array({{{"id", "t9"}, {"status", "running"}, {"user_message_id", "m3"},
                                 {"created_at", "2026-01-01T00:00:00Z"}}});
  chats->putChat("c1", busy);
  chats->putChat("c2", chatOf(2));
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  ASSERT_TRUE(eventually([&] { return !requestsTo("/v1/turns/t9").empty(); })) << "the running reply is followed";
  const std::size_t follows = requestsTo("/v1/turns/t9").size();
  runTask(s.openThread(chatRow("c2")));
  runTask(s.openThread(chatRow("c1")));
  const auto asked = requestsTo("/v1/threads/c1/bundle");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vtest::queryParam(asked.back(), "known_next_seq"), "4") << "a tail request";
  EXPECT_TRUE(eventually([&] { return requestsTo("/v1/turns/t9").size() > follows; }));
}

TEST_F(OpenTest, KnownStateGetsUnchangedThenDeltaAnswers) {
  auto first = chatOf(5);
  first.turns = FakeJson::array({{{"id", "t1"},
                                  {"status", "completed"},
                                  {"user_message_id", "m1"},
                                  {"assistant_message_id", "m2"},
                                  {"created_at", "2026-01-01T00:00:00Z"}}});
  chats->putChat("c1", first);
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  ASSERT_EQ(s.messages.size(), 5u);
  // The taken mark goes into the kept copy.
  EXPECT_EQ(AppStatePeer::memoryChats(s).find(QStringLiteral("c1"))->at("taken"),
            Json::array({{{"message", "m1"},
                          {"turn", "t1"},
                          {"at", "2026-01-01T00:00:00.000Z"},
                          {"taken", false}}}));

  server.clearRequests();
  const auto revision = AppStatePeer::messagesRevision(s);
  s.messages.push_back(Json{{"id", "l1"}, {"local", true}});
  runTask(s.loadMessages());
  auto sent = requestsTo("/v1/threads/c1/bundle");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(vtest::queryParam(sent[0], "known_next_seq"), "6");
  EXPECT_EQ(vtest::queryParam(sent[0], "known_window_from"), "1");
  EXPECT_EQ(vtest::queryParam(sent[0], "known_visible_count"), "5");
  EXPECT_EQ(vtest::queryParam(sent[0], "known_last_msg_id"), "m5");
  EXPECT_EQ(vtest::queryParam(sent[0], "known_updated_at"), "2026-01-02T00:00:00Z");
  // Unchanged: the shown list stays as it is.
  EXPECT_EQ(s.messages.size(), 6u);
  EXPECT_EQ(AppStatePeer::messagesRevision(s), revision + 1);

  auto chat = chatOf(7);
  chat.messages[2]["text"] = "edited";
  chat.changed = {"m3"};
  chats->putChat("c1", chat);
  s.messages.push_back(Json{{"id", "s1"}, {"sending", true}, {"seq", 99}});
  AppStatePeer::directSending(s) = true;
  runTask(s.loadMessages());
  EXPECT_EQ(texts(s.messages), (std::vector<std::string>{"m1:text 1", "m2:text 2", "m3:edited", "m4:text 4",
                                                         "m5:text 5", "m6:text 6", "m7:text 7", "s1:"}));
  EXPECT_EQ(AppStatePeer::windowFrom(s), 1);
  EXPECT_EQ(s.currentThread["next_seq"], 8);
  EXPECT_EQ(AppStatePeer::chatIndex(s).find(QStringLiteral("c1"))->nextSeq, 8);
  // The kept copy leaves the message being sent out.
  EXPECT_EQ(AppStatePeer::memoryChats(s).find(QStringLiteral("c1"))->at("messages").size(), 7u);

  // Once its send is over, a full reload drops it.
  AppStatePeer::directSending(s) = false;
  AppStatePeer::forceFullLoad(s) = true;
  runTask(s.loadMessages());
  EXPECT_EQ(s.messages.size(), 7u);
  EXPECT_EQ(vtest::queryParam(requestsTo("/v1/threads/c1/bundle").back(), "known_next_seq"), "");
}

TEST_F(OpenTest, OlderPagesPrependUntilTheStart) {
  for (bool bundles : {true, false}) {
    SCOPED_TRACE(bundles);
    server.clearRequests();
    chats->putChat("c1", chatOf(100));
    auto& s = make(bundles);
    runTask(s.openThread(chatRow("c1")));
    ASSERT_EQ(s.messages.size(), 40u);
    EXPECT_EQ(AppStatePeer::windowFrom(s), 61);
    EXPECT_TRUE(s.moreOlder);
    EXPECT_EQ(chats->hits("/v1/threads/c1/steps"), bundles ? 0u : 1u);

    runTask(s.loadOlder());
    EXPECT_EQ(s.messages.size(), 80u);
    EXPECT_EQ(s.messages[0]["id"], "m21");
    EXPECT_EQ(AppStatePeer::windowFrom(s), 21);
    EXPECT_TRUE(s.moreOlder);
    runTask(s.loadOlder());
    EXPECT_EQ(s.messages.size(), 100u);
    EXPECT_FALSE(s.moreOlder);
    EXPECT_FALSE(s.loadingOlder);
    EXPECT_FALSE(s.olderError);
    if (!bundles) {
      // The last page's parts cover its window only.
      const auto turns = requestsTo("/v1/threads/c1/turns");
      EXPECT_EQ(vtest::queryParam(turns.back(), "from_seq"), "1");
      EXPECT_EQ(vtest::queryParam(turns.back(), "to_seq"), "21");
    }
    // The kept copy stays at 120 at most; these 100 all fit.
    EXPECT_EQ(AppStatePeer::memoryChats(s).find(QStringLiteral("c1"))->at("messages").size(), 100u);
  }
}

TEST_F(OpenTest, OlderPageDroppedWhenAnotherChatOpens) {
  chats->putChat("c1", chatOf(60));
  chats->putChat("c2", chatOf(2));
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  auto older = s.loadOlder();
  runTask(s.openThread(chatRow("c2")));
  runTask(std::move(older));
  EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(s.loadingOlder);
}

TEST_F(OpenTest, BundleMissingFallsBackToMessagesAndParts) {
  chats->putChat("c1", chatOf(40));
  chats->failPath("/v1/threads/c1/bundle", 404);
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  EXPECT_EQ(s.messages.size(), 40u);
  EXPECT_TRUE(s.moreOlder);  // a full page
  for (const char* kind : {"turns", "actions", "steps", "sources", "recorded", "usage"})
    EXPECT_EQ(chats->hits(std::string("/v1/threads/c1/") + kind), 1u) << kind;
  auto steps = requestsTo("/v1/threads/c1/steps");
  EXPECT_EQ(vtest::queryParam(steps[0], "preview_chars"), "1600");
  EXPECT_EQ(vtest::queryParam(steps[0], "from_seq"), "1");
}

TEST_F(OpenTest, HostileBundleValuesAreSkipped) {
  auto chat = chatOf(3);
  chat.messages.push_back(msg(3, "again"));  // a duplicate id
  chat.extra = FakeJson{{"next_seq", "7"},
                        {"window_from", "x"},
                        {"turns", FakeJson::array({1, {{"id", 5}}, {{"id", "t1"}, {"effort", 3}}})},
                        {"action_cut", {{"t1", {{"total", "many"}}}, {"t2", {{"total", 2}}}}},
                        {"steps", FakeJson::array({{{"turn_id", "t1"}, {"n", 1.5}}, "x"})},
                        {"sources", {{"t1", 1}}}};
  chats->putChat("c1", chat);
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  EXPECT_EQ(s.messages.size(), 4u);
  EXPECT_FALSE(s.currentThread.contains("next_seq"));
  EXPECT_EQ(AppStatePeer::windowFrom(s), 1);
  EXPECT_EQ(s.actionCounts.size(), 1u);
  EXPECT_TRUE(s.effortsByTurn.empty());
  EXPECT_TRUE(s.sourcesByTurn.empty());
  EXPECT_TRUE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
}

TEST_F(OpenTest, OpensThatLoadNothing) {
  chats->putChat("c1", chatOf(2));
  {
    SCOPED_TRACE("local chat");
    auto& s = make();
    Json row = chatRow("l1");
    row["local"] = true;
    runTask(s.openThread(row));
    EXPECT_EQ(s.currentThreadId(), QStringLiteral("l1"));
    EXPECT_FALSE(s.loadingMessages);
    EXPECT_TRUE(server.requests().empty());
  }
  {
    SCOPED_TRACE("one-chat window");
    auto& s = makeState(true);
    s.me = Json{{"id", "anna"}, {"chat_bundle", 1}};
    std::vector<std::string> elsewhere;
    s.openElsewhere = [&](const Json& chat) { elsewhere.push_back(chat.value("id", "")); };
    runTask(s.openThread(chatRow("c1")));
    runTask(s.openThread(chatRow("c2")));
    EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
    EXPECT_EQ(elsewhere, (std::vector<std::string>{"c2"}));
    EXPECT_EQ(s.messages.size(), 2u);
  }
}

TEST_F(OpenTest, RefreshRunsOnceAndReportsAFailedReload) {
  chats->putChat("c1", chatOf(3));
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  server.clearRequests();
  auto first = s.refreshChat();
  auto second = s.refreshChat();
  EXPECT_TRUE(s.refreshingChat);
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_FALSE(s.refreshingChat);
  // One forced full reload (the list refresh may add a tail request).
  std::size_t full = 0;
  for (const auto& r : requestsTo("/v1/threads/c1/bundle"))
    if (vtest::queryParam(r, "known_next_seq").empty()) ++full;
  EXPECT_EQ(full, 1u);

  chats->failPath("/v1/threads/c1/bundle", 500, "boom");
  runTask(s.refreshChat());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(s.notice.isEmpty());
  EXPECT_EQ(s.messages.size(), 3u);
}

TEST_F(OpenTest, LoadForAnEndedReplyIsDroppedWhenANewReplyBegins) {
  auto chat = chatOf(3);
  chats->putChat("c1", chat);
  auto& s = make();
  runTask(s.openThread(chatRow("c1")));
  chat.messages.push_back(msg(4));
  chat.delay = 100ms;
  chats->putChat("c1", chat);
  AppState::LoadOptions options{};
  options.clearLive = true;
  auto load = s.loadMessages(options);
  ++AppStatePeer::watchGen(s);  // a new reply is followed meanwhile
  runTask(std::move(load));
  EXPECT_EQ(s.messages.size(), 3u);
}

}  // namespace
TEST_F(OpenTest, ATakenMarkNeverGoesBackToAnOlderTurn) {
  auto& s = makeState();
  const QString m = QStringLiteral("u1");
  const Json noon = "2026-03-01T12:00:00Z", morning = "2026-03-01T09:00:00Z", evening = "2026-03-01T18:00:00Z";
  EXPECT_TRUE(AppStatePeer::_setTaken(s, m, QStringLiteral("t2"), noon, true));
  EXPECT_FALSE(AppStatePeer::_setTaken(s, m, QStringLiteral("t1"), morning, false)) << "an older turn";
  EXPECT_FALSE(AppStatePeer::_setTaken(s, m, QStringLiteral("t1"), Json(), false)) << "a turn without a time";
  EXPECT_TRUE(AppStatePeer::takenFlags(s).value(m));
  EXPECT_EQ(AppStatePeer::takenTurns(s).value(m)["turn"], "t2");

  // The same turn keeps its flag and time.
  EXPECT_FALSE(AppStatePeer::_setTaken(s, m, QStringLiteral("t2"), Json(), false));
  EXPECT_EQ(AppStatePeer::takenTurns(s).value(m)["at"], noon);
  EXPECT_TRUE(AppStatePeer::takenFlags(s).value(m));

  // A newer turn takes the mark, with its own flag.
  EXPECT_TRUE(AppStatePeer::_setTaken(s, m, QStringLiteral("t3"), evening, false));
  EXPECT_FALSE(AppStatePeer::takenFlags(s).value(m, false));
  EXPECT_EQ(AppStatePeer::takenTurns(s).value(m)["turn"], "t3");
}

}  // namespace apptest
