#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/human_error.h"
#include "app_state_test_fixture.h"
#include "fake_actions.h"

namespace {

using namespace apptest;

Json input(const std::string& id, const std::string& actor = "", const std::string& status = "waiting") {
  Json a{{"id", id}, {"tool", "ask_user_input"}, {"status", status}, {"decision", nullptr}};
  if (!actor.empty()) a["input_request"] = Json{{"actor_id", actor}, {"question", "Какой цвет?"}};
  return a;
}

Json approval(const std::string& id, const std::string& tool = "run") {
  return Json{{"id", id}, {"tool", tool}, {"status", "waiting"}, {"decision", nullptr}, {"summary", "ls  -la\n"}};
}

// The action of that id in the open chat's actions, or null.
Json shown(const AppState& s, const std::string& id) {
  for (const auto& [turn, list] : s.actionsByTurn.items())
    for (const Json& a : list)
      if (a.value("id", "") == id) return a;
  return Json();
}

// The open chat has no route on the server, so the reloads after answers
// fail and leave the local marks in place.
class Inputs : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
  }
  void TearDown() override {
    actions->release();
    AppStateTest::TearDown();
    actions.reset();
  }

  AppState& openState(Json turnActions = Json::array()) {
    AppState& s = makeState();
    s.me = Json{{"id", "anna"}};
    s.currentThread = Json{{"id", "c1"}, {"title", "Чат c1"}};
    s.actionsByTurn = Json{{"t1", std::move(turnActions)}};
    return s;
  }

  std::vector<vtest::RecordedRequest> decisions() const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path.find("/decision") != std::string::npos) out.push_back(r);
    return out;
  }

  // The turn was asked for: its follow started.
  bool followed(const std::string& turn) const {
    for (const auto& r : server.requests())
      if (r.path.rfind("/v1/turns/" + turn, 0) == 0) return true;
    return false;
  }

  std::unique_ptr<vtest::FakeActions> actions;
};

TEST_F(Inputs, Predicates) {
  AppState& s = openState();
  struct Case {
    const char* name;
    Json action;
    bool mine, canDecide, awaiting, queued;
  } cases[] = {
      {"no actor", {{"status", "waiting"}}, true, true, true, false},
      {"mine", {{"input_request", {{"actor_id", "anna"}}}, {"actor_id", "anna"}}, true, true, false, false},
      {"someone else's", {{"input_request", {{"actor_id", "boris"}}}}, false, true, false, false},
      {"request not a map", {{"input_request", "boris"}}, true, true, false, false},
      {"empty approver, actor me", {{"approver_id", ""}, {"actor_id", "anna"}}, true, true, false, false},
      {"approver else", {{"approver_id", "boris"}, {"actor_id", "anna"}}, true, false, false, false},
      {"queued", {{"status", "waiting"}, {"decision", "allowed"}}, true, true, false, true},
      {"decided", {{"status", "waiting"}, {"decision", "declined"}}, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppStatePeer::isMyInput(s, c.action), c.mine);
    EXPECT_EQ(AppStatePeer::canDecideAction(s, c.action), c.canDecide);
    EXPECT_EQ(AppState::isActionAwaitingDecision(c.action), c.awaiting);
    EXPECT_EQ(AppState::isActionQueued(c.action), c.queued);
  }
  // Without a known account only undecided actions are open to anybody.
  s.me = Json();
  EXPECT_FALSE(AppStatePeer::canDecideAction(s, Json{{"approver_id", "anna"}}));
  EXPECT_TRUE(AppStatePeer::canDecideAction(s, Json{{"approver_id", ""}}));
}

