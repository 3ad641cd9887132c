// Sending past the outbox against the fake server: the direct send and its
// refusals, its fall-backs to the queue and the outbox, attachments that
// come back after a failure, a new chat's settings; the chat's queue, its
// take-back and the follow of a queued message; an outbox item let go
// without its failed uploads. Then edit, regenerate and retry, and the
// gates the chat screen asks before offering them.

#include <gtest/gtest.h>

#include <functional>

#include "api/api_error.h"
#include "api/human_error.h"
#include "app_state_test_fixture.h"
#include "fake_replies.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "run_task.h"
#include "state/quiet_send_error.h"

namespace apptest {
namespace {

using vtest::FakeSending;
using vtest::FakeTurns;

const QString kPlaceholder = QStringLiteral("Посмотри вложения.");
const QString kWriting =
    QStringLiteral("Ответ ещё пишется — дождитесь конца или поставьте сообщение в очередь");

// A send started and not awaited: its outcome once it ends.
struct Started {
  bool done = false;
  std::optional<QString> value;
  std::exception_ptr error;
};

QCoro::Task<> drive(QCoro::Task<std::optional<QString>> task, std::shared_ptr<Started> out) {
  try {
    out->value = co_await std::move(task);
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

Json attachment(const std::string& id) { return Json{{"id", id}, {"name", id + ".png"}}; }

std::vector<std::string> idsOf(const Json& records) {
  std::vector<std::string> out;
  for (const Json& r : records) out.push_back(r.value("id", ""));
  return out;
}

class DirectTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    vtest::FakeChat chat;
    chat.messages.push_back({{"id", "m0"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
    chat.messages.push_back(
        {{"id", "a0"}, {"seq", 2}, {"role", "assistant"}, {"text", "Здравствуйте"}});
    chat.updatedAt = "2026-01-02T00:00:00Z";
    chats->putChat("c1", chat);
    chats->putChat("c2", chat);
  }

  AppState& opened(const std::string& chat = "c1") {
    auto& s = started();
    runTask(s.openThread(chatRow(chat)));
    s.composerModel = QStringLiteral("m1");  // the open chat chose its own
    return s;
  }

  // A reply the server keeps streaming until the test ends.
  void replying(AppState& s, const std::string& turn = "t0") {
    turns->setRecord(turn, {{"id", turn}, {"status", "running"}});
    turns->script(turn, {FakeTurns::stalled({})});
    AppStatePeer::watch(s, QString::fromStdString(turn));
  }

  std::vector<FakeJson> bodies(const std::string& method, const std::string& path) const {
    std::vector<FakeJson> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path)
        out.push_back(FakeJson::parse(r.body, nullptr, false));
    return out;
  }

  std::size_t count(const std::string& method, const std::string& path) const {
    return bodies(method, path).size();
  }

  // The turn was asked for: a follow of it began.
  bool followed(const std::string& turn) {
    return eventually([&] { return count("GET", "/v1/turns/" + turn) > 0; });
  }

  std::shared_ptr<Started> start(QCoro::Task<std::optional<QString>> task) {
    auto out = std::make_shared<Started>();
    drive(std::move(task), out);
    return out;
  }

  bool ended(const std::shared_ptr<Started>& run) {
    return eventually([&] { return run->done; });
  }

};

// ---- Direct send ------------------------------------------------------------------

TEST_F(DirectTest, AttachmentsAloneGoWithThePlaceholderAndTheReplyIsFollowed) {
  auto& s = opened();
  s.composerAttachments = Json::array({attachment("f1"), attachment("f2")});
  std::optional<QString> shownIn;
  bool localSeen = false;
  AppState::SendOptions options;
  options.withFiles = true;
  options.shown = [&](const QString& chat) {
    shownIn = chat;
    localSeen = !s.messages.empty() && jsonTrue(s.messages.back(), "sending");
  };
  const auto chat = runTask(s.send(QStringLiteral("  "), options));
  EXPECT_EQ(chat, QStringLiteral("c1"));
  EXPECT_EQ(shownIn, QStringLiteral("c1"));
  EXPECT_TRUE(localSeen) << "the local copy is on screen before the callback";

  const auto posted = bodies("POST", "/v1/threads/c1/messages");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["text"], kPlaceholder.toStdString());
  EXPECT_EQ(posted[0]["attachments"], (FakeJson{"f1", "f2"}));
  EXPECT_EQ(posted[0]["model"], "m1");
  EXPECT_FALSE(posted[0].contains("reply_to_id"));
  EXPECT_TRUE(s.composerAttachments.empty());
  EXPECT_FALSE(AppStatePeer::directSending(s));

  const std::string id = posted[0]["id"];
  ASSERT_FALSE(s.messages.empty());
  EXPECT_EQ(s.messages.back()["id"], id);
  EXPECT_FALSE(jsonTrue(s.messages.back(), "sending")) << "the stored message took its place";
  EXPECT_EQ(s.messages.size(), 3u);
  ASSERT_TRUE(AppStatePeer::followedTurn(s));
  EXPECT_EQ(AppStatePeer::followedTurn(s)->id, QString::fromStdString("t-" + id));
  EXPECT_EQ(AppStatePeer::followedTurn(s)->answers, QString::fromStdString(id));
  EXPECT_EQ(s.currentThread["model"], "m1") << "the chat's own choice";
}

TEST_F(DirectTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> arrange;
    QString text;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"blank text, no files", [](AppState&) {}, QStringLiteral(" \n "), QString()},
      {"files without withFiles",
       [](AppState& s) { s.composerAttachments = Json::array({attachment("f1")}); },
       QStringLiteral(""), QString()},
      {"reply running", [this](AppState& s) { replying(s); }, QStringLiteral("ещё"), kWriting},
      {"upload running",
       [](AppState& s) {
         s.composerUploads.push_back(std::make_shared<Upload>(QStringLiteral("a.png")));
       },
       QStringLiteral("ещё"),
       QStringLiteral("Файлы ещё загружаются — подождите и отправьте снова")},
      {"another send in flight", [](AppState& s) { AppStatePeer::directSending(s) = true; },
       QStringLiteral("ещё"), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = opened();
    c.arrange(s);
    s.notice.clear();
    AppState::SendOptions options;
    options.withFiles = std::string(c.name) == "upload running";
    server.clearRequests();
    EXPECT_FALSE(runTask(s.send(c.text, options)));
    EXPECT_EQ(count("POST", "/v1/threads/c1/messages"), 0u);
    EXPECT_EQ(s.notice, c.notice);
    s.dispose();
  }
}

// Every send path trims as JavaScript does: U+FEFF and U+00A0 are blank,
// U+0085 is not, so the same text is refused or sent alike on each.
TEST_F(DirectTest, EverySendPathTrimsTheSameWay) {
  struct Case {
    const char* name;
    QString text;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"spaces", QStringLiteral(" \t\n "), false},
      {"no-break space", QStringLiteral("\u00a0\u00a0"), false},
      {"byte order mark", QStringLiteral(" \ufeff "), false},
      {"next line", QStringLiteral(" \u0085 "), true},
  };
  using Path = std::function<bool(AppState&, const QString&)>;
  const std::vector<std::pair<const char*, Path>> paths = {
      // The outbox sends in the background, so the reply to a posted text may
      // still run when the next path opens the chat: post goes last.
      {"send", [](AppState& s, const QString& t) { return runTask(s.send(t)).has_value(); }},
      {"queue", [](AppState& s,
                   const QString& t) { return runTask(AppStatePeer::queue(s, t)).has_value(); }},
      {"block",
       [](AppState& s, const QString& t) { return runTask(AppStatePeer::sendFromBlock(s, t)); }},
      {"post", [](AppState& s, const QString& t) { return s.post(t).has_value(); }},
  };
  for (const Case& c : cases) {
    for (const auto& [path, go] : paths) {
      SCOPED_TRACE(std::string(c.name) + " by " + path);
      auto& s = opened();
      EXPECT_EQ(go(s, c.text), c.sent);
      s.dispose();
    }
  }
}

TEST_F(DirectTest, ABlockSendQueuesBehindARunningReplyAndSkipsArchivedChats) {
  auto& s = opened();
  replying(s);
  EXPECT_TRUE(runTask(AppStatePeer::sendFromBlock(s, QStringLiteral("Сделай таблицу"))));
  const auto queued = bodies("POST", "/v1/threads/c1/queue");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["text"], "Сделай таблицу");
  EXPECT_FALSE(queued[0].contains("steer"));
  EXPECT_EQ(count("POST", "/v1/threads/c1/messages"), 0u);
  EXPECT_EQ(s.currentThread["queued"], "Сделай таблицу");
  EXPECT_EQ(s.currentThread["queued_count"], 1);
  EXPECT_TRUE(s.currentThread["queued_error"].is_null());

