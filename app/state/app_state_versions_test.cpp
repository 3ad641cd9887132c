// Reply versions and hidden messages of the open chat, against the fake
// server.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fake_reply.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;

class VersionsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::FakeChat chat;
    chat.messages = FakeJson::array({{{"id", "m1"}, {"seq", 1}, {"role", "user"}},
                                     {{"id", "r1"}, {"seq", 2}, {"role", "assistant"}}});
    chats->putChat("c1", chat);
    auth->protectedRoute("GET", "/v1/threads/*/messages/*/versions",
                         [this](const vtest::RecordedRequest&, const std::string&) {
                           std::lock_guard lock(mu);
                           return vtest::jsonReply(200, versions);
                         });
    auth->protectedRoute("POST", "/v1/threads/*/messages/*/versions/*/use",
                         [this](const vtest::RecordedRequest&, const std::string&) {
                           return vtest::jsonReply(useStatus.load(), {{"detail", "failed"}});
                         });
    auth->protectedRoute("POST", "/v1/threads/*/messages/*/hide",
                         [this](const vtest::RecordedRequest&, const std::string&) {
                           const int status = hideStatus.load();
                           return vtest::jsonReply(status, {{"detail", status == 403 ? "forbidden" : "failed"}});
                         });
  }

  AppState& opened() {
    auto& s = makeState();
    runTask(s.identify());
    s.currentThread = chatRow("c1");
    return s;
  }

  std::size_t calls(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    return n;
  }

  std::mutex mu;
  FakeJson versions = {{"versions", FakeJson::array({{{"id", "v1"}}, {{"id", "v2"}}})}};
  std::atomic<int> useStatus{200}, hideStatus{200};
};

TEST_F(VersionsTest, VersionsAreListedInTheServersOrderAndAnAnswerWithoutThemGivesNone) {
  auto& s = opened();
  auto listed = runTask(AppStatePeer::replyVersions(s, Json{{"id", "r/1"}}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(calls("/messages/r%2F1/versions"), 1u) << "the id is one path segment";

  {
    std::lock_guard lock(mu);
    versions = {{"items", FakeJson::array()}};
  }
  EXPECT_FALSE(runTask(AppStatePeer::replyVersions(s, Json{{"id", "r1"}})));
  EXPECT_EQ(s.noticeSerial, 0);
  EXPECT_FALSE(runTask(AppStatePeer::replyVersions(s, Json::object()))) << "no id, no request";
}

TEST_F(VersionsTest, AVersionIsSwitchedOnlyForTheSameOpenChatAndNeverWhileAReplyStreams) {
  auto& s = opened();
  s.liveTurn = Json{{"id", "t1"}};
  EXPECT_FALSE(runTask(AppStatePeer::useVersion(s, Json{{"id", "r1"}}, QStringLiteral("v2"))));
  EXPECT_EQ(calls("/use"), 0u);

  s.liveTurn = Json();
  EXPECT_TRUE(runTask(AppStatePeer::useVersion(s, Json{{"id", "r1"}}, QStringLiteral("v2"))));
  EXPECT_EQ(calls("/messages/r1/versions/v2/use"), 1u);
  EXPECT_EQ(s.messages.size(), 2u) << "the chat was reloaded";

  // Another chat opened before the answer: nothing more, no notice.
  useStatus = 500;
  auto switching = AppStatePeer::useVersion(s, Json{{"id", "r1"}}, QStringLiteral("v1"));
  s.currentThread = chatRow("c2");
  ++AppStatePeer::openGen(s);
  EXPECT_FALSE(runTask(std::move(switching)));
  EXPECT_EQ(s.noticeSerial, 0);

  s.currentThread = chatRow("c1");
  EXPECT_FALSE(runTask(AppStatePeer::useVersion(s, Json{{"id", "r1"}}, QStringLiteral("v1"))));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(s.notice.isEmpty());
}

TEST_F(VersionsTest, HidingTellsTheOwnerRuleApartFromOtherFailures) {
  auto& s = opened();
  s.liveTurn = Json{{"id", "t1"}};  // a streaming reply does not stop hiding
  EXPECT_TRUE(runTask(s.hideMessage(Json{{"id", "m1"}})));

  hideStatus = 403;
  EXPECT_FALSE(runTask(s.hideMessage(Json{{"id", "m1"}})));
  EXPECT_EQ(s.notice, QStringLiteral("Скрывать сообщения может только владелец чата"));
  hideStatus = 500;
  EXPECT_FALSE(runTask(s.hideMessage(Json{{"id", "m1"}})));
  EXPECT_NE(s.notice, QStringLiteral("Скрывать сообщения может только владелец чата"));
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(VersionsTest, HidingFollowsTheChatsShares) {
  struct Case {
    const char* name;
    Json record;
    bool can;
  } cases[] = {
      {"no chat", Json(), false},
      {"shared with shares", {{"id", "c1"}, {"shared", true}, {"share_count", 2}}, false},
      {"mirror", {{"id", "c1"}, {"federated", {{"side", "mirror"}}}, {"share_count", 1}}, false},
      {"host", {{"id", "c1"}, {"federated", {{"side", "host"}}}}, true},
      {"one share", {{"id", "c1"}, {"share_count", 1}}, true},
      {"neither", {{"id", "c1"}}, false},
  };
  auto& s = makeState();
  for (const auto& c : cases) {
    s.currentThread = c.record;
    EXPECT_EQ(AppStatePeer::canHideMessages(s), c.can) << c.name;
  }
}

}  // namespace