TEST_F(Inputs, CheckTakesServerListAndResolvesAnsweredOnes) {
  AppState& s = openState(Json::array({input("i2", "anna"), input("i4", "boris"), approval("a1")}));
  AppStatePeer::fullActions(s).insert(QStringLiteral("t0"), Json::array({input("i5")}));
  actions->setItems(FakeJson::array({
      {{"id", "i1"}, {"thread_id", "c2"}, {"thread_title", "Чат c2"}},
      {{"id", "r"}, {"tool", "run"}},
      {{"id", 7}},
      "not a map",
      {{"id", "i3"}, {"status", "done"}},
  }));
  runTask(s.checkPendingInputs());

  const Json expected = Json::array(
      {{{"id", "i1"}, {"thread_id", "c2"}, {"thread_title", "Чат c2"}, {"tool", "ask_user_input"}, {"status", "waiting"}}});
  EXPECT_EQ(s.pendingInputs(), expected);
  EXPECT_EQ(shown(s, "i2")["status"], "done");     // answered elsewhere
  EXPECT_EQ(shown(s, "i4")["status"], "waiting");  // someone else's stays
  EXPECT_EQ(shown(s, "a1")["status"], "waiting");
  EXPECT_EQ(AppStatePeer::fullActions(s).value(QStringLiteral("t0"))[0]["status"], "done");
  EXPECT_EQ(AppStatePeer::inputsCheck(s), nullptr);
}

// The server's list leaves out an input past its deadline; one still
// waiting keeps its moment, so a later start counts on from it.
TEST_F(Inputs, AnInputPastItsDeadlineLeavesTheList) {
  AppState& s = openState();
  auto sms = [](const char* id, const char* at) {
    return Json{{"id", id}, {"tool", "ask_user_input"}, {"status", "waiting"},
                {"input_request", {{"kind", "sms"}, {"timeout_s", 120}, {"expires_at", at}}}};
  };
  actions->add(sms("late", "2001-01-01T00:00:00Z"));
  actions->add(sms("later", "2999-01-01T00:00:00Z"));
  runTask(s.checkPendingInputs());
  ASSERT_EQ(s.pendingInputs().size(), 1u);
  EXPECT_EQ(s.pendingInputs()[0]["id"], "later");
  EXPECT_EQ(s.pendingInputs()[0]["input_request"]["expires_at"], "2999-01-01T00:00:00Z");
  EXPECT_EQ(actions->action("late")["status"], "expired");
}

TEST_F(Inputs, CheckFailuresLeaveTheList) {
  struct Case {
    const char* name;
    int status;
    std::string raw;
    int hits;
  } cases[] = {
      {"404", 404, "", 1},
      {"other errors: three tries", 500, "", 3},
      {"a list", 200, "[]", 1},
      {"items not a list", 200, R"({"items": {"id": "x"}})", 1},
      {"not json", 200, "{", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& s = openState();
    AppStatePeer::_pendingInputs(s) = Json::array({input("kept")});
    actions->setListStatus(c.status);
    actions->setRawList(c.raw);
    const int before = actions->listHits();
    runTask(s.checkPendingInputs());
    EXPECT_EQ(actions->listHits() - before, c.hits);
    EXPECT_EQ(s.pendingInputs(), Json::array({input("kept")}));
  }
}

TEST_F(Inputs, CheckIsSingleFlightAndAsksAgainAfterLocalChanges) {
  AppState& s = openState();
  actions->add(Json{{"id", "s1"}, {"thread_id", "c2"}});
  actions->add(Json{{"id", "s2"}, {"thread_id", "c1"}});
  actions->hold();
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    auto first = s.checkPendingInputs();
    auto second = s.checkPendingInputs();
    co_await std::move(first);
    co_await std::move(second);
    done = true;
  };
  auto all = platform::Completion::start(run());
  for (int hit = 1; hit <= 3; ++hit) {
    ASSERT_TRUE(eventually([&] { return actions->listHits() == hit; }));
    // A local answer while the request is in flight.
    AppStatePeer::_syncPendingInput(s, input("l" + std::to_string(hit), "anna"), QStringLiteral("c1"), QStringLiteral("Чат c1"));
    actions->step();
  }
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(actions->listHits(), 3);
  // The open chat keeps its local entries; other chats come from the server.
  EXPECT_EQ(ids(s.pendingInputs()), (std::vector<std::string>{"l1", "l2", "l3", "s1"}));
}