  s.currentThread["archived"] = true;
  EXPECT_FALSE(runTask(AppStatePeer::sendFromBlock(s, QStringLiteral("ещё"))));
  EXPECT_FALSE(runTask(AppStatePeer::sendFromBlock(s, QStringLiteral("   "))));
  EXPECT_EQ(count("POST", "/v1/threads/c1/queue"), 1u);
}

TEST_F(DirectTest, AChatWithWaitingOutboxItemsTakesTheMessageInTurn) {
  auto& s = opened();
  OutboxItem waiting;
  waiting.id = QStringLiteral("w1");
  waiting.thread = QStringLiteral("c1");
  waiting.text = QStringLiteral("с файлом");
  waiting.missing << QStringLiteral("big.pdf");  // not ready: no flush sends it
  s.outbox().add(waiting);
  s.composerAttachments = Json::array({attachment("f1")});
  EXPECT_EQ(runTask(s.send(QStringLiteral("потом это"))), QStringLiteral("c1"));
  EXPECT_EQ(count("POST", "/v1/threads/c1/messages"), 0u);
  ASSERT_EQ(s.outbox().unsent.size(), 2u);
  const OutboxItem& joined = s.outbox().unsent.back();
  EXPECT_EQ(joined.thread, QStringLiteral("c1"));
  EXPECT_EQ(joined.text, QStringLiteral("потом это"));
  EXPECT_EQ(joined.model, QStringLiteral("m1"));
  EXPECT_FALSE(joined.queued);
  EXPECT_EQ(idsOf(joined.attachments), std::vector<std::string>{"f1"});
  EXPECT_TRUE(s.composerAttachments.empty());
  EXPECT_EQ(s.messages.size(), 2u) << "no local copy";
}

