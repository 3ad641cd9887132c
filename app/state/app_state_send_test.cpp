// Posting and flushing against the fake server: a new chat created with its
// options, messages into the open chat and others, the queue behind a
// running reply, refusals, repeats of a lost answer, take back and retry.

#include <gtest/gtest.h>

#include <mutex>

#include "api/api_error.h"
#include "app_state_test_fixture.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "run_task.h"

namespace apptest {
namespace {

using vtest::FakeSending;

class SendTest : public AppStateSendingTest {
 protected:
  std::vector<FakeJson> bodies(const std::string& method, const std::string& path) const {
    std::vector<FakeJson> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(FakeJson::parse(r.body, nullptr, false));
    return out;
  }

  bool flushed(AppState& s) {
    return eventually([&] { return s.outbox().unsent.empty() && !s.sending(); });
  }

};

TEST_F(SendTest, NewChatIsCreatedWithItsOptionsAndItsReplyFollowed) {
  auto& s = started();
  s.newChat();
  AppStatePeer::newAutopilot(s) = true;
  std::optional<QString> answers;
  QObject::connect(&s, &AppState::changed, [&] {
    if (const LiveTurn* t = AppStatePeer::followedTurn(s); t && !answers)
      answers = t->answers.value_or(QStringLiteral("-"));
  });
  const auto chatId = s.post(QStringLiteral("Спланируй поездку"));
  ASSERT_TRUE(chatId);
  // At once: the local chat is open and first in the list.
  EXPECT_EQ(s.currentThreadId(), chatId);
  EXPECT_TRUE(jsonTrue(s.currentThread, "local"));
  EXPECT_EQ(jsonString(s.threads()[0], "id"), chatId);
  EXPECT_FALSE(AppStatePeer::newAgent(s)) << "the options are spent";

  ASSERT_TRUE(flushed(s));
  EXPECT_EQ(sending->created(), std::vector<std::string>{chatId->toStdString()});
  const auto created = bodies("POST", "/v1/threads");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_FALSE(created[0].contains("autopilot_hours"));
  EXPECT_EQ(created[0]["id"], chatId->toStdString());
  const auto patches = bodies("PATCH", "/v1/threads/" + chatId->toStdString());
  ASSERT_EQ(patches.size(), 1u) << "the first answer settles it";
  EXPECT_EQ(patches[0], (FakeJson{{"agent", true}, {"autopilot_hours", 24.0}}));

  EXPECT_FALSE(jsonTrue(s.currentThread, "local"));
  ASSERT_EQ(s.messages.size(), 1u) << "the first attempt adds the message at once";
  const auto messageId = jsonString(s.messages[0], "id");
  EXPECT_EQ(sending->messagesOf(chatId->toStdString()), std::vector<std::string>{messageId->toStdString()});
  ASSERT_TRUE(eventually([&] { return answers.has_value(); }));
  EXPECT_EQ(answers, messageId);
}

TEST_F(SendTest, ARunningReplySendsTheMessageToTheQueue) {
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  sending->setRunning("c1", true);
  sending->takeUpQueued = true;
  AppStatePeer::queuePollWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  ASSERT_TRUE(s.post(QStringLiteral("И ещё вопрос")));
  ASSERT_TRUE(flushed(s));
  EXPECT_EQ(sending->messagesOf("c1").size(), 0u);
  ASSERT_EQ(sending->queuedOf("c1").size(), 1u);
  EXPECT_FALSE(s.outbox().unsent.size()) << "no error: the item went";
  // The reply that takes it up is found among the chat's turns and followed.
  const QString turn = QStringLiteral("t-") + QString::fromStdString(sending->queuedOf("c1")[0]);
  EXPECT_TRUE(eventually([&] { return AppStatePeer::_liveTurnId(s) == turn; }));
}

TEST_F(SendTest, AFailedItemHoldsItsChatWhileOthersGo) {
  auto& s = started();
  sending->failRoute(FakeSending::kMessages, 400, "bad_request", 1);
  runTask(s.openThread(chatRow("c1")));
  s.post(QStringLiteral("первое"));
  s.post(QStringLiteral("второе"));
  runTask(s.openThread(chatRow("c2")));
  s.post(QStringLiteral("в другой чат"));
  ASSERT_TRUE(eventually([&] { return sending->messagesOf("c2").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return !s.sending(); }));
  ASSERT_EQ(s.outbox().unsent.size(), 2u);
  EXPECT_TRUE(s.outbox().unsent.front().error);
  EXPECT_FALSE(s.outbox().unsent.back().error) << "waits behind the failed one";
  EXPECT_TRUE(AppStatePeer::outboxTimer(s)) << "keeps ticking while something waits";

  // Retrying the failed one sends both, in order.
  s.retryOutboxItem(s.outbox().unsent.front().id);
  ASSERT_TRUE(flushed(s));
  const auto sent = sending->messagesOf("c1");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(AppStatePeer::outboxTimer(s));
}

TEST_F(SendTest, ARefusedConsiliumStillSendsTheMessage) {
  auto& s = started();
  s.newChat();
  AppStatePeer::newConsilium(s) = Json{{"members", {"m1", "m2"}}, {"chair", "m1"}, {"rounds", 1}};
  sending->failRoute(FakeSending::kConsilium, 400, "consilium");
  // The turn the message starts ends as a server's would, so that nothing
  // but the refusal has anything to say.
  std::mutex mu;
  std::string turnId;
  sending->onTurn([&](const std::string&, const FakeJson& turn, const FakeJson&) {
    const std::string id = turn.value("id", "");
    turns->setRecord(id, {{"id", id}, {"status", "completed"}});
    turns->script(id, {vtest::FakeTurns::play({vtest::FakeTurns::event("end", {{"status", "completed"}})})});
    std::lock_guard lock(mu);
    turnId = id;
  });
  const auto watched = [&] {
    std::lock_guard lock(mu);
    return !turnId.empty() && turns->connections(turnId) >= 1;
  };
  const auto chatId = s.post(QStringLiteral("Обсудите"));
  ASSERT_TRUE(flushed(s));
  // The reply's watch has run to its end: a later notice would show by now.
  ASSERT_TRUE(eventually([&] { return watched() && s.liveTurn.is_null(); }));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Консилиум не включён: Консилиум настроен неверно")))
      << s.notice.toStdString();
  EXPECT_TRUE(s.noticeBad);
  sending->onTurn(nullptr);
  EXPECT_EQ(sending->messagesOf(chatId->toStdString()).size(), 1u);
}

TEST_F(SendTest, AServerErrorDuringCreationKeepsTheChatRecordForTheNextAttempt) {
  auto& s = started();
  s.newChat();
  AppStatePeer::newConsilium(s) = Json{{"members", {"m1", "m2"}}, {"chair", "m1"}, {"rounds", 1}};
  sending->failRoute(FakeSending::kConsilium, 500, "oops", 1);
  const auto chatId = s.post(QStringLiteral("Обсудите"));
  ASSERT_TRUE(eventually([&] { return !s.sending(); }));
  ASSERT_EQ(s.outbox().unsent.size(), 1u);
  EXPECT_FALSE(s.outbox().unsent.front().error);
  EXPECT_TRUE(s.outbox().unsent.front().chat.is_object());
  runTask(s.flushOutbox()->settle());
  ASSERT_TRUE(flushed(s));
  EXPECT_EQ(bodies("POST", "/v1/threads").size(), 2u) << "created again under the same id";
  EXPECT_EQ(sending->created(), std::vector<std::string>{chatId->toStdString()});
  EXPECT_EQ(sending->messagesOf(chatId->toStdString()).size(), 1u);
}

TEST_F(SendTest, AMessageDeliveredBeforeIsNotAddedTwice) {
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  s.post(QStringLiteral("раз"));
  ASSERT_TRUE(flushed(s));
  // The same item again, as after a lost answer: the stored record comes back.
  const std::string id = sending->messagesOf("c1").at(0);
  OutboxItem again;
  again.id = QString::fromStdString(id);
  again.thread = QStringLiteral("c1");
  again.text = QStringLiteral("раз");
  again.attempted = true;
  s.outbox().add(again);
  server.clearRequests();
  runTask(AppStatePeer::_retryOutbox(s));
  ASSERT_TRUE(flushed(s));
  EXPECT_EQ(sending->messagesOf("c1").size(), 1u);
  int shown = 0;
  for (const Json& m : s.messages) shown += jsonString(m, "id") == QString::fromStdString(id);
  EXPECT_EQ(shown, 1);
  std::size_t reloads = 0;
  for (const auto& r : server.requests()) reloads += r.method == "GET" && r.path.rfind("/v1/threads/c1/", 0) == 0;
  EXPECT_GE(reloads, 1u) << "a later attempt reloads the chat";
}

TEST_F(SendTest, AnAlreadyExistingAnswerCountsAsMadeAndSent) {
  auto& s = started();
  s.newChat();
  sending->failRoute(FakeSending::kCreate, 409, "already_exists", 1);
  sending->failRoute(FakeSending::kMessages, 409, "already_exists", 1);
  // The chat was made by the lost attempt.
  chats->setThreads(FakeJson::array({chatRow("c1"), chatRow("c2")}));
  const auto chatId = s.post(QStringLiteral("снова"));
  FakeJson rows = chats->threads();
  rows.push_back({{"id", chatId->toStdString()}, {"title", "Новый чат"}, {"agent", true}});
  chats->setThreads(rows);
  ASSERT_TRUE(flushed(s));
  EXPECT_FALSE(jsonTrue(s.currentThread, "local"));
  EXPECT_TRUE(s.notice.isEmpty());
}

// Waiting messages that went take the offline notice with them: its kind
// decides, not its words.
TEST_F(SendTest, SentMessagesClearTheOfflineNoticeByItsKind) {
  const QString kept = QStringLiteral("Нет связи — сообщение отправится само, когда она появится");
  const QString slow = QStringLiteral("Сервер долго не отвечает. Попробуйте ещё раз");
  struct Case {
    const char* name;
    QString text;
    NoticeMark mark;
    bool cleared;
  };
  const Case cases[] = {
      {"kept for later", kept, NoticeMark::good(FailureKind::offline), true},
      {"a bad offline notice", slow, FailureKind::offline, true},
      {"the same words of another kind", kept, NoticeMark(), false},
      {"refused", QStringLiteral("Сервер не принял запрос"), FailureKind::refused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = started();
    // A waiting message of a chat not open: no reply of it is followed after.
    runTask(s.openThread(chatRow("c2")));
    OutboxItem waiting;
    waiting.id = QStringLiteral("m-waiting");
    waiting.thread = QStringLiteral("c1");
    waiting.text = QStringLiteral("раз");
    s.outbox().add(waiting);
    s.say(c.text, c.mark);
    runTask(AppStatePeer::_retryOutbox(s));
    ASSERT_TRUE(flushed(s));
    ASSERT_EQ(sending->messagesOf("c1").size(), 1u);
    EXPECT_EQ(s.notice.isEmpty(), c.cleared) << s.notice.toStdString();
  }
}

TEST_F(SendTest, SignInLossStopsTheFlushAndKeepsTheMessages) {
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  sending->failRoute(FakeSending::kMessages, 401, "unauthenticated");
  s.post(QStringLiteral("раз"));
  s.post(QStringLiteral("два"));
  ASSERT_TRUE(eventually([&] { return !s.sending() && s.outbox().authFailed; }));
  EXPECT_EQ(s.notice, QStringLiteral("Войдите снова — неотправленные сообщения ждут на устройстве"));
  EXPECT_FALSE(AppStatePeer::outboxTimer(s));
  ASSERT_EQ(s.outbox().unsent.size(), 2u);
  for (const auto& item : s.outbox().unsent) EXPECT_FALSE(item.error);
}

TEST_F(SendTest, TakingBackTheOnlyMessageOfANewChatKeepsItLocal) {
  auto& s = started();
  s.newChat();
  AppStatePeer::newAgent(s) = false;
  sending->failRoute(FakeSending::kCreate, 503, "down", 1);
  const auto chatId = s.post(QStringLiteral("черновик"));
  ASSERT_TRUE(eventually([&] { return !s.sending() && s.outbox().offline; }));
  EXPECT_TRUE(s.linkIsDown);
  const auto taken = s.takeFromOutbox(s.outbox().unsent.front().id);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->chat.is_object());
  EXPECT_TRUE(jsonTrue(s.currentThread, "local"));
  EXPECT_TRUE(jsonTrue(s.threads()[0], "local"));

  // The next message into it carries the record again and creates the chat.
  s.post(QStringLiteral("теперь всерьёз"));
  ASSERT_TRUE(flushed(s));
  EXPECT_EQ(sending->created(), std::vector<std::string>{chatId->toStdString()});
  EXPECT_FALSE(s.linkIsDown);
  EXPECT_EQ(sending->messagesOf(chatId->toStdString()).size(), 1u);
}

TEST_F(SendTest, AnUnsentMessagesFilesKeepTheirAttachOrder) {
  auto& s = started();
  OutboxItem item;
  item.id = QStringLiteral("m1");
  item.attachments = Json::array({Json{{"id", "late"}, {"_rowSeq", 5}}, Json{{"id", "old"}},
                                  Json{{"id", "early"}, {"_rowSeq", 1}}});
  auto up = std::make_shared<Upload>(QStringLiteral("scan.png"), 3);
  auto tie = std::make_shared<Upload>(QStringLiteral("tie.png"), 5);
  AppStatePeer::heldUploads(s)[item.id] = {tie, up};
  std::vector<std::string> order;
  for (const auto& f : s.filesOf(item))
    order.push_back(std::holds_alternative<Json>(f) ? std::get<Json>(f)["id"].get<std::string>()
                                                   : std::get<UploadPtr>(f)->name.toStdString());
  EXPECT_EQ(order, (std::vector<std::string>{"old", "early", "scan.png", "late", "tie.png"}));
}

}  // namespace
}  // namespace apptest