TEST_F(Inputs, ReloadKeepsWaitingInputsOfThisUser) {
  AppState& s = openState();
  AppStatePeer::_pendingInputs(s) = Json::array({{{"id", "gone"}, {"thread_id", "c1"}},
                                  {{"id", "other"}, {"thread_id", "c2"}},
                                  {{"id", "w"}, {"thread_id", "c1"}}});
  s.actionsByTurn = Json{{"t1", Json::array({input("w", "anna"), input("theirs", "boris"), input("new")})},
                         {"t2", Json::array({input("gone", "", "done")})}};
  AppStatePeer::_syncPendingInputsForThread(s, QStringLiteral("c1"), QStringLiteral("Чат c1"));
  EXPECT_EQ(ids(s.pendingInputs()), (std::vector<std::string>{"other", "w", "new"}));
  EXPECT_EQ(s.pendingInputs()[2]["thread_title"], "Чат c1");
  EXPECT_EQ(s.pendingInputs()[1]["thread_id"], "c1");

  // Merging the same copy again changes nothing.
  const auto gen = AppStatePeer::inputsGeneration(s);
  EXPECT_FALSE(AppStatePeer::_syncPendingInput(s, s.pendingInputs()[1]));
  EXPECT_EQ(AppStatePeer::inputsGeneration(s), gen);
  EXPECT_FALSE(AppStatePeer::_syncPendingInput(s, Json{{"id", ""}, {"tool", "ask_user_input"}, {"status", "waiting"}}));
}

TEST_F(Inputs, SubmitInput) {
  AppState& s = openState(Json::array({input("i1"), input("i2"), input("i3")}));
  AppStatePeer::_pendingInputs(s) = Json::array({input("i1"), input("i2"), input("i3")});
  actions->add(input("i1"));
  actions->add(input("i2"));
  actions->answerWith("i2", {{"turn", {{"id", "t9"}, {"model", "m1"}, {"user_message_id", "u1"}}}});

  runTask(AppStatePeer::submitInput(s, QStringLiteral("i1"), false, QStringLiteral("ignored")));
  EXPECT_EQ(shown(s, "i1")["status"], "declined");
  EXPECT_EQ(FakeJson::parse(decisions().back().body), FakeJson({{"allow", false}, {"scope", "once"}}));
  EXPECT_EQ(decisions().back().path, "/v1/actions/i1/decision");

  s.unansweredTurn = Json{{"id", "t0"}};
  runTask(AppStatePeer::submitInput(s, QStringLiteral("i2"), true, QStringLiteral("Синий")));
  EXPECT_EQ(FakeJson::parse(decisions().back().body),
            FakeJson({{"allow", true}, {"scope", "once"}, {"value", "Синий"}}));
  EXPECT_EQ(shown(s, "i2")["status"], "done");
  EXPECT_TRUE(s.unansweredTurn.is_null());
  EXPECT_TRUE(eventually([&] { return followed("t9"); }));  // the returned turn is followed
  // Its stream is not served here: the watch ends with its own notice, which
  // must come before the next step's.
  EXPECT_TRUE(eventually([&] { return s.notice.startsWith(QStringLiteral("Ответ уже недоступен")); }))
      << s.notice.toStdString();
  AppStatePeer::_stopWatching(s);

  // Answered elsewhere: the server no longer waits for it.
  runTask(AppStatePeer::submitInput(s, QStringLiteral("i3"), true, QStringLiteral("Да")));
  EXPECT_EQ(shown(s, "i3")["status"], "declined");
  EXPECT_EQ(s.notice, QStringLiteral("Запрос уже обработан"));
  EXPECT_TRUE(s.pendingInputs().empty());

  // Other errors reach the caller and change nothing.
  AppState& t = openState(Json::array({input("i4")}));
  actions->failDecision("i4", 500);
  EXPECT_THROW(
      runTask(AppStatePeer::submitInput(t, QStringLiteral("i4"), true, QStringLiteral("x"))),
      ApiError);
  EXPECT_EQ(shown(t, "i4")["status"], "waiting");
}