TEST_F(DirectTest, AReplyStartedMeanwhileTurnsTheSendIntoAQueueing) {
  auto& s = opened();
  sending->setRunning("c1", true);
  sending->holdNext(FakeSending::kMessages);
  auto run = start(s.send(QStringLiteral("вдогонку")));
  ASSERT_TRUE(eventually([&] { return sending->held(FakeSending::kMessages) == 1; }));
  EXPECT_TRUE(jsonTrue(s.messages.back(), "sending"));
  sending->release(FakeSending::kMessages);
  ASSERT_TRUE(ended(run));
  EXPECT_FALSE(run->error);
  EXPECT_EQ(run->value, QStringLiteral("c1"));

  const auto posted = bodies("POST", "/v1/threads/c1/messages");
  const auto queued = bodies("POST", "/v1/threads/c1/queue");
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(queued.size(), 1u);
  for (const char* key : {"id", "text", "model", "effort"})
    EXPECT_EQ(queued[0][key], posted[0][key]) << key;
  EXPECT_FALSE(queued[0].contains("steer"));
  EXPECT_EQ(s.messages.size(), 2u) << "the local copy is gone";
  EXPECT_EQ(s.currentThread["queued"], "вдогонку");
  EXPECT_FALSE(AppStatePeer::directSending(s));
}

TEST_F(DirectTest, ALostLinkKeepsTheMessageForTheOutbox) {
  auto& s = opened();
  sending->failRoute(FakeSending::kMessages, 503, "unavailable");
  s.composerAttachments = Json::array({attachment("f1")});
  EXPECT_EQ(runTask(s.send(QStringLiteral("когда будет связь"))), QStringLiteral("c1"));
  EXPECT_EQ(s.notice, QStringLiteral("Нет связи — сообщение отправится само, когда она появится"));
  ASSERT_EQ(s.outbox().unsent.size(), 1u);
  const OutboxItem& kept = s.outbox().unsent.front();
  EXPECT_EQ(kept.text, QStringLiteral("когда будет связь"));
  EXPECT_EQ(kept.id.toStdString(), bodies("POST", "/v1/threads/c1/messages").at(0)["id"]);
  EXPECT_EQ(idsOf(kept.attachments), std::vector<std::string>{"f1"});
  EXPECT_TRUE(s.composerAttachments.empty());
  EXPECT_EQ(s.messages.size(), 2u);
  EXPECT_FALSE(AppStatePeer::directSending(s));
}

TEST_F(DirectTest, AFailedSendPutsItsAttachmentsBackOnce) {
  struct Case {
    const char* name;
    std::string detail;
    bool readdOne;    // the user adds f1 again while the send runs
    bool switchChat;  // the user opens another chat meanwhile
    std::vector<std::string> composer, c1Parked;
  };
  const std::vector<Case> cases = {
      {"back in place", "bad_request", false, false, {"f1", "f2"}, {}},
      {"no duplicates", "bad_request", true, false, {"f1", "f2"}, {}},
      {"stale attachments", "attachment_unavailable", true, false, {}, {}},
      {"composer moved", "bad_request", false, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = opened();
    sending->failRoute(FakeSending::kMessages, 400, c.detail, 1);
    sending->holdNextBefore(FakeSending::kMessages);
    s.composerAttachments = Json::array({attachment("f1"), attachment("f2")});
    auto run = start(s.send(QStringLiteral("с вложениями")));
    ASSERT_TRUE(eventually([&] { return sending->held(FakeSending::kMessages) == 1; }));
    EXPECT_TRUE(s.composerAttachments.empty()) << "they left with the message";
    if (c.readdOne) s.composerAttachments.push_back(attachment("f1"));
    if (c.switchChat) runTask(s.openThread(chatRow("c2")));
    sending->release(FakeSending::kMessages);
    ASSERT_TRUE(ended(run));
    ASSERT_TRUE(run->error);
    EXPECT_TRUE(s.noticeBad);
    EXPECT_EQ(idsOf(s.composerAttachments), c.composer);
    const Json parked = AppStatePeer::parkedAttachments(s).value("c1", Json::array());
    EXPECT_EQ(idsOf(parked), c.c1Parked);
    for (const Json& m : s.messages) EXPECT_FALSE(jsonTrue(m, "sending"));
    EXPECT_FALSE(AppStatePeer::directSending(s));
    s.dispose();
  }
}

TEST_F(DirectTest, ANewChatIsMadeWhileTheUserLooksElsewhere) {
  auto& s = started();
  s.newChat();
  AppStatePeer::newAgent(s) = false;
  sending->holdNextBefore(FakeSending::kCreate);
  auto run = start(s.send(QStringLiteral("новый разговор")));
  ASSERT_TRUE(eventually([&] { return sending->held(FakeSending::kCreate) == 1; }));
  runTask(s.openThread(chatRow("c2")));
  const Json shown = s.messages;
  sending->release(FakeSending::kCreate);
  ASSERT_TRUE(ended(run));
  ASSERT_TRUE(run->value);
  const std::string made = run->value->toStdString();
  EXPECT_EQ(sending->created(), std::vector<std::string>{made});
  EXPECT_EQ(sending->messagesOf(made).size(), 1u);
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c2"));
  EXPECT_EQ(s.messages, shown);
  EXPECT_FALSE(AppStatePeer::followedTurn(s));
}

TEST_F(DirectTest, ANewChatTakesItsSettingsAndKeepsThoseThatFailedForTheNextSend) {
  auto& s = started();
  s.newChat();
  AppStatePeer::newAutopilot(s) = true;
  AppStatePeer::newConsilium(s) = Json{{"members", {"m1", "m2"}}, {"chair", "m1"}, {"rounds", 2}};
  changes->failRoute(vtest::FakeChanges::kPatchThread, 500, "oops", 1);
  auto run = start(s.send(QStringLiteral("план")));
  ASSERT_TRUE(ended(run));
  ASSERT_TRUE(run->error) << "the failed PATCH fails the send";
  ASSERT_EQ(sending->created().size(), 1u);
  const QString made = QString::fromStdString(sending->created()[0]);
  EXPECT_EQ(s.currentThreadId(), made) << "the user still looked at the new chat";
  EXPECT_EQ(AppStatePeer::pendingAgent(s).value(made),
            (Json{{"agent", true}, {"autopilot_hours", 24.0}}));
  EXPECT_TRUE(AppStatePeer::pendingConsilium(s).contains(made))
      << "the consilium behind it waits too";
  EXPECT_TRUE(AppStatePeer::newConsilium(s).is_null());
  EXPECT_EQ(count("PUT", "/v1/threads/" + made.toStdString() + "/consilium"), 0u);
  EXPECT_EQ(sending->messagesOf(made.toStdString()).size(), 0u);

  // The next send into it sends the settings first, then the message.
  server.clearRequests();
  EXPECT_EQ(runTask(s.send(QStringLiteral("план"))), made);
  std::vector<std::string> order;
  for (const auto& r : server.requests())
    if (r.method != "GET") order.push_back(r.method + " " + r.path);
  const std::string path = "/v1/threads/" + made.toStdString();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "PUT " + path + "/consilium");
  EXPECT_EQ(order[1], "PATCH " + path);
  EXPECT_EQ(order[2], "POST " + path + "/messages");
  EXPECT_TRUE(AppStatePeer::pendingAgent(s).isEmpty());
  EXPECT_TRUE(AppStatePeer::pendingConsilium(s).isEmpty());
  EXPECT_TRUE(jsonTrue(s.currentThread, "agent"));
  EXPECT_EQ(s.currentThread["consilium"]["chair"], "m1");
  EXPECT_EQ(sending->messagesOf(made.toStdString()).size(), 1u);
}

