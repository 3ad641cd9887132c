// The assistant hub against the fake server: single-flight loads, the
// disabled state, task polling and the approval cards on a driven clock.

#include "state/assistant_hub.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "app_state_test_fixture.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_home.h"

namespace {

using namespace apptest;
using vtest::FakeAssistant;
using vtest::FakeHome;

QString q(const char* text) { return QString::fromUtf8(text); }

AssistantApproval card(const char* id, const char* title = "") {
  AssistantApproval a;
  a.id = q(id);
  a.taskTitle = q(title);
  a.what = q("Запись файла");
  return a;
}

class HubTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    home = std::make_unique<FakeHome>(*auth, *chats);
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    fake = std::make_unique<FakeAssistant>(*auth, *actions);
    hub = std::make_unique<AssistantHub>(api);
    hub->clock = [this] { return now; };
    hub->onLoaded = [this](const std::optional<AssistantInfo>& info) { loadedWith.push_back(info); };
    hub->listen([this] { ++told; });
  }
  void TearDown() override {
    hub->dispose();
    home->releaseAll();
    fake->releaseAll();
    hub.reset();
    AppStateTest::TearDown();
  }
  std::size_t hits(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  std::vector<QString> outcomes() const {
    std::vector<QString> out;
    for (const auto& a : hub->approvals()) out.push_back(a.id + QLatin1Char('=') + a.outcome.value_or(q("-")));
    return out;
  }

  QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
  std::unique_ptr<FakeHome> home;
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<FakeAssistant> fake;
  std::unique_ptr<AssistantHub> hub;
  std::vector<std::optional<AssistantInfo>> loadedWith;
  int told = 0;
};

TEST_F(HubTest, TwoLoadsShareOneRequest) {
  home->serveAssistant({{"enabled", true}, {"name", " Вера "}, {"avatar", "owl"}});
  home->holdNext(FakeHome::kAssistant);
  auto first = platform::Completion::start(hub->load());
  auto second = platform::Completion::start(hub->load());
  ASSERT_TRUE(vtest::spinUntil([&] { return home->held(FakeHome::kAssistant) == 1; }));
  EXPECT_FALSE(first->finished() || second->finished());
  home->release(FakeHome::kAssistant);
  ASSERT_TRUE(vtest::spinUntil([&] { return first->finished() && second->finished(); }));
  EXPECT_EQ(hits("/v1/assistant"), 1u);
  EXPECT_TRUE(hub->loaded() && hub->enabled());
  EXPECT_EQ(hub->name(), q("Вера"));
  EXPECT_EQ(currentAvatarKind().value(), q("owl"));
  ASSERT_EQ(loadedWith.size(), 1u);
  EXPECT_TRUE(loadedWith[0]);
  runTask(hub->load());  // a later load asks again
  EXPECT_EQ(hits("/v1/assistant"), 2u);
}

