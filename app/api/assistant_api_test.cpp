// The assistant's client against the fake server: paths and bodies as sent,
// the 404 rules, required texts and strict fields.

#include "api/assistant_api.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "fake_actions.h"
#include "fake_assistant.h"

namespace {

using vtest::runTask;
using J = nlohmann::ordered_json;

QString q(const char* text) { return QString::fromUtf8(text); }

class AssistantWire : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    fake = std::make_unique<vtest::FakeAssistant>(*auth, *actions);
  }
  void TearDown() override {
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  vtest::RecordedRequest last() const { return server.requests().back(); }

  // The status of the ApiError the task fails with; -1 for another failure, 0 for none.
  template <typename T>
  int failure(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const ApiError& e) {
      return e.status;
    } catch (const AssistantTypeError&) {
      return -2;
    } catch (...) {
      return -1;
    }
    return 0;
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<vtest::FakeAssistant> fake;
};

TEST_F(AssistantWire, EveryIdTravelsAsOneEncodedSegment) {
  AssistantApi client(shared);
  const QString id = q("a/b?c#d ..");
  const std::string enc = "a%2Fb%3Fc%23d%20..";
  struct Call {
    std::function<QCoro::Task<>()> run;
    std::string method, path;
    int status = 404;  // nothing is routed there
  };
  const auto ignore = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
  const std::vector<Call> calls{
      {[&] { return ignore(client.skill(id)); }, "GET", "/v1/assistant/skills/" + enc},
      {[&] { return ignore(client.setSkill(id, true)); }, "PUT", "/v1/assistant/skills/" + enc},
      {[&] { return ignore(client.deleteSkill(id)); }, "DELETE", "/v1/assistant/skills/" + enc},
      {[&] { return ignore(client.approve(id, "r")); }, "POST", "/v1/assistant/skills/" + enc + "/approve", 0},
      {[&] { return ignore(client.rollback(id, "r")); }, "POST", "/v1/assistant/skills/" + enc + "/rollback"},
      {[&] { return ignore(client.editNote(id, "t")); }, "PUT", "/v1/assistant/notes/" + enc},
      {[&] { return ignore(client.removeNote(id)); }, "DELETE", "/v1/assistant/notes/" + enc},
      {[&] { return ignore(client.feedback(id, 3, std::nullopt)); }, "POST", "/v1/assistant/items/" + enc + "/feedback"},
      {[&] { return ignore(client.bundledSkill(q("my skill"))); }, "GET", "/v1/assistant/skills/bundled/my%20skill"},
      {[&] { return client.stopTask(id); }, "POST", "/v1/assistant/tasks/" + enc + "/stop"},
      {[&] { return ignore(client.approvalRequest(q(".."))); }, "GET", "/v1/actions/%2E%2E/request"},
      {[&] { return ignore(client.hookEvents(id)); }, "GET", "/v1/assistant/hooks/" + enc + "/events"},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(failure(c.run()), c.status) << c.path;
    EXPECT_EQ(last().method, c.method);
    EXPECT_EQ(last().path, c.path);
  }
  (void)failure(client.clearNotes(q("work & pref")));
  EXPECT_EQ(last().query, "kind=work%20%26%20pref");
  (void)failure(client.notes());
  EXPECT_EQ(last().query, "");
  (void)failure(client.notes(true));
  EXPECT_EQ(last().query, "history=true");
}

TEST_F(AssistantWire, BodiesAsTheServerExpectsThem) {
  AssistantApi client(shared);
  (void)failure(client.feedback(q("i1"), 2, std::nullopt));
  EXPECT_EQ(last().body, R"({"level":2,"rule":null})");
  (void)failure(client.doctorFix());
  EXPECT_EQ(last().body, "");
  EXPECT_FALSE(last().hasHeader("Content-Type"));
  (void)failure(client.doctorFix(QStringList{"a", "b"}));
  EXPECT_EQ(last().body, R"({"fixes":["a","b"]})");
  Json patch{{"name", "Вера"}};
  (void)failure(client.put(patch, 30));
  EXPECT_EQ(J::parse(last().body), J::parse(R"({"name":"Вера","pause_minutes":30})"));
  EXPECT_FALSE(patch.contains("pause_minutes"));
}

TEST_F(AssistantWire, NotFoundReadsAsEmptyWhereTheTableSaysSo) {
  AssistantApi client(shared);
  // These answer 404.
  fake->answerWith(vtest::FakeAssistant::kMonitors, 404, R"({"detail": "not found"})");
  fake->answerWith(vtest::FakeAssistant::kRuns, 404, R"({"detail": "not found"})");
  EXPECT_FALSE(runTask(client.get()));
  EXPECT_FALSE(runTask(client.monitors()));
  EXPECT_FALSE(runTask(client.hooks()));
  EXPECT_FALSE(runTask(client.live()));
  EXPECT_EQ(failure(client.runs()), 404);

  // The lists take an object's member or a bare list; 500 throws.
  fake->answerWith(vtest::FakeAssistant::kTasks, 200, R"([{"id": "t1"}, 5])");
  EXPECT_EQ(runTask(client.tasks()).size(), 1u);
  fake->answerWith(vtest::FakeAssistant::kTasks, 200, R"({"items": [{"id": "t1"}]})");
  EXPECT_TRUE(runTask(client.tasks()).empty());
  fake->answerWith(vtest::FakeAssistant::kTasks, 404, "{}");
  EXPECT_TRUE(runTask(client.tasks()).empty());
  fake->answerWith(vtest::FakeAssistant::kTasks, 500, R"({"detail": "boom"})");
  EXPECT_EQ(failure(client.tasks()), 500);
  fake->answerWith(vtest::FakeAssistant::kApprovals, 404, "");
  EXPECT_TRUE(runTask(client.approvals()).empty());
  fake->answerWith("GET /v1/assistant/monitors", 200, R"({"other": 1})");
  auto monitors = runTask(client.monitors());
  ASSERT_TRUE(monitors);
  EXPECT_TRUE(monitors->empty());
  fake->answerWith("GET /v1/assistant", 403, R"({"detail": "assistant_disabled"})");
  EXPECT_EQ(failure(client.get()), 403);
}