TEST_F(DirectTest, AMediaSendSettlesItsAnswerOrStaysQuiet) {
  auto& s = opened();
  s.composerAttachments = Json::array({attachment("f1")});
  std::vector<std::string> seen;
  AppState::SendOptions options;
  options.media = MediaSend{};
  options.media->flow = [&](QString chat, Json body, std::optional<MediaQuote>) -> QCoro::Task<Json> {
    seen = {chat.toStdString(), body["id"].get<std::string>(), body["attachments"].at(0).get<std::string>()};
    co_return Json{
        {"message",
         {{"id", body["id"]}, {"role", "user"}, {"text", "кадр"}, {"seq", 3}}},
        {"reply", {{"id", "r1"}, {"role", "assistant"}, {"text", "готово"}, {"seq", 4}}}};
  };
  EXPECT_EQ(runTask(s.send(QStringLiteral("кадр"), options)), QStringLiteral("c1"));
  EXPECT_EQ(count("POST", "/v1/threads/c1/messages"), 0u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "c1");
  EXPECT_EQ(seen[2], "f1");
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[2]["id"], seen[1]);
  EXPECT_FALSE(jsonTrue(s.messages[2], "sending"));
  EXPECT_EQ(s.messages[3]["id"], "r1");

  // A step that told the user itself: no notice, the local copy goes.
  s.notice.clear();
  options.media->flow = [](QString, Json, std::optional<MediaQuote>) -> QCoro::Task<Json> {
    throw QuietSendError();
    co_return Json();
  };
  EXPECT_THROW(runTask(s.send(QStringLiteral("ещё кадр"), options)), QuietSendError);
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_EQ(s.messages.size(), 4u);
  EXPECT_FALSE(AppStatePeer::directSending(s));
}

TEST_F(DirectTest, AHostBudgetRefusalAsksInsteadOfComplaining) {
  struct Case {
    const char* name;
    std::string route;
    bool redo;
  };
  for (const Case& c : {Case{"a send", FakeSending::kMessages, false},
                        Case{"a regeneration", FakeSending::kRegenerate, true}}) {
    SCOPED_TRACE(c.name);
    auto& s = opened();
    s.composerModel = QStringLiteral("host:m9");
    sending->failRoute(c.route, 402, "sponsor_budget", 1);
    s.notice.clear();
    if (c.redo)
      runTask(s.regenerate());
    else
      EXPECT_THROW(runTask(s.send(QStringLiteral("за счёт хозяина"))), ApiError);
    EXPECT_TRUE(s.notice.isEmpty()) << s.notice.toStdString();
    ASSERT_TRUE(s.fedBudgetPrompt);
    EXPECT_EQ(s.fedBudgetPrompt->chatId, QStringLiteral("c1"));
    EXPECT_EQ(s.fedBudgetPrompt->redo, c.redo);
    EXPECT_FALSE(s.fedBudgetPrompt->itemId);
    s.dispose();
  }
}

// ---- The queue --------------------------------------------------------------------