TEST_F(HubTest, NotFoundNetworkAndDisabled) {
  hub->keptThreadId = q("kept");
  EXPECT_EQ(hub->threadId(), q("kept"));
  runTask(hub->load());  // nothing serves the assistant: 404
  EXPECT_FALSE(hub->info());
  EXPECT_TRUE(hub->loaded());
  EXPECT_FALSE(hub->disabled());
  ASSERT_EQ(loadedWith.size(), 1u);
  EXPECT_FALSE(loadedWith[0]);

  home->serveAssistant({{"enabled", true}, {"avatar", "cat"}});
  runTask(hub->load());
  ASSERT_TRUE(hub->info());
  EXPECT_FALSE(hub->threadId());  // an info without "thread_id"

  server.setPaused(true);
  runTask(hub->load());
  server.setPaused(false);
  EXPECT_TRUE(hub->info());
  EXPECT_EQ(loadedWith.size(), 2u);

  fake->setTasks({{{"id", "t1"}, {"status", "running"}}});
  fake->addDemoApproval();
  runTask(hub->loadTasks());
  EXPECT_EQ(hub->activeTasks(), 1);
  EXPECT_EQ(hub->approvals().size(), 1u);
  home->disableAssistant(true);
  runTask(hub->load());
  EXPECT_TRUE(hub->disabled() && hub->loaded());
  EXPECT_TRUE(hub->tasks().empty() && hub->progress().empty() && hub->approvals().empty());
  EXPECT_FALSE(hub->threadId());
  EXPECT_FALSE(hub->enabled());
  EXPECT_EQ(hub->name(), q("Помощник"));
  EXPECT_EQ(currentAvatarKind().value(), q("frog"));
  ASSERT_EQ(loadedWith.size(), 3u);
  EXPECT_FALSE(loadedWith[2]);

  // Met by the task load: the same, without onLoaded.
  home->disableAssistant(false);
  runTask(hub->load());
  runTask(hub->loadTasks());
  EXPECT_EQ(hub->activeTasks(), 1);
  for (const char* route : {FakeAssistant::kTasks, FakeAssistant::kApprovals})
    fake->answerWith(route, 403, R"({"detail": "assistant_disabled"})");
  runTask(hub->loadTasks());
  EXPECT_TRUE(hub->disabled());
  EXPECT_FALSE(hub->info());
  EXPECT_TRUE(hub->tasks().empty() && hub->approvals().empty());
  EXPECT_EQ(loadedWith.size(), 4u);
}

TEST_F(HubTest, TheChatIdIsEnsuredOnceAndToldWhenNew) {
  home->serveAssistant({{"enabled", true}});
  runTask(hub->load());
  home->holdNext(FakeHome::kAssistantThread);
  auto a = platform::Completion::start([this]() -> QCoro::Task<> { EXPECT_FALSE((co_await hub->thread()).isEmpty()); }());
  auto b = platform::Completion::start([this]() -> QCoro::Task<> { EXPECT_FALSE((co_await hub->thread()).isEmpty()); }());
  ASSERT_TRUE(vtest::spinUntil([&] { return home->held(FakeHome::kAssistantThread) == 1; }));
  home->release(FakeHome::kAssistantThread);
  ASSERT_TRUE(vtest::spinUntil([&] { return a->finished() && b->finished(); }));
  EXPECT_EQ(hits("/v1/assistant/thread"), 1u);
  ASSERT_TRUE(hub->threadId());
  EXPECT_EQ(loadedWith.size(), 2u);

  const int before = told;
  EXPECT_EQ(runTask(hub->thread()), *hub->threadId());  // the same id: quiet
  EXPECT_EQ(told, before);
  EXPECT_EQ(loadedWith.size(), 2u);

  home->disableAssistant(true);
  EXPECT_THROW(runTask(hub->thread()), ApiError);
  EXPECT_TRUE(hub->disabled());
}

TEST_F(HubTest, WatchersShareOnePollAndProgressFollowsActiveTasks) {
  auto one = hub->watch();
  auto two = hub->watch();
  EXPECT_TRUE(hub->polling());
  one();
  one();  // counts once
  EXPECT_TRUE(hub->polling());
  two();
  EXPECT_FALSE(hub->polling());
  auto three = hub->watch();
  EXPECT_TRUE(hub->polling());
  three();
  // Each watch started a task load of its own; let them end.
  ASSERT_TRUE(vtest::spinUntil([&] { return hits("/v1/assistant/approvals") == 3; }));

  fake->setTasks({{{"id", "t1"}, {"status", "queued"}}, {{"id", "t2"}, {"status", "waiting"}}, {{"id", "t3"}, {"status", "done"}}});
  fake->setProgress({{{"id", "t1"}, {"step", " "}, {"steps", {{{"text", ""}}, {{"text", " Читаю почту "}}}}},
                     {{"id", "t1"}, {"step", "Пишу ответ"}}});
  const auto progressHits = hits("/v1/assistant/tasks/progress");
  runTask(hub->loadTasks());
  EXPECT_EQ(hub->activeTasks(), 2);
  EXPECT_EQ(hub->waitingTasks(), 1);
  EXPECT_EQ(hub->runningTasks().size(), 2u);
  ASSERT_EQ(hub->progress().count(q("t1")), 1u);
  EXPECT_EQ(hub->progress().at(q("t1")).step, q("Пишу ответ"));  // the later item wins

  fake->setTasks({{{"id", "t1"}, {"status", "done"}}});
  const auto asked = hits("/v1/assistant/tasks/progress");
  EXPECT_GT(asked, progressHits);
  runTask(hub->loadTasks());
  EXPECT_EQ(hits("/v1/assistant/tasks/progress"), asked);  // no active task: not asked
  EXPECT_TRUE(hub->progress().empty());
}

