// The block-state client against the fake server's rich-state routes: quiet
// writes, reverts, loads, memory-only mode and the ids in the paths.

#include "api/rich_state_api.h"

#include <gtest/gtest.h>

#include "api/api_test_fixture.h"
#include "fake_rich.h"

namespace {

using vtest::runTask;
using vtest::spinUntil;

class RichStateTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    rich = std::make_unique<vtest::FakeRich>(*auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    states().debounce = std::chrono::milliseconds(40);
  }
  void TearDown() override {
    rich->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  RichStateApi& states() { return RichStateApi::of(shared); }
  std::size_t writes() const { return server.requestCount("/v1/messages/"); }
  std::size_t loads() const { return server.requestCount("/v1/threads/"); }

  std::unique_ptr<vtest::FakeRich> rich;
  std::shared_ptr<Api> shared;
};

TEST_F(RichStateTest, QuickChangesMakeOnePutWhoseResultEveryCallerGets) {
  int notices = 0;
  QObject::connect(&states(), &RichStateApi::changed, [&] { ++notices; });
  auto a = states().change("c1", "m1", "checklist#1", Json{{"done", {1}}});
  auto b = states().change("c1", "m1", "checklist#1", Json{{"done", {1, 2}}});
  auto c = states().change("c1", "m1", "checklist#1", Json{{"done", {1, 2, 3}}});
  EXPECT_EQ(states().peek("c1", "m1", "checklist#1"), (Json{{"done", {1, 2, 3}}}));
  EXPECT_EQ(writes(), 0u);
  EXPECT_TRUE(runTask(std::move(a)));
  EXPECT_TRUE(runTask(std::move(b)));
  EXPECT_TRUE(runTask(std::move(c)));
  EXPECT_EQ(writes(), 1u);
  EXPECT_EQ(server.requests().back().method, "PUT");
  EXPECT_EQ(server.requests().back().body, R"({"state":{"done":[1,2,3]}})");
  EXPECT_EQ(rich->state("m1", "checklist#1"), (Json{{"done", {1, 2, 3}}}));
  EXPECT_EQ(notices, 4);  // three changes, one write

  // Without a chat or message id nothing is kept and nothing is sent.
  EXPECT_TRUE(runTask(states().change("", "m1", "x", Json::object())));
  EXPECT_TRUE(runTask(states().change("c1", "", "x", Json::object())));
  EXPECT_FALSE(states().peek("c1", "", "x"));
  EXPECT_EQ(writes(), 1u);
}

TEST_F(RichStateTest, ARefusedWriteRestoresWhatPeekGaveBefore) {
  rich->setState("c1", "m1", "form#1", {{"draft", "old"}});
  runTask(states().load("c1"));
  rich->failRoute(vtest::FakeRich::kStatePut, 500, "boom", 1);
  auto saving = states().change("c1", "m1", "form#1", Json{{"draft", "new"}});
  EXPECT_EQ(states().peek("c1", "m1", "form#1"), (Json{{"draft", "new"}}));
  EXPECT_FALSE(runTask(std::move(saving)));
  EXPECT_EQ(states().peek("c1", "m1", "form#1"), (Json{{"draft", "old"}}));

  // A block never seen before goes back to nothing.
  rich->failRoute(vtest::FakeRich::kStatePut, 500, "boom", 1);
  EXPECT_FALSE(runTask(states().change("c1", "m1", "form#2", Json{{"draft", "x"}})));
  EXPECT_FALSE(states().peek("c1", "m1", "form#2"));
}

TEST_F(RichStateTest, OnlyABare404MeansTheRoutesAreMissing) {
  // A deleted message: that write fails, later ones still go to the server.
  rich->deleteMessage("gone");
  EXPECT_FALSE(runTask(states().change("c1", "gone", "pin", Json{{"on", true}})));
  EXPECT_FALSE(states().localOnly());
  EXPECT_TRUE(runTask(states().change("c1", "m1", "pin", Json{{"on", true}})));
  EXPECT_EQ(rich->state("m1", "pin"), (Json{{"on", true}}));

  // A delete of a state the server lacks is done.
  EXPECT_TRUE(runTask(states().remove("c1", "m1", "never")));
  EXPECT_TRUE(runTask(states().remove("c1", "m1", "pin")));
  EXPECT_FALSE(rich->state("m1", "pin"));
  const std::size_t before = writes();

  // A server without the routes: memory only from then on, without requests.
  rich->failRoute(vtest::FakeRich::kStatePut, 404, "");
  rich->failRoute(vtest::FakeRich::kStateLoad, 404, "");
  EXPECT_TRUE(runTask(states().change("c1", "m2", "pin", Json{{"on", true}})));
  EXPECT_TRUE(states().localOnly());
  EXPECT_TRUE(runTask(states().change("c1", "m2", "pin", Json{{"on", false}})));
  EXPECT_TRUE(runTask(states().loadOk("c9")));
  EXPECT_EQ(states().peek("c1", "m2", "pin"), (Json{{"on", false}}));
  EXPECT_EQ(writes(), before + 1);
  EXPECT_EQ(loads(), 0u);
}

TEST_F(RichStateTest, ABare404OnTheLoadSwitchesToMemoryAndNotFoundCountsAsNone) {
  rich->failRoute(vtest::FakeRich::kStateLoad, 404, "not_found", 1);
  EXPECT_TRUE(runTask(states().loadOk("c1")));
  EXPECT_FALSE(states().localOnly());
  rich->failRoute(vtest::FakeRich::kStateLoad, 500, "boom", 1);
  EXPECT_FALSE(runTask(states().loadOk("c2")));
  EXPECT_TRUE(runTask(states().loadOk("c2")));  // a failed load is tried again
  EXPECT_EQ(loads(), 3u);
  rich->failRoute(vtest::FakeRich::kStateLoad, 404, "");
  EXPECT_TRUE(runTask(states().loadOk("c3")));
  EXPECT_TRUE(states().localOnly());
}

TEST_F(RichStateTest, ALoadKeepsAWaitingChangeAndHappensOncePerChat) {
  rich->setState("c1", "m1", "a", {{"v", 1}});
  rich->setState("c1", "m1", "b", {{"v", 2}});
  rich->setState("c2", "m9", "a", {{"v", 9}});
  auto waiting = states().change("c1", "m1", "a", Json{{"v", 100}});
  auto first = states().load("c1");
  auto second = states().load("c1");
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(states().peek("c1", "m1", "a"), (Json{{"v", 100}}));
  EXPECT_EQ(states().peek("c1", "m1", "b"), (Json{{"v", 2}}));
  EXPECT_FALSE(states().peek("c1", "m9", "a"));
  EXPECT_EQ(loads(), 1u);
  EXPECT_TRUE(runTask(std::move(waiting)));
  EXPECT_EQ(rich->state("m1", "a"), (Json{{"v", 100}}));
}

TEST_F(RichStateTest, HostileLoadAnswersAreSkippedItemByItem) {
  struct Case {
    const char* body;
    bool ok;  // loadOk
  };
  const Case cases[] = {
      {"[1, 2]", true},
      {R"({"states": {"message_id": "m1"}})", true},
      {R"({"states": [1, null, {"message_id": 5, "block": "a", "state": {}},
                      {"message_id": "m1", "block": 7, "state": {}},
                      {"message_id": "m1", "block": "s", "state": "text"},
                      {"message_id": "m1", "block": "ok", "state": {"v": 1}}]})",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string chat = "h" + std::to_string(n++);
    rich->stateAnswer(chat, c.body);
    EXPECT_EQ(runTask(states().loadOk(QString::fromStdString(chat))), c.ok) << c.body;
  }
  EXPECT_EQ(states().peek("h2", "m1", "ok"), (Json{{"v", 1}}));
  EXPECT_FALSE(states().peek("h2", "m1", "s"));
  EXPECT_FALSE(states().peek("h2", "5", "a"));
}