TEST_F(DirectTest, AQueuedMessageNobodyTakesUpIsPolledFiveTimes) {
  chats->changeChat("c1", [](vtest::FakeChat& c) {
    c.turns = FakeJson::array({{{"id", "t0"}, {"status", "completed"}}});
  });
  auto& s = opened();
  server.clearRequests();
  EXPECT_EQ(runTask(AppStatePeer::queue(s, QStringLiteral("в очередь"))), QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return count("GET", "/v1/projects") == 1; }));
  EXPECT_EQ(count("GET", "/v1/threads/c1/turns"), 5u);
  EXPECT_FALSE(AppStatePeer::followedTurn(s));
}

TEST_F(DirectTest, TakingTheQueuedMessageBackClearsTheQueueKeys) {
  auto& s = opened();
  replying(s);
  ASSERT_TRUE(runTask(AppStatePeer::queue(s, QStringLiteral("передумал"))));
  EXPECT_EQ(runTask(s.unqueue()), QStringLiteral("передумал"));
  for (const char* key : {"queued", "queued_count", "queued_error", "queued_kind"})
    EXPECT_TRUE(s.currentThread[key].is_null()) << key;

  // Nothing queued: the answer has no text, the keys are cleared all the same.
  s.currentThread["queued"] = "старое";
  s.currentThread["queued_count"] = 1;
  EXPECT_EQ(runTask(s.unqueue()), std::nullopt);
  EXPECT_TRUE(s.currentThread["queued"].is_null());
  EXPECT_TRUE(s.currentThread["queued_count"].is_null());

  sending->failRoute(FakeSending::kUnqueue, 500, "oops", 1);
  s.currentThread["queued"] = "старое";
  EXPECT_EQ(runTask(s.unqueue()), std::nullopt);
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.currentThread["queued"], "старое");
}

TEST_F(DirectTest, SendingTheQueuedMessageNowStopsTheReply) {
  auto& s = opened();
  replying(s);
  runTask(s.sendQueuedNow());
  EXPECT_EQ(turns->stops("t0"), 1);
}

TEST_F(DirectTest, AnItemGoesWithoutItsFailedUploads) {
  struct Case {
    const char* name;
    QString text;
    Json attachments;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"a text", QStringLiteral("отчёт"), Json::array(), true},
      {"files that are up", kPlaceholder, Json::array({attachment("f1")}), true},
      {"nothing left", kPlaceholder, Json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& key : prefs->keys(QStringLiteral("kavri.outbox.")))
      prefs->remove(key);  // no outbox kept from the case before
    auto& s = started();
    sending->failRoute(FakeSending::kMessages, 400, "bad_request");
    auto upload = std::make_shared<Upload>(QStringLiteral("scan.png"));
    upload->failed = true;
    upload->itemId = QStringLiteral("w1");
    OutboxItem item;
    item.id = QStringLiteral("w1");
    item.thread = QStringLiteral("c1");
    item.text = c.text;
    item.attachments = c.attachments;
    item.missing << upload->name;
    item.error = QStringLiteral("upload_failed");
    s.outbox().add(item);
    AppStatePeer::heldUploads(s)[item.id] = {upload};

    s.sendWithoutMissing(QStringLiteral("w1"));
    EXPECT_TRUE(upload->stopped);
    EXPECT_FALSE(upload->itemId);
    EXPECT_FALSE(AppStatePeer::heldUploads(s).contains(QStringLiteral("w1")));
    const OutboxItem* left = s.outbox().find(QStringLiteral("w1"));
    EXPECT_EQ(left != nullptr, c.stays);
    if (left) {
      EXPECT_TRUE(left->missing.isEmpty());
      // It goes now; the server's refusal marks it again.
      EXPECT_TRUE(eventually([&] { return count("POST", "/v1/threads/c1/messages") > 0; }));
    }
    // The flush saves its outcome when it ends: not into the next case's outbox.
    EXPECT_TRUE(eventually([&] { return !s.sending(); }));
    sending->clearFailure(FakeSending::kMessages);
    s.dispose();
    server.clearRequests();
  }
}

// ---- Edit, regenerate, retry ------------------------------------------------------

class EditTest : public DirectTest {
 protected:
  void SetUp() override {
    DirectTest::SetUp();
    for (const char* chat : {"c1", "c2"})
      chats->changeChat(chat, [](vtest::FakeChat& c) {
        c.messages.push_back({{"id", "m1"}, {"seq", 3}, {"role", "user"}, {"text", "Ещё"}});
        c.messages.push_back({{"id", "a1"}, {"seq", 4}, {"role", "assistant"}, {"text", "Да"}});
      });
  }
};

TEST_F(EditTest, AnEditDropsWhatFollowedAndKeepsTheAttachments) {
  auto& s = opened();
  ASSERT_EQ(s.messages.size(), 4u);
  Json edited = s.messages[0];
  edited["attachments"] = Json::array({attachment("f1")});
  EXPECT_TRUE(runTask(s.edit(edited, QStringLiteral("Привет ещё раз"))));
  const auto posted = bodies("POST", "/v1/threads/c1/messages/m0/edit");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["text"], "Привет ещё раз");
  EXPECT_EQ(posted[0]["model"], "m1");
  EXPECT_TRUE(posted[0].contains("effort"));
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0]["id"], "m0");
  EXPECT_EQ(s.messages[0]["text"], "Привет ещё раз");
  EXPECT_EQ(idsOf(s.messages[0]["attachments"]), std::vector<std::string>{"f1"});
  EXPECT_TRUE(followed("t-" + posted[0]["id"].get<std::string>()));
}

