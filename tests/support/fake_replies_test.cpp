// The local server's replies and the composer's routes, driven piece by
// piece: a slow reply keeps its chat busy until it is stopped and keeps what
// it wrote; a steered message joins it and the next task waits for its end;
// the app follows and stops it; a message queued while none runs is
// answered at once. Chat patches land the agent, the autopilot's
// window and the machine; the queue keeps each message's steer.

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "fake_actions.h"
#include "fake_consilium.h"
#include "fake_replies.h"
#include "fake_seed.h"
#include "fake_seed_magic.h"
#include "state/app_state_test_fixture.h"
#include "state/live_turn.h"
#include "steps/live_status.h"

namespace {

using namespace apptest;
using vtest::DemoSlowChat;
using vtest::FakeReplies;

const std::string kSlow = DemoSlowChat::id;

class Replies : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    vtest::seedDemo(*auth, *chats, vtest::DemoOptions{.longChat = false});
    replies = std::make_unique<FakeReplies>(*chats, *turns, *sending);
    replies->hold(true);
  }
  void TearDown() override {
    for (auto& s : states) s->dispose();
    server.stop();  // its streams read the replies
    replies.reset();
    AppStateSendingTest::TearDown();
  }

  // The status and detail of a call.
  std::pair<int, QString> call(const std::string& method, const std::string& path,
                               const Json& body = Json()) {
    try {
      runTask(api->call(QString::fromStdString(method), QString::fromStdString(path), body));
      return {200, {}};
    } catch (const ApiError& e) {
      return {e.status, e.message};
    }
  }
  std::pair<int, QString> post(const std::string& chat, const std::string& id,
                               const std::string& text, const char* route = "messages",
                               Json extra = Json::object()) {
    extra["id"] = id;
    extra["text"] = text;
    return call("POST", "/v1/threads/" + chat + "/" + route, extra);
  }
  FakeJson stored(const std::string& chat) {
    FakeJson out;
    chats->changeChat(chat, [&](vtest::FakeChat& c) { out = c.messages; });
    return out;
  }
  FakeJson turnIn(const std::string& chat, const std::string& turn) {
    FakeJson out;
    chats->changeChat(chat, [&](vtest::FakeChat& c) {
      for (const auto& t : c.turns)
        if (t.value("id", "") == turn) out = t;
    });
    return out;
  }
  // The first `n` pieces of the slow reply.
  static std::string slowStart(std::size_t n) {
    std::string out;
    const auto words = FakeReplies::words(FakeReplies::slowText());
    for (std::size_t i = 0; i < n && i < words.size(); ++i) out += words[i];
    return out;
  }
  bool written(const std::string& turn, std::size_t n) {
    return replies->waitFor(turn, [n](const FakeReplies::Progress& p) { return p.written >= n; });
  }

  std::unique_ptr<FakeReplies> replies;
};

TEST_F(Replies, ASlowReplyKeepsItsChatBusyUntilStoppedAndKeepsWhatItWrote) {
  ASSERT_EQ(post(kSlow, "q1", "Расскажи МЕДЛЕННО про кофе").first, 200);
  const auto progress = replies->progress("t-q1");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->pieces, FakeReplies::words(FakeReplies::slowText()).size());
  EXPECT_GT(progress->pieces, 150u) << "small pieces";
  EXPECT_EQ(turnIn(kSlow, "t-q1").value("status", ""), "running")
      << "the bundle shows the running turn";
  EXPECT_TRUE(jsonTrue(chats->thread(kSlow), "running"));
  EXPECT_EQ(post(kSlow, "q2", "ещё").second, QStringLiteral("turn_in_progress"));

  replies->advance("t-q1", 3);
  ASSERT_TRUE(written("t-q1", 3));
  EXPECT_EQ(replies->progress("t-q1")->text, slowStart(3));
  ASSERT_EQ(call("POST", "/v1/turns/t-q1/stop").first, 200);
  EXPECT_EQ(replies->progress("t-q1")->status, "stopped");
  replies->advance("t-q1", 10);
  const FakeJson messages = stored(kSlow);
  EXPECT_EQ(messages.back()["text"], slowStart(3)) << "nothing after the stop";
  EXPECT_EQ(messages.back()["turn_id"], "t-q1");
  const FakeJson turn = turnIn(kSlow, "t-q1");
  EXPECT_EQ(turn["status"], "stopped");
  EXPECT_EQ(turn["assistant_message_id"], messages.back()["id"]);
  EXPECT_EQ(runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/turns/t-q1")))["status"],
            "stopped");
  EXPECT_FALSE(jsonTrue(chats->thread(kSlow), "running"));
  EXPECT_EQ(post(kSlow, "q3", "А теперь коротко").first, 200) << "no longer busy";

  // A stop of a turn that ended changes nothing.
  EXPECT_EQ(call("POST", "/v1/turns/t-q1/stop").first, 200);
  EXPECT_EQ(stored(kSlow).back()["id"], "q3");
}