TEST_F(HubTest, ALateTaskAnswerDoesNotReplaceANewerOne) {
  fake->setTasks({{{"id", "t-old"}, {"status", "running"}}});
  fake->holdNext(FakeAssistant::kTasks);
  auto first = hub->loadTasks();
  ASSERT_TRUE(vtest::spinUntil([&] { return fake->held(FakeAssistant::kTasks) == 1; }));
  fake->setTasks({{{"id", "t-new"}, {"status", "done"}}});
  runTask(hub->loadTasks());
  ASSERT_EQ(hub->tasks().size(), 1u);
  EXPECT_EQ(hub->tasks()[0].id, q("t-new"));
  // The earlier answer lands last and is dropped; the newer list stays.
  fake->release(FakeAssistant::kTasks);
  runTask(std::move(first));
  ASSERT_EQ(hub->tasks().size(), 1u);
  EXPECT_EQ(hub->tasks()[0].id, q("t-new"));
  EXPECT_EQ(hub->activeTasks(), 0);
}

TEST_F(HubTest, StopAllReloadsTasksAlsoWhenItFails) {
  fake->setTasks({{{"id", "t1"}, {"status", "running"}}});
  const Json answer = runTask(hub->stopAll());
  EXPECT_EQ(answer.value("tasks", 0), 1);
  EXPECT_EQ(hub->activeTasks(), 0);
  fake->answerWith(FakeAssistant::kStopAll, 500, R"({"detail": "boom"})");
  fake->setTasks({{{"id", "t2"}, {"status", "running"}}});
  EXPECT_THROW(runTask(hub->stopAll()), ApiError);
  EXPECT_EQ(hub->activeTasks(), 1);
}

TEST_F(HubTest, MergedCardsExpireFifteenSecondsAfterTheirOutcome) {
  hub->mergeApprovals({card("a"), card("b")});
  hub->markExternalDecision(q("a"), q("allowed"));
  now = now.addSecs(10);
  hub->mergeApprovals({card("a"), card("b")});  // still listed, decided 10 s ago: stays settled
  EXPECT_EQ(outcomes(), (std::vector<QString>{"a=allowed", "b=-"}));
  now = now.addSecs(5);
  hub->mergeApprovals({card("a"), card("b")});
  EXPECT_EQ(outcomes(), (std::vector<QString>{"b=-"}));
  hub->mergeApprovals({card("a"), card("b")});
  EXPECT_EQ(outcomes(), (std::vector<QString>{"a=-", "b=-"}));  // in the server's order

  // No longer listed: gone, unless it waits in the open chat.
  hub->syncThreadActions(Json::array({{{"id", "a"}, {"tool", "run"}, {"status", "waiting"}}}));
  hub->mergeApprovals({});
  EXPECT_EQ(outcomes(), (std::vector<QString>{"a=-", "b=gone"}));
  const int before = told;
  hub->markExternalDecision(q("b"), q("gone"));  // the outcome it has: quiet
  EXPECT_EQ(told, before);
}