TEST_F(EditTest, AnEditOfAMessageNoLongerShownIsAppended) {
  chats->changeChat("c1", [](vtest::FakeChat& c) {
    const FakeJson old{{"id", "old"}, {"seq", 0}, {"role", "user"}, {"text", "давно"}};
    c.messages.insert(c.messages.begin(), old);
  });
  auto& s = opened();
  // The window the client holds no longer has it.
  Json shown = Json::array();
  for (const Json& m : s.messages)
    if (m["id"] != "old") shown.push_back(m);
  s.messages = shown;
  EXPECT_TRUE(runTask(s.edit(Json{{"id", "old"}, {"role", "user"}}, QStringLiteral("иначе"))));
  ASSERT_EQ(s.messages.size(), 5u);
  EXPECT_EQ(s.messages[3]["id"], "a1");
  EXPECT_EQ(s.messages[4]["id"], "old");
  EXPECT_EQ(s.messages[4]["attachments"], Json::array());
}

TEST_F(EditTest, ARefusedEditSaysSoAndAConflictReloadsTheChat) {
  struct Case {
    int status;
    bool reloads;
  };
  for (const Case c : {Case{409, true}, Case{400, false}}) {
    SCOPED_TRACE(c.status);
    auto& s = opened();
    sending->failRoute(FakeSending::kEdit, c.status, "conflict", 1);
    const Json before = s.messages;
    server.clearRequests();
    EXPECT_FALSE(runTask(s.edit(s.messages[2], QStringLiteral("другое"))));
    EXPECT_TRUE(s.noticeBad);
    EXPECT_FALSE(s.notice.isEmpty());
    std::size_t loads = 0;
    for (const auto& r : server.requests())
      loads += r.method == "GET" && r.path.rfind("/v1/threads/c1/", 0) == 0 &&
               r.path != "/v1/threads/c1/turns";
    EXPECT_EQ(loads > 0, c.reloads);
    EXPECT_EQ(s.messages, before);
    s.dispose();
  }
}

TEST_F(EditTest, EditIsRefusedWithoutARequest) {
  auto& s = opened();
  replying(s);
  EXPECT_FALSE(runTask(s.edit(s.messages[0], QStringLiteral("другое"))));
  AppStatePeer::_stopWatching(s);
  EXPECT_FALSE(runTask(s.edit(s.messages[0], QStringLiteral("  "))));
  s.composerModel.reset();
  EXPECT_FALSE(runTask(s.edit(s.messages[0], QStringLiteral("другое"))));
  EXPECT_EQ(count("POST", "/v1/threads/c1/messages/m0/edit"), 0u);
}

TEST_F(EditTest, RegenerateCutsAfterTheLastUserMessage) {
  struct Case {
    const char* name;
    std::string chat;  // one each: a regenerated turn runs on in it
    std::vector<std::string> shown, left;
  };
  const std::vector<Case> cases = {
      {"a reply after it", "c1", {"m0", "a0", "m1", "a1"}, {"m0", "a0", "m1"}},
      {"no user message", "c2", {"a0", "a1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = opened(c.chat);
    Json shown = Json::array();
    for (const Json& m : s.messages)
      if (std::find(c.shown.begin(), c.shown.end(), m.value("id", "")) != c.shown.end())
        shown.push_back(m);
    s.messages = shown;
    s.unansweredTurn = Json{{"id", "t-old"}};
    server.clearRequests();
    runTask(s.regenerate());
    const auto posted = bodies("POST", "/v1/threads/" + c.chat + "/regenerate");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["model"], "m1");
    EXPECT_EQ(idsOf(s.messages), c.left);
    EXPECT_TRUE(s.unansweredTurn.is_null());
    EXPECT_TRUE(followed("t-" + posted[0]["id"].get<std::string>()));
    s.dispose();
  }
}

TEST_F(EditTest, RetryFollowsTheNewTurn) {
  auto& s = opened();
  s.unansweredTurn = Json{{"id", "t-old"}};
  EXPECT_TRUE(s.canRetry());
  runTask(s.retry());
  const auto posted = bodies("POST", "/v1/threads/c1/retry");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (FakeJson{{"model", "m1"}, {"effort", nullptr}}));
  EXPECT_FALSE(AppStatePeer::retrying(s));
  EXPECT_TRUE(s.unansweredTurn.is_null());
  EXPECT_TRUE(followed("t-retry-1"));
}

TEST_F(EditTest, ARetryThatFindsATurnRunningFollowsItInstead) {
  sending->setRunning("c1", true);
  auto& s = opened();
  chats->changeChat("c1", [](vtest::FakeChat& c) {
    c.turns = FakeJson::array({{{"id", "t8"}, {"status", "completed"}},
                               {{"id", "t9"}, {"status", "running"}},
                               {{"id", "t10"}, {"status", "failed"}}});
  });
  turns->setRecord("t9", {{"id", "t9"}, {"status", "running"}});
  turns->script("t9", {FakeTurns::stalled({})});
  s.unansweredTurn = Json{{"id", "t8"}};
  runTask(s.retry());
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_EQ(AppStatePeer::_liveTurnId(s), QStringLiteral("t9"));
  EXPECT_TRUE(s.unansweredTurn.is_null());
  EXPECT_FALSE(AppStatePeer::retrying(s));
}