TEST_F(Replies, ASteeredMessageJoinsTheReplyAndTheNextTaskWaitsForItsEnd) {
  ASSERT_EQ(post(kSlow, "q1", "медленно, пожалуйста").first, 200);
  ASSERT_EQ(post(kSlow, "s1", "Короче, без сахара", "queue", {{"steer", true}}).first, 200);
  ASSERT_EQ(post(kSlow, "n1", "Потом про чай", "queue", {{"steer", false}}).first, 200);

  const std::string note = "\n\n*Учёл уточнение: «Короче, без сахара».*\n\n";
  replies->advance("t-q1", 1);
  ASSERT_TRUE(written("t-q1", 1));
  EXPECT_EQ(replies->progress("t-q1")->text, note);
  EXPECT_EQ(ids(stored(kSlow)).back(), "s1") << "the clarification is in the chat at once";
  ASSERT_EQ(sending->queuedOf(kSlow), std::vector<std::string>{"n1"});
  EXPECT_EQ(chats->thread(kSlow)["queued"], "Потом про чай");

  replies->advance("t-q1", 1000);
  ASSERT_TRUE(replies->waitFor("t-q1", [](const auto& p) { return p.status == "completed"; }));
  EXPECT_EQ(replies->progress("t-q1")->text, note + FakeReplies::slowText());
  // The waiting task is asked and answered as soon as the reply ended.
  EXPECT_EQ(replies->turns(), (std::vector<std::string>{"t-q1", "t-n1"}));
  const auto ids = apptest::ids(stored(kSlow));
  EXPECT_EQ(std::vector<std::string>(ids.end() - 4, ids.end()),
            (std::vector<std::string>{"q1", "s1", "t-q1-a", "n1"}));
  EXPECT_EQ(turnIn(kSlow, "t-n1")["status"], "running");
  EXPECT_TRUE(sending->queuedOf(kSlow).empty());
  EXPECT_TRUE(chats->thread(kSlow)["queued"].is_null());
  EXPECT_EQ(post(kSlow, "q2", "ещё").second, QStringLiteral("turn_in_progress"))
      << "busy with the next task";
}

TEST_F(Replies, TheAppFollowsTheSlowReplyAndStopsIt) {
  auto& s = started();
  s.composerModel = QStringLiteral("claude/sonnet");
  runTask(s.openThread(chats->thread(kSlow)));
  const auto sent = s.post(QStringLiteral("Ответь медленно"));
  ASSERT_TRUE(sent);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }));
  const std::string turn = AppStatePeer::followedTurn(s)->id.toStdString();
  replies->advance(turn, 5);
  ASSERT_TRUE(eventually([&] {
    return AppStatePeer::followedTurn(s) &&
           AppStatePeer::followedTurn(s)->text.toStdString() == slowStart(5);
  }));

  runTask(AppStatePeer::stop(s));
  ASSERT_TRUE(eventually([&] {
    return s.liveTurn.is_null() && !s.messages.empty() && s.messages.back()["role"] == "assistant";
  }));
  EXPECT_EQ(s.messages.back()["text"], slowStart(5));
  EXPECT_EQ(turns->stops(turn), 1);
  EXPECT_EQ(replies->progress(turn)->status, "stopped");
}