TEST_F(RichStateTest, FlushWritesInOrderAndIdsStayInTheirSegments) {
  runTask(states().flush());
  EXPECT_EQ(writes(), 0u);
  states().debounce = std::chrono::hours(1);
  auto one = states().change("c/1", "../m?x", "html#a|b/c", Json{{"k", 1}});
  auto two = states().change("c1", "m2", "second", Json{{"k", 2}});
  auto again = states().change("c/1", "../m?x", "html#a|b/c", Json{{"k", 3}});  // keeps its place
  runTask(states().flush());
  EXPECT_TRUE(runTask(std::move(one)));
  EXPECT_TRUE(runTask(std::move(two)));
  EXPECT_TRUE(runTask(std::move(again)));
  const auto log = server.requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].path, "/v1/messages/..%2Fm%3Fx/rich-state/html%23a%7Cb%2Fc");
  EXPECT_EQ(log[log.size() - 2].body, R"({"state":{"k":3}})");
  EXPECT_EQ(log.back().path, "/v1/messages/m2/rich-state/second");
  EXPECT_EQ(rich->state("../m?x", "html#a|b/c"), (Json{{"k", 3}}));

  // A message id of dots alone stays one segment too.
  EXPECT_TRUE(runTask([&]() -> QCoro::Task<bool> {
    auto saving = states().change("c1", "..", "a", Json::object());
    co_await states().flush();
    co_return co_await std::move(saving);
  }()));
  EXPECT_EQ(server.requests().back().path, "/v1/messages/%2E%2E/rich-state/a");
}

}  // namespace