TEST_F(HubTest, ThreadActionsBecomeCards) {
  const std::string warn = "⚠ Опасно\n\n  rm -rf   /tmp/x  \nещё";
  hub->syncThreadActions(Json::array({
      {{"id", "a1"}, {"tool", "write_file"}, {"status", "waiting"}, {"summary", warn}},
      {{"id", "v"}, {"tool", "vault_request"}, {"status", "waiting"}},
      {{"id", "i"}, {"tool", "ask_user_input"}, {"status", "waiting"}},
      {{"id", ""}, {"status", "waiting"}},
      {{"id", "a2"}, {"tool", "teleport"}, {"status", "waiting"}, {"summary", std::string(161, 'x')}},
      {{"id", "a1"}, {"tool", "write_file"}, {"status", "waiting"}, {"summary", warn + "!"}},
  }));
  ASSERT_EQ(hub->approvals().size(), 2u);
  EXPECT_EQ(hub->approvals()[0].what, q("Запись файла"));
  EXPECT_EQ(hub->approvals()[0].brief, q("rm -rf /tmp/x"));
  EXPECT_EQ(hub->approvals()[1].what, q("Действие"));
  EXPECT_EQ(hub->approvals()[1].brief, QString(159, u'x') + q("…"));
  EXPECT_EQ(approvalCardBrief(QString(160, u'y')), QString(160, u'y'));
  EXPECT_EQ(approvalCardBrief(q("⚠ одна строка")), q("⚠ одна строка"));
  EXPECT_EQ(hub->threadWaiting().size(), 2u);
}

TEST_F(HubTest, DecisionsOverTheServer) {
  const std::string id = fake->addDemoApproval();
  fake->addApproval({{"id", "gone-1"}, {"what", "Запись файла"}}, {{"tool", "write_file"}});
  runTask(hub->loadApprovals());
  ASSERT_EQ(hub->approvals().size(), 2u);
  std::vector<std::pair<QString, Json>> told;
  hub->onApprovalDecided = [&](const QString& a, bool, const Json& answer) { told.push_back({a, answer}); };

  // Busy while the server answers (nothing is read before the loop runs); a
  // merge that no longer lists it keeps it busy.
  auto decision = platform::Completion::start([&]() -> QCoro::Task<> {
    EXPECT_FALSE(co_await hub->decide(QString::fromStdString(id), true));
  }());
  EXPECT_TRUE(hub->approvals()[0].busy);
  hub->mergeApprovals({card("gone-1")});
  ASSERT_EQ(hub->approvals().size(), 2u);
  EXPECT_TRUE(hub->approvals()[0].busy);
  EXPECT_FALSE(hub->approvals()[0].outcome);
  EXPECT_FALSE(runTask(hub->decide(QString::fromStdString(id), false)));  // busy: ignored
  ASSERT_TRUE(vtest::spinUntil([&] { return decision->finished(); }));
  EXPECT_EQ(hub->approvals()[0].outcome, q("allowed"));

  // Decided elsewhere: 409 "not_waiting" reads as gone.
  vtest::FakeJson stale{{"id", "gone-1"}, {"tool", "write_file"}, {"status", "done"}};
  actions->add(stale);
  EXPECT_FALSE(runTask(hub->decide(q("gone-1"), true)));
  EXPECT_EQ(hub->approvals()[1].outcome, q("gone"));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].second, Json({{"already_decided", true}}));

  // A refusal keeps the card waiting with the server's word. The card is the
  // server's too, so the lists the decisions above reload keep it waiting.
  fake->addApproval({{"id", "x1"}, {"what", "Запись файла"}}, {{"tool", "write_file"}});
  runTask(hub->loadApprovals());
  actions->failDecision("x1", 403, "forbidden");
  EXPECT_EQ(runTask(hub->decide(q("x1"), true)), q("Не получилось: forbidden"));
  server.setPaused(true);
  EXPECT_EQ(runTask(hub->decide(q("x1"), true)), q("Не получилось: нет связи"));
  server.setPaused(false);
  const auto x1 = std::find_if(hub->approvals().begin(), hub->approvals().end(),
                               [](const auto& a) { return a.id == u"x1"; });
  ASSERT_NE(x1, hub->approvals().end());
  EXPECT_FALSE(x1->busy || x1->outcome);
}

}  // namespace