TEST_F(Replies, TheAgentsReplyWalksThroughItsPhasesAndARunningCommand) {
  auto& s = started();
  runTask(s.openThread(chats->thread(kSlow)));
  ASSERT_TRUE(s.post(QStringLiteral("Агент, прогони тесты")));
  ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }));
  const std::string turn = AppStatePeer::followedTurn(s)->id.toStdString();
  const auto line = [&] {
    return AppStatePeer::followedTurn(s)
               ? liveLineOf(*AppStatePeer::followedTurn(s), QDateTime::currentDateTime())
               : QString();
  };
  struct Stage {
    std::size_t pieces;
    QString line;
  };
  for (const Stage& st : std::vector<Stage>{{1, "Жду свободного места у Claude (заняты все 4)…"},
                                            {1, "Запускаю Claude…"},
                                            {1, "Claude перегружен — повторяю (попытка 2)…"},
                                            {1, "Запускаю Claude…"},
                                            {2, "Выполняю: npm test…"}}) {
    replies->advance(turn, st.pieces);
    EXPECT_TRUE(eventually([&] { return line() == st.line; })) << line().toStdString();
  }
  replies->advance(turn, 1000);
  ASSERT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); })) << "the app saw the end";
  EXPECT_EQ(replies->progress(turn)->text.find('\x01'), std::string::npos) << "events are not text";
  FakeJson actions;
  chats->changeChat(kSlow, [&](vtest::FakeChat& c) { actions = c.actions; });
  ASSERT_EQ(actions.size(), 1u) << "the command's last state is kept with its turn";
  EXPECT_EQ(actions[0]["status"], "done");
  EXPECT_EQ(actions[0]["turn_id"], turn);
}

// On one of the user's computers with limited access the agent's command
// waits for «да»: allowed, it runs; declined, the reply says it did not.
TEST_F(Replies, ACommandOnTheUsersComputerWaitsForTheirYes) {
  vtest::FakeActions actions(server, *auth);
  replies->onWaiting([&actions](const FakeJson& a) { actions.add(a); });
  actions.onDecision([this](const std::string& id, bool allow) { replies->decided(id, allow); });
  chats->updateThread(kSlow, [](FakeJson& row) {
    row["executor_id"] = "m-laptop";
    row["agent"] = true;
    row["access"] = "limited";
  });
  auto& s = started();
  runTask(s.openThread(chats->thread(kSlow)));
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "declined");
    ASSERT_TRUE(s.post(allow ? QStringLiteral("Прогони тесты") : QStringLiteral("Прогони ещё раз")));
    ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }));
    const std::string turn = AppStatePeer::followedTurn(s)->id.toStdString();
    const QString action = QString::fromStdString(turn + "-a1");
    // However far it may go, the reply stops at the command.
    replies->advance(turn, 1000);
    ASSERT_TRUE(eventually([&] {
      const auto* live = AppStatePeer::followedTurn(s);
      const Json* a = live ? live->actions.find(action) : nullptr;
      return a && AppState::isActionAwaitingDecision(*a);
    }));
    const Json waiting = *AppStatePeer::followedTurn(s)->actions.find(action);
    EXPECT_EQ(waiting.value("tool", ""), "device_run");
    EXPECT_EQ(replies->progress(turn)->status, "running");
    EXPECT_TRUE(replies->progress(turn)->text.empty()) << "no answer before the decision";

    ASSERT_TRUE(runTask(AppStatePeer::decide(s, waiting, allow, false)));
    ASSERT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
    FakeJson kept;
    chats->changeChat(kSlow, [&](vtest::FakeChat& c) {
      for (const auto& a : c.actions)
        if (a.value("id", "") == action.toStdString()) kept = a;
    });
    EXPECT_EQ(kept.value("status", ""), allow ? "done" : "declined");
    const std::string text = replies->progress(turn)->text;
    EXPECT_EQ(text.find("Не запускаю") != std::string::npos, !allow) << text;
    ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }));
  }
  // In full access it runs at once.
  chats->updateThread(kSlow, [](FakeJson& row) { row["access"] = "full"; });
  ASSERT_TRUE(s.post(QStringLiteral("И ещё раз")));
  ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }));
  const std::string turn = AppStatePeer::followedTurn(s)->id.toStdString();
  replies->advance(turn, 1000);
  EXPECT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
  replies->onWaiting(nullptr);
}

