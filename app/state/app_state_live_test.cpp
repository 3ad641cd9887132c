// The open chat's live stream against the fake server: what other members'
// events do, revocation, reconnection waits; stopping a reply; chats whose
// share was closed; the hand-over of a finished live reply.

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/human_error.h"
#include "app_state_test_fixture.h"
#include "fake_shares.h"
#include "fake_turns.h"
#include "held_route.h"
#include "run_task.h"

namespace apptest {
namespace {

using vtest::FakeShares;
using vtest::FakeTurns;

const QString kClosed = QStringLiteral("Доступ к этому чату закрыт");

Json sharedRow(const std::string& id, int count = 2) {
  Json row = chatRow(id);
  row["share_count"] = count;
  return row;
}

class LiveTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    shares = std::make_unique<FakeShares>(server, auth.get());
    turns = std::make_unique<FakeTurns>(*auth);
    vtest::FakeChat chat;
    chat.messages.push_back({{"id", "m1"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
    chat.updatedAt = "2026-01-02T00:00:00Z";
    for (const char* id : {"c1", "c2", "c3"}) chats->putChat(id, chat);
  }
  void TearDown() override {
    shares->close();
    AppStateTest::TearDown();
    shares.reset();
  }

  // A state with these rows (also the server's), `open` opened.
  AppState& state(Json rows, const Json& open) {
    chats->setThreads(FakeJson::parse(rows.dump()));
    auto& s = makeState();
    s.me = Json{{"id", "anna"}, {"chat_bundle", 1}};
    s.shelf = shelfOf();
    AppStatePeer::liveWait(s) = [this](std::chrono::milliseconds ms) -> QCoro::Task<> {
      waits.push_back(int(ms.count()));
      co_return;
    };
    AppStatePeer::watchWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    s.setThreads(std::move(rows));
    if (!open.is_null()) {
      runTask(s.openThread(open));
      // Counts of read marks start past the open's own.
      const std::string read = "/v1/threads/" + open.value("id", "") + "/read";
      EXPECT_TRUE(eventually([&] { return hits("POST", read) >= 1; }));
    }
    return s;
  }

  std::size_t hits(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }

  std::unique_ptr<FakeShares> shares;
  std::unique_ptr<FakeTurns> turns;
  std::vector<int> waits;
};

TEST_F(LiveTest, SharedChatFollowsWhatOthersDoAndStopsForAnUnsharedOne) {
  auto& s = state(Json::array({sharedRow("c1"), chatRow("c2")}), sharedRow("c1"));
  ASSERT_TRUE(eventually([&] { return shares->open("c1") == 1; }));
  EXPECT_EQ(AppStatePeer::threadLiveId(s), QStringLiteral("c1"));
  const quint64 gen = AppStatePeer::threadLiveGen(s);
  AppStatePeer::ensureThreadLive(s);  // already running: no second loop
  EXPECT_EQ(AppStatePeer::threadLiveGen(s), gen);

  turns->setRecord("t1", {{"id", "t1"}, {"status", "running"}});
  turns->script("t1", {FakeTurns::stalled({FakeTurns::event("delta", {{"text", "Ответ"}})})});
  server.clearRequests();
  shares->send("c1", "turn_started", {{"turn_id", "t1"}});
  ASSERT_TRUE(eventually([&] {
    return AppStatePeer::followedTurn(s) &&
           AppStatePeer::followedTurn(s)->text == QStringLiteral("Ответ");
  }));
  EXPECT_TRUE(eventually([&] { return hits("GET", "/v1/threads/c1/bundle") >= 1; }));

  // A message while a reply is followed: read, not reloaded.
  server.clearRequests();
  const quint64 read = s.readRevisions.value(QStringLiteral("c1"));
  shares->send("c1", "message");
  ASSERT_TRUE(eventually([&] { return hits("POST", "/v1/threads/c1/read") == 1; }));
  EXPECT_EQ(s.readRevisions.value(QStringLiteral("c1")), read + 1);
  EXPECT_TRUE(eventually([&] { return hits("GET", "/v1/projects") >= 1; }));
  EXPECT_EQ(hits("GET", "/v1/threads/c1/bundle"), 0u);

  runTask(s.openThread(chatRow("c2")));
  EXPECT_FALSE(AppStatePeer::threadLiveId(s));
  EXPECT_TRUE(eventually([&] { return shares->open("c1") == 0; }));
  EXPECT_EQ(shares->connections("c2"), 0);
}

// A reload another member's message starts is the state's: dispose aborts
// it at the server.
TEST_F(LiveTest, DisposeAbortsTheReloadAMessageStartedAtTheServer) {
  auto& s = state(Json::array({sharedRow("c1")}), sharedRow("c1"));
  ASSERT_TRUE(eventually([&] { return shares->open("c1") == 1; }));
  vtest::HeldRoute held(server, "GET", "/v1/threads/c1/bundle");
  shares->send("c1", "message");
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  s.dispose();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
}

TEST_F(LiveTest, TurnStartedDuringADirectSendIsLeftToTheSend) {
  auto& s = state(Json::array({sharedRow("c1")}), sharedRow("c1"));
  ASSERT_TRUE(eventually([&] { return shares->open("c1") == 1; }));
  server.clearRequests();
  AppStatePeer::directSending(s) = true;
  shares->send("c1", "turn_started", {{"turn_id", "t1"}});
  shares->send("c1", "message");  // its read mark shows the event before it was handled
  ASSERT_TRUE(eventually([&] { return hits("POST", "/v1/threads/c1/read") == 1; }));
  EXPECT_TRUE(s.liveTurn.is_null());
  EXPECT_EQ(hits("GET", "/v1/threads/c1/bundle"), 0u);
  EXPECT_EQ(turns->connections("t1"), 0);
}

TEST_F(LiveTest, RevocationClosesTheChatOnlyForThisUser) {
  struct Case {
    const char* name;
    Json data;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"another member", {{"recipient_id", "boris"}}, false},
      {"this user", {{"recipient_id", "anna"}}, true},
      {"nobody named", {{"recipient_id", nullptr}}, true},
      {"no data", nullptr, true},
      {"not a map", "anna", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "c1";
    auto& s = state(Json::array({sharedRow(id)}), sharedRow(id));
    ASSERT_TRUE(eventually([&] { return shares->open(id) == 1; }));
    ASSERT_TRUE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
    server.clearRequests();
    shares->send(id, "revoked", FakeJson::parse(c.data.dump()));
    if (c.closes) {
      ASSERT_TRUE(eventually([&] { return s.currentThread.is_null(); }));
      EXPECT_EQ(s.notice, kClosed);
      EXPECT_TRUE(s.noticeBad);
      EXPECT_EQ(s.noticeSerial, 0) << "set directly, not said";
      EXPECT_TRUE(s.messages.empty());
      EXPECT_FALSE(AppStatePeer::memoryChats(s).contains(QStringLiteral("c1")));
      EXPECT_FALSE(AppStatePeer::threadLiveId(s));
      EXPECT_TRUE(eventually([&] { return shares->open(id) == 0; }));
    } else {
      ASSERT_TRUE(eventually([&] { return hits("GET", "/v1/projects") >= 1; }));
      EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
      EXPECT_EQ(shares->open(id), 1);
    }
    EXPECT_TRUE(eventually([&] { return hits("GET", "/v1/projects") >= 1; })) << "lists refreshed";
    s.dispose();
    ASSERT_TRUE(eventually([&] { return shares->open(id) == 0; }));
  }
}

TEST_F(LiveTest, RefusedStreamClosesOnlyAChatSharedWithThisUser) {
  {
    // The owner's chat: 404 ends the stream, the chat stays.
    shares->answer("c1", {404});
    auto& s = state(Json::array({sharedRow("c1", 1)}), sharedRow("c1", 1));
    ASSERT_TRUE(eventually([&] { return !AppStatePeer::threadLiveId(s); }));
    EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
    EXPECT_TRUE(s.notice.isEmpty());
    EXPECT_EQ(shares->connections("c1"), 1);
    EXPECT_TRUE(waits.empty());
  }
  {
    Json row = chatRow("c2");
    row["shared"] = true;
    shares->answer("c2", {403});
    auto& s = state(Json::array({row}), row);
    ASSERT_TRUE(eventually([&] { return s.currentThread.is_null(); }));
    EXPECT_EQ(s.notice, kClosed);
    EXPECT_EQ(shares->connections("c2"), 1);
  }
}

TEST_F(LiveTest, FailuresWaitTwoFiveTenAndAnEventStartsAgainAtTwo) {
  shares->answer("c1", {500, 503, 500, 502});
  auto& s = state(Json::array({sharedRow("c1")}), sharedRow("c1"));
  ASSERT_TRUE(eventually([&] { return shares->open("c1") == 1; }));  // the fifth connection serves
  EXPECT_EQ(waits, (std::vector<int>{2000, 5000, 10000, 10000}));
  shares->drop("c1");  // after its "ready"
  ASSERT_TRUE(eventually([&] { return shares->connections("c1") >= 6; }));
  ASSERT_TRUE(eventually([&] { return shares->open("c1") == 1; }));
  EXPECT_EQ(waits, (std::vector<int>{2000, 5000, 10000, 10000, 2000}));
  shares->end("c1");  // a clean end reconnects too
  ASSERT_TRUE(eventually([&] { return shares->connections("c1") >= 7 && shares->open("c1") == 1; }));
  EXPECT_EQ(waits, (std::vector<int>{2000, 5000, 10000, 10000, 2000, 2000}));
  EXPECT_EQ(AppStatePeer::threadLiveId(s), QStringLiteral("c1"));
}

TEST_F(LiveTest, WronglyShapedEventsAreReadAsFarAsTheyGoAndBadJsonReconnects) {
  auto& s = state(Json::array({sharedRow("c1")}), sharedRow("c1"));
  ASSERT_TRUE(eventually([&] { return shares->open("c1") == 1; }));
  server.clearRequests();
  shares->send("c1", "turn_started", {{"turn_id", 7}});
  shares->send("c1", "revoked", {{"recipient_id", 5}});  // a number is not this user's id
  shares->send("c1", "something_new", {{"x", 1}});
  shares->send("c1", "message", FakeJson::array({1, 2}));
  // Read by the message (the refresh after "revoked" may mark it read too).
  ASSERT_TRUE(eventually([&] { return hits("POST", "/v1/threads/c1/read") >= 1; }));
  EXPECT_TRUE(s.liveTurn.is_null()) << "no turn id to follow";
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
  EXPECT_EQ(shares->connections("c1"), 1);

  shares->sendRaw("c1", "event: revoked\ndata: {\"recipient_id\": \"anna\"\n\n");
  ASSERT_TRUE(eventually([&] { return shares->connections("c1") == 2 && shares->open("c1") == 1; }));
  EXPECT_EQ(waits, std::vector<int>{2000});
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
}

TEST_F(LiveTest, AClosedShareForgetsAMirrorChatButNotOneOfThisServer) {
  Json mirror = chatRow("c1");
  mirror["federated"] = {{"side", "mirror"}, {"host", "other.example"}};
  auto& s = state(Json::array({mirror, chatRow("c2")}), mirror);
  shares->closeShare("c1");
  shares->closeShare("c2");
  int said = s.noticeSerial;

  // Any request under the chat's path; the caller still gets its 403.
  for (const char* path : {"/v1/threads/c1/bundle", "/v1/threads/c2"}) {
    try {
      runTask(api->call(QStringLiteral("GET"), QString::fromLatin1(path)));
      ADD_FAILURE() << path;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 403);
    }
  }
  EXPECT_EQ(ids(s.threads()), std::vector<std::string>{"c2"});
  EXPECT_TRUE(s.currentThread.is_null()) << "the composer went to a new chat";
  EXPECT_EQ(AppStatePeer::composerKey(s), QStringLiteral("new:"));
  EXPECT_EQ(s.notice, kClosed);
  EXPECT_EQ(s.noticeSerial, said + 1);

  // From the sidebar, after leaving: quietly.
  said = s.noticeSerial;
  AppStatePeer::removeClosedChat(s, QStringLiteral("c2"), false);
  EXPECT_TRUE(s.threads().empty());
  EXPECT_EQ(s.noticeSerial, said);
}

TEST_F(LiveTest, StopAsksTheServerOnlyForAFollowedReply) {
  auto& s = state(Json::array({chatRow("c1")}), chatRow("c1"));
  runTask(AppStatePeer::stop(s));
  EXPECT_EQ(turns->stops("t1"), 0);

  turns->script("t1", {FakeTurns::stalled({})});
  AppStatePeer::watch(s, QStringLiteral("t1"));
  runTask(AppStatePeer::stop(s));
  EXPECT_EQ(turns->stops("t1"), 1);
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_FALSE(s.liveTurn.is_null()) << "the reply ends through its own stream";

  turns->stopStatus = 500;
  runTask(AppStatePeer::stop(s));
  EXPECT_EQ(s.notice, QStringLiteral("Не удалось остановить ответ. ") +
                          humanError(ApiError(500, QStringLiteral("stop_failed"))));
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(LiveTest, HandOverKeepsTheLiveLogUntilTheStoredOneComes) {
  auto& s = state(Json::array(), Json());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  LiveTurn turn(QStringLiteral("t1"), std::nullopt, std::nullopt, Json(), now);
  turn.steps.emplace(1, ActivityStep(1, QStringLiteral("think"), 0, QStringLiteral("  ")));
  turn.steps.emplace(2, ActivityStep(2, QStringLiteral("think"), 0, QStringLiteral("Готово")));
  turn.finalSteps.insert(2);

  AppStatePeer::_handoffFinishingLive(s, nullptr);
  AppStatePeer::_handoffFinishingLive(s, &turn);  // blank and final only
  EXPECT_TRUE(AppStatePeer::stepsByTurn(s).empty());
  EXPECT_TRUE(s.actionsByTurn.empty());

  turn.steps.emplace(3, ActivityStep(3, QStringLiteral("text"), 1, QStringLiteral("Ищу")));
  turn.steps.emplace(0, ActivityStep(0, QStringLiteral("plan"), 0, QStringLiteral("План")));
  turn.actions.set(QStringLiteral("a2"), Json{{"id", "a2"}, {"seq", 2}});
  turn.actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"seq", 1.7}});
  turn.actions.set(QStringLiteral("a0"), Json{{"id", "a0"}});
  // A kept step of the same number with a longer text lends its text; one
  // without a live counterpart goes.
  AppStatePeer::stepsByTurn(s).set(
      QStringLiteral("t1"),
      {ActivityStep(3, QStringLiteral("text"), 1, QStringLiteral("Ищу файлы"), 2.5),
       ActivityStep(9, QStringLiteral("text"), 1, QStringLiteral("старое"))});
  AppStatePeer::_handoffFinishingLive(s, &turn);
  const auto* steps = AppStatePeer::stepsByTurn(s).find(QStringLiteral("t1"));
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].n, 0);
  EXPECT_EQ((*steps)[1].text, QStringLiteral("Ищу файлы"));
  EXPECT_EQ((*steps)[1].secs, 2.5);
  EXPECT_EQ(ids(s.actionsByTurn["t1"]), (std::vector<std::string>{"a0", "a1", "a2"}));

  // Stored actions stay.
  s.actionsByTurn["t1"] = Json::array({Json{{"id", "stored"}}});
  AppStatePeer::_handoffFinishingLive(s, &turn);
  EXPECT_EQ(ids(s.actionsByTurn["t1"]), std::vector<std::string>{"stored"});
}

}  // namespace
}  // namespace apptest