TEST_F(EditTest, ARetryRefusedWithNoTurnRunningReloadsAndSaysSo) {
  sending->setRunning("c1", true);
  auto& s = opened();
  server.clearRequests();
  runTask(s.retry());
  // The retry, the turns it asks for, then the reload of the chat.
  std::vector<std::string> asked;
  for (const auto& r : server.requests())
    if (r.path.rfind("/v1/threads/c1/", 0) == 0 && r.path != "/v1/threads/c1/read")
      asked.push_back(r.method + " " + r.path);
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], "POST /v1/threads/c1/retry");
  EXPECT_EQ(asked[1], "GET /v1/threads/c1/turns");
  EXPECT_EQ(asked[2].rfind("GET /v1/threads/c1/", 0), 0u);
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.notice,
            humanError(std::make_exception_ptr(ApiError(409, QStringLiteral("turn_in_progress")))));
  EXPECT_FALSE(AppStatePeer::retrying(s));
}

TEST_F(EditTest, TheRetryGate) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> arrange;
    bool can;
  };
  const std::vector<Case> cases = {
      {"an unanswered turn", [](AppState&) {}, true},
      {"nothing unanswered", [](AppState& s) { s.unansweredTurn = Json(); }, false},
      {"the chat runs", [](AppState& s) { s.currentThread["running"] = true; }, false},
      {"a send in flight", [](AppState& s) { AppStatePeer::directSending(s) = true; }, false},
      {"a retry in flight", [](AppState& s) { AppStatePeer::retrying(s) = true; }, false},
      {"a reply followed",
       [](AppState& s) {
         s.liveTurn = Json{{"id", "t0"}};
       },
       false},
      {"someone else's message in a federated chat",
       [](AppState& s) {
         s.currentThread["federated"] = {{"side", "host"}};
         s.messages = Json::array({{{"id", "x"}, {"role", "user"}, {"author_id", "boris"}}});
       },
       false},
  };
  auto& s = opened();
  const Json chat = s.currentThread;
  const Json shown = s.messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.currentThread = chat;
    s.messages = shown;
    s.unansweredTurn = Json{{"id", "t-old"}};
    AppStatePeer::directSending(s) = AppStatePeer::retrying(s) = false;
    s.liveTurn = Json();
    c.arrange(s);
    EXPECT_EQ(s.canRetry(), c.can);
  }
  s.liveTurn = Json();
}

TEST_F(EditTest, FederatedGatesForEditsAndRedos) {
  const Json plain = Json::object();
  const Json host = Json{{"side", "host"}};
  const Json mirrorOff = Json{{"side", "mirror"}};
  const Json mirrorOn = Json{{"side", "mirror"}, {"edits", true}};
  const Json messages = Json::array({{{"id", "u1"}, {"role", "user"}, {"author_id", "anna"}},
                                     {{"id", "r1"}, {"role", "assistant"}},
                                     {{"id", "u2"}, {"role", "user"}, {"author_id", "anna"}},
                                     {{"id", "r2"}, {"role", "assistant"}}});
  struct Case {
    const char* name;
    Json federated;  // an empty map: not federated
    std::string message;
    bool own, edit;
  };
  const std::vector<Case> cases = {
      {"plain, earlier message", plain, "u1", true, true},
      {"plain, not own", plain, "u2", false, false},
      {"host, last user message", host, "u2", true, true},
      {"host, earlier message", host, "u1", true, false},
      {"host, a reply", host, "r2", true, false},
      {"mirror without edits", mirrorOff, "u2", true, false},
      {"mirror with edits", mirrorOn, "u2", true, true},
  };
  auto& s = opened();
  s.messages = messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.currentThread = Json{{"id", "c1"}};
    if (!c.federated.empty()) s.currentThread["federated"] = c.federated;
    const Json* m = jsonRowWithId(s.messages, QString::fromStdString(c.message));
    ASSERT_TRUE(m);
    EXPECT_EQ(AppStatePeer::fedEditAllowed(s, *m, c.own), c.edit);
  }
  s.currentThread = Json{{"id", "c1"}, {"federated", host}};
  EXPECT_FALSE(AppStatePeer::fedEditAllowed(s, Json{{"id", "gone"}, {"role", "user"}}, true))
      << "not in the list";

  struct Redo {
    const char* name;
    Json federated;
    Json lastAuthor;  // null: absent
    bool redo;
  };
  const std::vector<Redo> redos = {
      {"plain", plain, "boris", true},
      {"host, own message", host, "anna", true},
      {"host, someone else's", host, "boris", false},
      {"host, author unknown", host, Json(), true},
      {"mirror without edits", mirrorOff, "anna", false},
  };
  for (const auto& r : redos) {
    SCOPED_TRACE(r.name);
    s.currentThread = Json{{"id", "c1"}};
    if (!r.federated.empty()) s.currentThread["federated"] = r.federated;
    Json list = messages;
    if (r.lastAuthor.is_null())
      list[2].erase("author_id");
    else
      list[2]["author_id"] = r.lastAuthor;
    s.messages = list;
    EXPECT_EQ(AppStatePeer::fedRedoAllowed(s), r.redo);
  }
  s.currentThread = Json{{"id", "c1"}, {"federated", host}};
  s.messages = Json::array({{{"id", "r1"}, {"role", "assistant"}}});
  EXPECT_FALSE(AppStatePeer::fedRedoAllowed(s)) << "no user message";
}