TEST_F(Replies, TheConsiliumChatStreamsItsStatusThenEndsInItsCard) {
  vtest::FakeConsilium consilium(*auth);
  vtest::seedDemoConsilium(*chats, consilium);
  auto& s = started();
  const Json* listed = nullptr;
  for (const Json& row : s.threads())
    if (row.value("id", "") == vtest::DemoConsiliumChat::id) listed = &row;
  ASSERT_TRUE(listed);
  runTask(s.openThread(*listed));
  // The chat opened from the app's own list carries its three members.
  EXPECT_EQ(AppStatePeer::consilium(s).value("members", Json::array()).size(), 3u)
      << AppStatePeer::consilium(s).dump();
  ASSERT_TRUE(s.post(QStringLiteral("Где хранить кэш?")));
  ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }));
  const std::string turn = AppStatePeer::followedTurn(s)->id.toStdString();
  const auto stage = [&] {
    const LiveTurn* t = AppStatePeer::followedTurn(s);
    return t && t->consilium.is_object() ? t->consilium.value("stage", "") : std::string();
  };
  replies->advance(turn, 1);
  EXPECT_TRUE(eventually([&] { return stage() == "answers"; }));
  replies->advance(turn, 4);
  EXPECT_TRUE(eventually([&] { return stage() == "review"; }));
  replies->advance(turn, 1000);
  ASSERT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
  const std::string text = replies->progress(turn)->text;
  EXPECT_NE(text.find("```velmora-consilium\n{\"turn\":\"" + turn + "\""), std::string::npos) << text;
  const auto answer = call("GET", "/v1/turns/" + turn + "/consilium");
  EXPECT_EQ(answer.first, 200) << "its transcript is stored";
  EXPECT_EQ(call("GET", "/v1/turns/other/consilium").first, 404);

  // The decision goes with the consilium switched off: one model answers it.
  ASSERT_TRUE(runTask(AppStatePeer::setConsilium(s, Json())));
  ASSERT_TRUE(eventually([&] {
    const LiveTurn* t = AppStatePeer::followedTurn(s);
    return !t || t->id.toStdString() != turn;
  }));
  ASSERT_TRUE(s.post(QStringLiteral("Выполни решение консилиума из предыдущего ответа.")));
  ASSERT_TRUE(eventually([&] {
    const LiveTurn* t = AppStatePeer::followedTurn(s);
    return t && t->id.toStdString() != turn;
  }));
  const std::string decision = AppStatePeer::followedTurn(s)->id.toStdString();
  replies->advance(decision, 1000);
  ASSERT_TRUE(replies->waitFor(decision, [](const auto& p) { return p.status == "completed"; }));
  EXPECT_EQ(replies->progress(decision)->text.find("velmora-consilium"), std::string::npos);
  EXPECT_FALSE(AppStatePeer::followedTurn(s) && AppStatePeer::followedTurn(s)->consilium.is_object());
  consilium.releaseAll();
}