TEST_F(Inputs, DecideMarksEveryCopyAndAutoApproved) {
  // No chat route: the reload after the decision fails.
  AppState& s = openState(Json::array({approval("a/1"), approval("a2"), approval("a3")}));
  for (const char* id : {"a/1", "a2", "a3"}) actions->add(approval(id));
  actions->answerWith("a/1", {{"auto_approved_ids", {"a/1", "a3", "", 5}}});

  auto first = AppStatePeer::decide(s, approval("a/1"), true, true);
  // The same action while the first is on its way: no second request.
  EXPECT_TRUE(AppStatePeer::isActionDeciding(s, QStringLiteral("a/1")));
  EXPECT_FALSE(runTask(AppStatePeer::decide(s, approval("a/1"), true)));
  EXPECT_TRUE(runTask(std::move(first)));

  ASSERT_EQ(decisions().size(), 1u);
  EXPECT_EQ(decisions()[0].path, "/v1/actions/a%2F1/decision");
  EXPECT_EQ(FakeJson::parse(decisions()[0].body), FakeJson({{"allow", true}, {"scope", "chat"}}));
  EXPECT_EQ(shown(s, "a/1")["status"], "running");
  EXPECT_EQ(shown(s, "a/1")["decision"], "allowed");
  EXPECT_FALSE(s.isActionQueued(shown(s, "a2")));
  EXPECT_TRUE(s.isActionQueued(shown(s, "a3")));
  EXPECT_FALSE(AppStatePeer::isActionDeciding(s, QStringLiteral("a/1")));
  // Saved, but the history could not be reloaded.
  EXPECT_EQ(AppStatePeer::lostReplyMark(s), std::make_pair(QStringLiteral("c1"), AppStatePeer::openGen(s)));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Решение сохранено. Не удалось обновить историю. ")));
}

TEST_F(Inputs, DecideRefusals) {
  AppState& s = openState(Json::array({approval("gone"), approval("theirs")}));
  Json theirs = approval("theirs");
  theirs["approver_id"] = "boris";
  actions->add(theirs);

  EXPECT_TRUE(runTask(AppStatePeer::decide(s, approval("gone"), false)));
  EXPECT_EQ(shown(s, "gone")["status"], "declined");
  EXPECT_EQ(shown(s, "gone")["decision"], "expired");
  EXPECT_EQ(s.notice, QStringLiteral("Запрос уже обработан"));

  EXPECT_FALSE(runTask(AppStatePeer::decide(s, theirs, true)));
  EXPECT_EQ(s.notice, QStringLiteral("Не принято. ") + humanError(std::make_exception_ptr(ApiError(403, "forbidden"))));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(shown(s, "theirs")["status"], "waiting");

  // Nothing is sent without an open chat or an id.
  AppState& closed = makeState();
  EXPECT_FALSE(runTask(AppStatePeer::decide(closed, approval("x"), true)));
  EXPECT_FALSE(runTask(AppStatePeer::decide(s, Json{{"id", 3}}, true)));
  EXPECT_EQ(decisions().size(), 2u);
}

TEST_F(Inputs, AssistantCardDecisions) {
  AppState& s = openState(Json::array({approval("a1"), approval("a2"), approval("a3")}));
  AppStatePeer::_onAssistantApprovalDecided(s, QStringLiteral("a1"), false, Json{{"already_decided", true}});
  EXPECT_EQ(shown(s, "a1")["decision"], "expired");

  // A turn of another chat only notifies.
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  AppStatePeer::_onAssistantApprovalDecided(s, QStringLiteral("a2"), true, Json{{"turn", {{"id", "t5"}, {"thread_id", "c2"}}}});
  EXPECT_EQ(shown(s, "a2")["status"], "running");
  EXPECT_EQ(notified, 1);

  AppStatePeer::_onAssistantApprovalDecided(s, QStringLiteral("a3"), true, Json{{"turn", {{"id", "t6"}, {"thread_id", "c1"}}}});
  EXPECT_TRUE(eventually([&] { return followed("t6"); }));
  EXPECT_FALSE(followed("t5"));
}

