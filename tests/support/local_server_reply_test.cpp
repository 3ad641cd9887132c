// The local server program end to end, over TLS with its own authority: a
// chat opens from one bundle and is kept, its streaming reply is followed
// through a dropped link, and a later session without the server shows the
// kept copy at once. The long seeded chat takes edits and hides, and serves
// its pictures. What the composer reads is seeded: models with efforts,
// limits, a host whose budget is spent, and a slow reply that stops. Idle
// sync passes fetch a chat once, and the agent's code request waits only
// once its chat is opened.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "local_server_program.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;

class LocalServerReply : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(local.start(work.path(), environment())) << local.process.readAllStandardError().toStdString();
    url = local.url;
  }

  void TearDown() override {
    stopProgram();
    AppStateTest::TearDown();
  }

  virtual QProcessEnvironment environment() const { return QProcessEnvironment::systemEnvironment(); }

  void signIn() {
    api = std::make_shared<Api>(url, secrets);
    const auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")), 20s);
    ASSERT_TRUE(factor);
    runTask(api->loginTotp(factor->ticket, QStringLiteral("123456")), 20s);
  }

  void stopProgram() { local.stop(); }
  QString line(const QString& prefix) { return local.line(prefix); }
  int logged(const QString& method, const QString& path) const { return local.logged(method, path); }

  QTemporaryDir work;
  vtest::LocalServerProgram local;
  QString url;
};

TEST_F(LocalServerReply, ChatIsKeptAndItsReplyFollowedThroughADroppedLink) {
  api = std::make_shared<Api>(url, secrets);
  const auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")), 20s);
  ASSERT_TRUE(factor);
  runTask(api->loginTotp(factor->ticket, QStringLiteral("123456")), 20s);

  local.process.write("/reply\n");
  ASSERT_EQ(line(QStringLiteral("reply ")), QStringLiteral("reply c1-live1 in c1"));

  auto& s = makeState();
  runTask(s.identify(), 20s);
  s.shelf = shelfOf(s.userId());
  runTask(s.loadThreads(), 20s);
  const Json* row = jsonRowWithId(s.threads(), QStringLiteral("c1"));
  ASSERT_TRUE(row);
  QString endText;
  QObject::connect(&s, &AppState::changed, [&] {
    if (const LiveTurn* t = AppStatePeer::followedTurn(s); t && t->ended) endText = t->text;
  });
  runTask(s.openThread(*row), 20s);
  EXPECT_EQ(logged("GET", "/v1/threads/c1/bundle"), 1);
  ASSERT_TRUE(AppStatePeer::followedTurn(s)) << "the running reply is followed";
  EXPECT_EQ(AppStatePeer::followedTurn(s)->id, QStringLiteral("c1-live1"));

  // About ten seconds of reply, a reconnection in the middle.
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }, 60s));
  ASSERT_FALSE(s.messages.empty());
  const Json& answer = s.messages.back();
  EXPECT_EQ(jsonString(answer, "id"), QStringLiteral("c1-a1"));
  EXPECT_EQ(endText, jsonString(answer, "text")) << "the replayed half is not doubled";
  EXPECT_EQ(logged("GET", "/v1/turns/c1-live1/stream"), 2);
  EXPECT_TRUE(eventually([&] { return logged("POST", "/v1/threads/c1/read") >= 2; }))
      << "read on opening and after the reply";
  runTask(s.shelf->flush(), 20s);
  const Json me = s.me;
  s.dispose();

  // A new session with the server gone shows the kept copy at once.
  stopProgram();
  auto& later = makeState();
  later.me = me;
  later.shelf = shelfOf(later.userId());
  bool shownBeforeLoad = false;
  QObject::connect(&later, &AppState::changed, [&] {
    if (!later.messages.empty() && AppStatePeer::showingKept(later)) shownBeforeLoad = true;
  });
  runTask(later.openThread(Json{{"id", "c1"}}), 20s);
  EXPECT_TRUE(shownBeforeLoad);
  ASSERT_FALSE(later.messages.empty());
  EXPECT_EQ(jsonString(later.messages.back(), "id"), QStringLiteral("c1-a1"));
  EXPECT_TRUE(AppStatePeer::showingKept(later));
}