// A regenerated reply keeps the earlier ones as its versions: the app lists
// them, the newest current, and switching brings an earlier text back.
TEST_F(Replies, RegeneratedRepliesKeepTheirEarlierVersions) {
  vtest::FakeVersions versions(*auth, *chats);
  replies->onNewVersion([&versions](const std::string& chat, const vtest::FakeSending::Earlier& earlier,
                                    const std::string& id, const std::string& text) {
    versions.carry(chat, earlier.id, earlier.text, id, text);
  });
  replies->hold(false);
  replies->setPace(0);
  auto& s = started();
  const Json* listed = nullptr;
  for (const Json& row : s.threads())
    if (row.value("id", "") == "c-stain") listed = &row;
  ASSERT_TRUE(listed);
  runTask(s.openThread(*listed));
  const std::string first = stored("c-stain").back().value("text", "");
  const auto regenerate = [&] {
    const std::size_t before = replies->turns().size();
    runTask(s.regenerate());
    ASSERT_TRUE(eventually([&] { return replies->turns().size() > before; }));
    const std::string turn = replies->turns().back();
    ASSERT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
    // The app has taken the finished reply before it asks again.
    ASSERT_TRUE(eventually([&] {
      return !AppStatePeer::followedTurn(s) && !s.messages.empty() &&
             s.messages.back().value("id", "") == turn + "-a";
    }));
  };
  regenerate();
  regenerate();
  const FakeJson last = stored("c-stain").back();
  EXPECT_EQ(last["versions_count"], 3);
  const auto listedVersions = runTask(AppStatePeer::replyVersions(s, Json(last)));
  ASSERT_TRUE(listedVersions);
  ASSERT_EQ(listedVersions->size(), 3u);
  EXPECT_EQ((*listedVersions)[2]["current"], true);
  ASSERT_TRUE(runTask(AppStatePeer::useVersion(s, Json(last), QString::fromStdString((*listedVersions)[0]["id"].get<std::string>()))));
  EXPECT_EQ(stored("c-stain").back()["text"], first);
  replies->onNewVersion(nullptr);
}

TEST_F(Replies, PlainMessagesGetAQuotedAnswerAndAMirrorWithoutAiNone) {
  replies->hold(false);
  replies->setPace(0);
  ASSERT_EQ(post("c-stain", "q1", "Спасибо!", "messages", {{"model", "chatgpt/gpt-5"}}).first, 200);
  ASSERT_TRUE(replies->waitFor("t-q1", [](const auto& p) { return p.status == "completed"; }));
  const FakeJson answer = stored("c-stain").back();
  EXPECT_NE(answer["text"].get<std::string>().find("«Спасибо!»"), std::string::npos);
  EXPECT_EQ(answer["model"], "chatgpt/gpt-5");
  EXPECT_EQ(turnIn("c-stain", "t-q1")["status"], "completed");
  // A message queued after the reply ended is answered at once.
  ASSERT_EQ(post("c-stain", "w1", "Ещё вопрос", "queue", {{"steer", true}}).first, 200);
  ASSERT_TRUE(replies->waitFor("t-w1", [](const auto& p) { return p.status == "completed"; }));
  EXPECT_EQ(ids(stored("c-stain")).back(), "t-w1-a");
  EXPECT_TRUE(sending->queuedOf("c-stain").empty());

  ASSERT_EQ(post(vtest::DemoFederatedChats::peopleOnly, "p1", "Буду в четверг", "messages",
                 {{"model", nullptr}})
                .first,
            200);
  EXPECT_EQ(ids(stored(vtest::DemoFederatedChats::peopleOnly)).back(), "p1");
  EXPECT_FALSE(replies->progress("t-p1")) << "people only";
  // A retry asks the chat's last question again.
  const Json retry =
      runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/c-stain/retry"),
                        Json{{"model", "auto"}}));
  const std::string again = retry["id"];
  ASSERT_TRUE(replies->waitFor(again, [](const auto& p) { return p.status == "completed"; }));
  EXPECT_NE(replies->progress(again)->text.find("«Ещё вопрос»"), std::string::npos);
}

// ---- Routes the composer calls -------------------------------------------------