TEST_F(Inputs, HubApprovalsFollowTheAssistantChat) {
  AppState& s = openState(Json::array({approval("a1"), approval("a2", "gmail_send"),
                                       Json{{"id", "q"}, {"tool", "run"}, {"status", "waiting"}, {"decision", "declined"}},
                                       input("i1"), Json{{"id", "v"}, {"tool", "vault_request"}, {"status", "waiting"}}}));
  AssistantHub& hub = s.assistant();
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC);
  hub.clock = [&] { return now; };
  int told = 0;
  hub.listen([&] { ++told; });

  // Not the assistant's chat: only its waiting set is forgotten.
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));
  EXPECT_TRUE(hub.approvals().empty());

  hub.keptThreadId = QStringLiteral("c1");
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));
  ASSERT_EQ(hub.approvals().size(), 2u);  // the decided one reads as declined
  EXPECT_EQ(hub.approvals()[0].what, QStringLiteral("Команда на компьютере"));
  EXPECT_EQ(hub.approvals()[0].summary, QStringLiteral("ls -la"));
  EXPECT_EQ(hub.approvals()[1].what, QStringLiteral("Отправка письма"));
  EXPECT_EQ(AssistantHub::toolLabel(QStringLiteral("weird")), QStringLiteral("Действие"));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(hub.threadWaiting().contains(QStringLiteral("a1")));

  // a1 decided elsewhere; a2 no longer waits in the chat.
  hub.markExternalDecision(QStringLiteral("a1"), QStringLiteral("allowed"));
  s.actionsByTurn["t1"][1]["status"] = "done";
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));
  EXPECT_EQ(hub.approvals()[0].outcome, QStringLiteral("allowed"));
  EXPECT_EQ(hub.approvals()[1].outcome, QStringLiteral("gone"));
  EXPECT_FALSE(hub.threadWaiting().contains(QStringLiteral("a1")));

  // Still waiting in the chat, but decided within 15 s: not listed again.
  now = now.addMSecs(14'999);
  s.actionsByTurn["t1"][1]["status"] = "waiting";
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));
  EXPECT_EQ(hub.approvals().size(), 2u);
  now = now.addMSecs(1);
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));
  EXPECT_TRUE(hub.approvals().empty());  // dropped; the next sync brings the waiting ones back
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));
  ASSERT_EQ(hub.approvals().size(), 2u);
  EXPECT_FALSE(hub.approvals()[0].outcome);
  EXPECT_FALSE(hub.approvals()[1].outcome);

  hub.dispose();
  const int before = told;
  hub.markExternalDecision(QStringLiteral("a2"), QStringLiteral("declined"));
  EXPECT_EQ(told, before);
}

TEST_F(Inputs, HubDecide) {
  AppState& s = openState(Json::array({approval("a1"), approval("a2"), approval("a3")}));
  actions->add(approval("a1"));
  Json theirs = approval("a3");
  theirs["approver_id"] = "boris";
  actions->add(theirs);
  AssistantHub& hub = s.assistant();
  std::vector<std::pair<QString, Json>> calls;
  hub.onApprovalDecided = [&](const QString& id, bool, const Json& answer) { calls.push_back({id, answer}); };
  hub.keptThreadId = QStringLiteral("c1");
  AppStatePeer::_syncAssistantThreadApprovals(s, QStringLiteral("c1"));

  EXPECT_FALSE(runTask(hub.decide(QStringLiteral("a1"), true)));
  EXPECT_EQ(hub.approvals()[0].outcome, QStringLiteral("allowed"));
  EXPECT_FALSE(runTask(hub.decide(QStringLiteral("a1"), false)));  // decided: nothing sent
  EXPECT_FALSE(runTask(hub.decide(QStringLiteral("a2"), true)));   // unknown to the server
  EXPECT_EQ(hub.approvals()[1].outcome, QStringLiteral("gone"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].second, Json({{"already_decided", true}}));

  EXPECT_EQ(runTask(hub.decide(QStringLiteral("a3"), true)), QStringLiteral("Не получилось: forbidden"));
  EXPECT_FALSE(hub.approvals()[2].busy);
  EXPECT_FALSE(hub.approvals()[2].outcome);
  EXPECT_EQ(decisions().size(), 3u);
}