TEST_F(LocalServerReply, LongChatTakesAnEditAHideAndServesItsPictures) {
  api = std::make_shared<Api>(url, secrets);
  const auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")), 20s);
  ASSERT_TRUE(factor);
  runTask(api->loginTotp(factor->ticket, QStringLiteral("123456")), 20s);
  auto& s = makeState();
  runTask(s.identify(), 20s);
  runTask(s.loadThreads(), 20s);
  const Json* row = jsonRowWithId(s.threads(), QStringLiteral("c-long"));
  ASSERT_TRUE(row);
  runTask(s.openThread(*row), 20s);
  ASSERT_EQ(s.messages.size(), 40u);

  // Pictures of the window: one loads, the broken one does not.
  EXPECT_TRUE(runTask(AppStatePeer::thumb(s, QStringLiteral("c-long-img-single")), 20s)
                  .value_or("")
                  .startsWith("\x89PNG"));
  EXPECT_FALSE(runTask(AppStatePeer::thumb(s, QStringLiteral("c-long-img-broken")), 20s));

  const Json hidden = s.messages[s.messages.size() - 4];
  EXPECT_TRUE(runTask(s.hideMessage(hidden), 20s));
  for (const Json& m : s.messages) EXPECT_NE(m["id"], hidden["id"]);

  // An edit of the last question drops its reply and is answered again.
  const Json question = s.messages[s.messages.size() - 2];
  ASSERT_EQ(question["role"], "user");
  s.composerModel = QStringLiteral("auto");
  AppStatePeer::watchWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  ASSERT_TRUE(runTask(s.edit(question, QStringLiteral("Как поливать яблоню летом?")), 20s));
  EXPECT_EQ(s.messages.back()["id"], question["id"]);
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }, 60s));
  ASSERT_TRUE(eventually([&] {
    runTask(s.loadMessages(), 20s);
    return !s.messages.empty() && s.messages.back()["role"] == "assistant";
  }, 60s));
  EXPECT_NE(jsonString(s.messages.back(), "text").value_or(QString()).indexOf(u"Как поливать яблоню"), -1);
  EXPECT_EQ(s.messages[s.messages.size() - 2]["text"], "Как поливать яблоню летом?");
}

// Idle, the background sync fetches a seeded chat once: a second pass asks
// for nothing. No code request waits at start; opening the agent's chat asks
// for one.
TEST_F(LocalServerReply, IdleSyncFetchesEachChatOnceAndTheCodeIsAskedOnOpen) {
  signIn();
  auto& s = makeState();
  AppStatePeer::chatSyncEnabled(s) = false;
  runTask(s.identify(), 20s);
  s.shelf = shelfOf(s.userId());
  runTask(s.loadThreads(), 20s);
  auto bundles = [&] {
    int n = 0;
    for (const Json& row : s.threads())
      if (auto id = jsonString(row, "id")) n += logged("GET", "/v1/threads/" + *id + "/bundle");
    return n;
  };
  runTask(AppStatePeer::_syncChatCache(s), 60s);
  const int first = bundles();
  EXPECT_GT(first, 0);
  runTask(s.loadThreads(), 20s);
  runTask(AppStatePeer::_syncChatCache(s), 60s);
  EXPECT_EQ(bundles(), first) << "a kept chat whose row did not move is not fetched again";

  auto codeWaits = [&] {
    for (const Json& input : s.pendingInputs())
      if (jsonString(input, "id") == QStringLiteral("c-agent-work-w4")) return true;
    return false;
  };
  runTask(s.checkPendingInputs(), 20s);
  EXPECT_FALSE(codeWaits());
  const Json* agent = jsonRowWithId(s.threads(), QStringLiteral("c-agent-work"));
  ASSERT_TRUE(agent);
  runTask(s.openThread(*agent), 20s);
  ASSERT_TRUE(eventually([&] { return logged("POST", "/v1/threads/c-agent-work/read") == 1; }));
  runTask(s.checkPendingInputs(), 20s);
  EXPECT_TRUE(codeWaits());
}