TEST_F(AppStateSendingTest, ChatPatchesLandTheAgentTheAutopilotWindowAndTheMachine) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000));
  changes->clock = [t0] { return t0; };
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  runTask(s.setAgent(true));
  EXPECT_TRUE(s.agentOn());
  EXPECT_FALSE(s.autopilotOn());

  struct Case {
    double hours;
    FakeJson until;
  };
  for (const Case& c :
       {Case{24, vtest::isoUtc(t0 + std::chrono::hours(24))},
        Case{0.5, vtest::isoUtc(t0 + std::chrono::minutes(30))}, Case{0, nullptr}}) {
    SCOPED_TRACE(c.hours);
    runTask(s.setAutopilot(c.hours));
    EXPECT_EQ(s.autopilotOn(), c.hours > 0);
    EXPECT_EQ(s.currentThread["autopilot_on"], c.hours > 0);
    EXPECT_EQ(s.currentThread["autopilot_until"], c.until);
    EXPECT_EQ(chats->thread("c1")["autopilot_until"], c.until) << "the row keeps it";
  }
  runTask(s.setAutopilot(24));
  runTask(s.setAgent(false));
  EXPECT_FALSE(s.agentOn());
  EXPECT_FALSE(s.autopilotOn()) << "no autopilot without agent mode";

  runTask(AppStatePeer::chooseExecutor(s, QStringLiteral("m-laptop")));
  EXPECT_EQ(AppStatePeer::executorId(s), QStringLiteral("m-laptop"));
  runTask(AppStatePeer::chooseExecutor(s, std::nullopt));
  EXPECT_FALSE(AppStatePeer::executorId(s));

  for (const FakeJson& bad : {FakeJson{{"agent", "yes"}}, FakeJson{{"autopilot_hours", -1}},
                              FakeJson{{"autopilot_hours", "24"}},
                              FakeJson{{"autopilot_hours", 1e9}}, FakeJson{{"executor", ""}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(runTask(api->call(QStringLiteral("PATCH"), QStringLiteral("/v1/threads/c1"), bad)),
                 ApiError);
  }
  EXPECT_FALSE(jsonTrue(chats->thread("c1"), "agent")) << "a refused patch changes nothing";
}

TEST_F(AppStateSendingTest, TheQueueKeepsEachMessagesSteer) {
  struct Case {
    const char* id;
    FakeJson steer;  // null: none sent
    FakeJson kind;
  };
  for (const Case& c :
       {Case{"q1", true, "fix"}, Case{"q2", nullptr, nullptr}, Case{"q3", false, nullptr}}) {
    Json body{{"id", c.id}, {"text", std::string("текст ") + c.id}};
    if (!c.steer.is_null()) body["steer"] = c.steer;
    const Json answer =
        runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/c1/queue"), body));
    EXPECT_EQ(answer["queued_kind"], c.kind) << c.id;
  }
  EXPECT_THROW(runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/c1/queue"),
                                 Json{{"id", "q4"}, {"text", "x"}, {"steer", "yes"}})),
               ApiError);
  const auto queued = sending->queuedItems("c1");
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].steer, std::optional<bool>(true));
  EXPECT_FALSE(queued[1].steer.has_value());
  EXPECT_EQ(queued[2].steer, std::optional<bool>(false));
  EXPECT_EQ(chats->thread("c1")["queued_count"], 3);

  EXPECT_EQ(sending->takeQueued("c1", true)->id, "q1");
  EXPECT_FALSE(sending->takeQueued("c1", true)) << "no other steered message";
  EXPECT_EQ(chats->thread("c1")["queued"], "текст q2\n\nтекст q3");
  EXPECT_EQ(sending->takeQueued("c1", false)->id, "q2");
  EXPECT_EQ(sending->takeQueued("c1", false)->id, "q3");
  EXPECT_TRUE(chats->thread("c1")["queued"].is_null());
  EXPECT_TRUE(chats->thread("c1")["queued_count"].is_null());
}

}  // namespace