// ---- A redone reply written by the server -------------------------------------------

class RedoneTest : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    chats->setMe({{"id", "anna"}, {"chat_bundle", 1}});  // chats load in one bundle, with deltas
    replies = std::make_unique<vtest::FakeReplies>(*chats, *turns, *sending);
    replies->setPace(0);
  }
  void TearDown() override {
    for (auto& st : states) st->dispose();
    server.stop();  // its streams read the replies
    replies.reset();
    EditTest::TearDown();
  }
  std::unique_ptr<vtest::FakeReplies> replies;
};

// The server writes the new answer where the old one was (the same seq): the
// client's known state must not skip it on any later fetch.
TEST_F(RedoneTest, TheNewAnswerTakesThePlaceOfTheOldAndStays) {
  struct Case {
    const char* name;
    std::string chat;
    std::function<void(AppState&)> redo;
  };
  const std::vector<Case> cases = {
      {"regenerate", "c1", [](AppState& s) { runTask(s.regenerate()); }},
      {"edit", "c2",
       [](AppState& s) { ASSERT_TRUE(runTask(s.edit(s.messages[2], QStringLiteral("Ещё, иначе")))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = opened(c.chat);
    ASSERT_EQ(idsOf(s.messages), (std::vector<std::string>{"m0", "a0", "m1", "a1"}));
    c.redo(s);
    ASSERT_FALSE(replies->turns().empty());
    const std::string turn = replies->turns().back();
    ASSERT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
    ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }));
    const std::vector<std::string> shown{"m0", "a0", "m1", turn + "-a"};
    EXPECT_EQ(idsOf(s.messages), shown) << "when the reply ends";

    runTask(s.loadMessages());
    EXPECT_EQ(idsOf(s.messages), shown) << "refetched";
    runTask(s.openThread(chatRow(c.chat)));
    EXPECT_EQ(idsOf(s.messages), shown) << "reopened";
    s.dispose();
    auto& again = started();
    runTask(again.openThread(chatRow(c.chat)));
    EXPECT_EQ(idsOf(again.messages), shown) << "after a restart";
    again.dispose();
  }
}

// The server routes an "auto" turn to a named model; the chat's choice stays
// "auto" in this window, after a reload and in another window of the chat.
TEST_F(RedoneTest, AnAutoChatStaysAutoAfterItsReplies) {
  chats->setModels({{"models", FakeJson::array({{{"id", "m1"}},
                                                {{"id", "claude/sonnet"}, {"efforts", {"low", "high"}}}})}});
  struct Case {
    const char* name;
    std::function<void(AppState&)> ask;
  };
  const std::vector<Case> cases = {
      {"a message through the outbox", [](AppState& s) { ASSERT_TRUE(s.post(QStringLiteral("Ещё вопрос"))); }},
      {"regenerate", [](AppState& s) { runTask(s.regenerate()); }},
  };
  // The chat as the sidebar hands it over.
  auto rowIn = [](AppState& st) {
    const Json* row = jsonRowWithId(st.threads(), QStringLiteral("c1"));
    return row ? *row : Json();
  };
  auto& s = started();
  runTask(s.openThread(rowIn(s)));
  ASSERT_EQ(s.composerModel, QStringLiteral("auto"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = replies->turns().size();
    c.ask(s);
    ASSERT_TRUE(eventually([&] { return replies->turns().size() > before; }));
    const std::string turn = replies->turns().back();
    ASSERT_TRUE(replies->waitFor(turn, [](const auto& p) { return p.status == "completed"; }));
    ASSERT_TRUE(eventually([&] {
      return s.liveTurn.is_null() && !s.messages.empty() && s.messages.back()["id"] == turn + "-a";
    }));
    runTask(s.refreshLists());
    EXPECT_EQ(s.composerModel, QStringLiteral("auto")) << "after the lists";
    runTask(s.openThread(rowIn(s)));
    EXPECT_EQ(s.composerModel, QStringLiteral("auto")) << "reopened";
    EXPECT_FALSE(s.currentEffort());
    auto& other = started();
    runTask(other.openThread(rowIn(other)));
    EXPECT_EQ(other.composerModel, QStringLiteral("auto")) << "another window";
    other.dispose();
  }
}


// A reply stopped before it wrote anything leaves its question unanswered:
// the retry card offers it again and reads the stop.
TEST_F(RedoneTest, AReplyStoppedBeforeItsFirstWordCanBeAskedAgain) {
  replies->hold(true);
  auto& s = opened("c1");
  ASSERT_TRUE(s.post(QStringLiteral("Ответь медленно")));
  ASSERT_TRUE(eventually(
      [&] { return AppStatePeer::followedTurn(s) && AppStatePeer::followedTurn(s)->answers; }));
  runTask(AppStatePeer::stop(s));
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }));
  EXPECT_EQ(s.messages.back()["role"], "user");
  EXPECT_EQ(s.unansweredTurn.value("status", ""), "stopped");
  EXPECT_TRUE(eventually([&] { return s.canRetry(); })) << "once the chat no longer runs";
}

}  // namespace
}  // namespace apptest