// «Проверить уведомление»: the program sends the notice through the feed.
TEST_F(LocalServerReply, ATestNoticeComesThroughTheFeed) {
  signIn();
  const Json before = runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/notices")), 20s);
  EXPECT_EQ(before.dump().find("\"kind\":\"test\""), std::string::npos);
  runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/notices/test")), 20s);
  const Json after = runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/notices")), 20s);
  EXPECT_NE(after.dump().find("\"kind\":\"test\""), std::string::npos) << after.dump();
}

// Replies stay at their start, so a stop always finds them running.
class HeldLocalServer : public LocalServerReply {
 protected:
  QProcessEnvironment environment() const override {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_FAKE_REPLY_PACE"), QStringLiteral("hold"));
    return env;
  }
};

TEST_F(HeldLocalServer, ComposerSeedAnswersThroughTheProgram) {
  signIn();
  auto& s = makeState();
  runTask(s.identify(), 20s);
  runTask(s.loadThreads(), 20s);
  runTask(AppStatePeer::loadModels(s), 20s);
  ASSERT_FALSE(s.modelsMissing);
  EXPECT_EQ(s.composerModel, QStringLiteral("auto"));
  const Json* opus = jsonRowWithId(s.modelList(), QStringLiteral("claude/opus"));
  ASSERT_TRUE(opus);
  EXPECT_EQ((*opus)["efforts"], Json::array({"low", "medium", "high"}));
  runTask(s.freshLimits(), 20s);
  EXPECT_EQ(AppStatePeer::limits(s)["claude"]["windows"].size(), 3u);
  AppStatePeer::watchWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };

  // The host's budget is spent.
  const Json* coffee = jsonRowWithId(s.threads(), QStringLiteral("c-fed-coffee"));
  ASSERT_TRUE(coffee);
  runTask(s.openThread(*coffee), 20s);
  ASSERT_TRUE(eventually([&] { return s.fedHostModel().has_value(); }, 20s));
  ASSERT_TRUE(s.post(QStringLiteral("Сколько стоит кофемашина?")));
  ASSERT_TRUE(eventually([&] { return s.fedBudgetPrompt.has_value(); }, 20s));

  // A slow reply runs until it is stopped; the chat is free again after it.
  const Json* slow = jsonRowWithId(s.threads(), QStringLiteral("c-slow"));
  ASSERT_TRUE(slow);
  runTask(s.openThread(*slow), 20s);
  ASSERT_TRUE(s.post(QStringLiteral("Ответь медленно")));
  ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }, 20s));
  const QString turn = AppStatePeer::followedTurn(s)->id;
  // A reload, as the background sync makes, leaves the client knowing the whole chat.
  runTask(s.loadMessages(), 20s);
  // Away to another chat and back: the reply is followed again.
  const Json* other = jsonRowWithId(s.threads(), QStringLiteral("c-paint"));
  ASSERT_TRUE(other);
  runTask(s.openThread(*other), 20s);
  EXPECT_EQ(AppStatePeer::followedTurn(s), nullptr);
  slow = jsonRowWithId(s.threads(), QStringLiteral("c-slow"));
  ASSERT_TRUE(slow);
  runTask(s.openThread(*slow), 20s);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::followedTurn(s) != nullptr; }, 20s));
  EXPECT_EQ(AppStatePeer::followedTurn(s)->id, turn);
  runTask(AppStatePeer::stop(s), 20s);
  ASSERT_TRUE(eventually([&] { return s.liveTurn.is_null(); }, 20s));
  const Json record = runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/turns/") + turn), 20s);
  EXPECT_EQ(record["status"], "stopped");
  EXPECT_EQ(logged("POST", "/v1/turns/" + turn + "/stop"), 1);
}

}  // namespace