TEST_F(Inputs, SyncAssistantThread) {
  AppState& s = openState();
  s.currentThread = Json{{"id", "c1"}, {"title", "Старый"}, {"model", "m1"}, {"effort", "high"}};
  s.setThreads(Json::array({chatRow("c1"), chatRow("c2")}));
  const Json info{{"state", {{"thread_id", "c1"}}},
                  {"settings", {{"name", "  "}, {"chat_model", "m1"}, {"executor_id", "srv"}, {"access", "full"}}}};
  AppStatePeer::syncAssistantThread(s, info);
  EXPECT_EQ(s.currentThread["title"], "Помощник");
  EXPECT_EQ(s.currentThread["effort"], "high");  // same model
  EXPECT_EQ(s.currentThread["executor_id"], "srv");
  EXPECT_EQ(s.threads()[0]["title"], "Помощник");
  EXPECT_EQ(s.threads()[0]["effort"], nullptr);  // the row had no model
  EXPECT_EQ(s.threads()[1]["title"], "Чат c2");

  Json other = info;
  other["settings"]["chat_model"] = "m2";
  other["settings"]["name"] = "Ася";
  AppStatePeer::syncAssistantThread(s, other);
  EXPECT_EQ(s.currentThread["model"], "m2");
  EXPECT_EQ(s.currentThread["effort"], nullptr);
  EXPECT_EQ(s.composerModel, QStringLiteral("m2"));
  EXPECT_EQ(s.currentThread["title"], "Ася");
}

TEST_F(Inputs, FollowedReplyCopies) {
  AppState& s = openState(Json::array({input("i1")}));
  s.liveTurn = Json{{"id", "t2"}};
  s.live = std::make_shared<LiveTurn>(QStringLiteral("t2"), std::nullopt, std::nullopt, Json(),
                                      AppStatePeer::clock(s)());
  s.live->actions.set(QStringLiteral("l1"), input("l1", "anna"));
  AppStatePeer::_pendingInputs(s) = Json::array({{{"id", "l1"}, {"thread_id", "c1"}}, {{"id", "i1"}, {"thread_id", "c1"}}});

  // Waiting in the followed reply only: the reload keeps it.
  AppStatePeer::_syncPendingInputsForThread(s, QStringLiteral("c1"), QStringLiteral("Чат c1"));
  EXPECT_EQ(ids(s.pendingInputs()), (std::vector<std::string>{"l1", "i1"}));

  // The server lists neither: both were answered elsewhere.
  const int tick = s.liveTick.value();
  runTask(s.checkPendingInputs());
  EXPECT_TRUE(s.pendingInputs().empty());
  EXPECT_EQ((*s.live->actions.find(QStringLiteral("l1")))["status"], "done");
  EXPECT_EQ(shown(s, "i1")["status"], "done");
  EXPECT_EQ(s.liveTick.value(), tick + 1);
}

TEST_F(Inputs, CheckEndingAfterDisposeChangesNothing) {
  AppState& s = openState();
  AppStatePeer::_pendingInputs(s) = Json::array({input("kept")});
  actions->hold();
  auto check = platform::Completion::start(s.checkPendingInputs());
  ASSERT_TRUE(eventually([&] { return actions->listHits() == 1; }));
  s.dispose();
  actions->release();
  ASSERT_TRUE(eventually([&] { return check->finished(); }));
  EXPECT_EQ(s.pendingInputs(), Json::array()) << "disposal empties it; the late answer adds nothing";
  EXPECT_EQ(actions->listHits(), 1);
  runTask(s.checkPendingInputs());  // nothing once disposed
  EXPECT_EQ(actions->listHits(), 1);
}

}  // namespace