TEST_F(AssistantWire, RequiredTextsAndStrictFields) {
  AssistantApi client(shared);
  struct Case {
    const char* route;
    const char* body;
    std::function<QCoro::Task<>()> run;
    int want;
  };
  const auto ignore = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
  const std::vector<Case> cases{
      {"POST /v1/assistant/thread", R"({"thread_id": ""})", [&] { return ignore(client.ensureThread()); }, 502},
      {"POST /v1/assistant/thread", R"({"thread_id": 5})", [&] { return ignore(client.ensureThread()); }, 502},
      {"POST /v1/assistant/thread", "", [&] { return ignore(client.ensureThread()); }, 502},
      {"POST /v1/assistant/live/ticket", R"([])", [&] { return ignore(client.liveTicket()); }, 502},
      {"POST /v1/assistant/say", R"({"turn": {"id": 5}})", [&] { return ignore(client.say("m", "t")); }, 502},
      {"POST /v1/assistant/say", R"({"turn": {"id": ""}, "message": {"id": 3}})",
       [&] { return ignore(client.say("m", "t")); }, -2},
      {"PUT /v1/assistant", R"({"state": {}})", [&] { return ignore(client.put(Json::object())); }, 502},
      {"GET /v1/assistant/runs", R"({"runs": [{"ms": 5}]})", [&] { return ignore(client.runs()); }, 0},
      {"GET /v1/assistant/notes", R"({"notes": [{"until": 5}]})", [&] { return ignore(client.notes()); }, -2},
      {"GET /v1/assistant/skills", R"({"learned": [{"uses": "x"}]})", [&] { return ignore(client.skills()); }, -2},
      {"POST /v1/assistant/hear", R"({"seconds": "3"})", [&] { return ignore(client.hear("a", "ru", "audio/webm")); }, -2},
  };
  for (const auto& c : cases) {
    fake->answerWith(c.route, 200, c.body);
    EXPECT_EQ(failure(c.run()), c.want) << c.route << " " << c.body;
  }
  fake->answerWith("POST /v1/assistant/say", 200, R"({"turn": {"id": ""}})");
  EXPECT_EQ(runTask(client.say("m", "t")).turnId, q(""));
  fake->answerWith("POST /v1/assistant/thread", 200, R"({"thread_id": "t9"})");
  EXPECT_EQ(runTask(client.ensureThread()), q("t9"));
}

TEST_F(AssistantWire, HearSendsTheBytesAsTheyAre) {
  AssistantApi client(shared);
  fake->answerWith("POST /v1/assistant/hear", 200, R"({"text": "  привет \n", "language": "ru"})");
  const QByteArray audio("\x00\x01webm\xff", 8);
  EXPECT_EQ(runTask(client.hear(audio, q("ru en"), q("audio/webm"))).text, q("привет"));
  EXPECT_EQ(last().query, "lang=ru%20en");
  EXPECT_EQ(last().header("Content-Type"), "audio/webm");
  EXPECT_EQ(last().body, std::string(audio.constData(), std::size_t(audio.size())));
  fake->answerWith("POST /v1/assistant/hear", 200, "{}");
  EXPECT_EQ(runTask(client.hear(audio, q("ru"), q("audio/mp4"))).text, q(""));
}

TEST_F(AssistantWire, ApprovalsRequestsDecisionsAndStopAll) {
  AssistantApi client(shared);
  const std::string id = fake->addDemoApproval();
  auto cards = runTask(client.approvals());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].id.toStdString(), id);
  EXPECT_EQ(cards[0].taskTitle, q("Отчёт за неделю"));
  const Json request = runTask(client.approvalRequest(cards[0].id));
  EXPECT_EQ(request.value("cwd", ""), "/work/reports");

  const Json answer = runTask(client.decideApproval(cards[0].id, true));
  EXPECT_EQ(J::parse(last().body), J::parse(R"({"allow":true,"scope":"once"})"));
  EXPECT_TRUE(answer.is_object());
  EXPECT_TRUE(runTask(client.approvals()).empty());
  try {
    runTask(client.decideApproval(cards[0].id, false));
    ADD_FAILURE() << "a second decision passed";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 409);
    EXPECT_EQ(e.message, q("not_waiting"));
  }

  fake->setTasks({{{"id", "t1"}, {"status", "running"}}, {{"id", "t2"}, {"status", "done"}}});
  const Json stopped = runTask(client.stopAll());
  EXPECT_EQ(stopped.value("tasks", -1), 1);
  EXPECT_EQ(runTask(client.tasks())[0].status, q("stopped"));
  fake->answerWith(vtest::FakeAssistant::kStopAll, 200, "");
  EXPECT_TRUE(runTask(client.stopAll()).empty());
}

}  // namespace
