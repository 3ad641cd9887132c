// Read marks, notification modes and chat and project changes, against the
// fake server's change routes.

#include <gtest/gtest.h>

#include "app_state_test_fixture.h"
#include "fake_changes.h"

namespace {

using apptest::chatRow;
using apptest::runTask;
using vtest::FakeChanges;
using vtest::FakeJson;

QCoro::Task<> valueDropped(QCoro::Task<bool> task) { co_await std::move(task); }

class ChangesTest : public apptest::AppStateChangesTest {
 protected:

  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    return s;
  }

  static const Json* row(const Json& rows, const std::string& id) {
    for (const auto& r : rows)
      if (r.value("id", "") == id) return &r;
    return nullptr;
  }

  static Json threadRow(AppState& s, const std::string& id) {
    const Json* r = row(s.threads(), id);
    return r ? *r : Json();
  }

  std::vector<vtest::RecordedRequest> sent(const std::string& method) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  bool heldSoon(const char* route) {
    return eventually([&] { return changes->held(route) > 0; });
  }

  // A chat that exists only here: its first unsent message carries the
  // creation record.
  static void addLocalChat(AppState& s, const std::string& id) {
    Json item = {{"id", "m-" + id}, {"thread", id}, {"text", "привет"}, {"chat", {{"id", id}, {"title", "Новый"}}}};
    s.outbox().unsent.push_back(*OutboxItem::fromJson(item));
    AppStatePeer::_localChats(s);
  }
};

// ---- Read and unread marks ---------------------------------------------------

TEST_F(ChangesTest, ReadAnswerArrivingAfterUnreadMarkIsIgnored) {
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"unread", true}}}));
  auto& s = started();
  changes->holdNext(FakeChanges::kRead);
  auto read = platform::Completion::start(s.markThreadRead(threadRow(s, "c1")));
  ASSERT_TRUE(heldSoon(FakeChanges::kRead));
  EXPECT_FALSE(threadRow(s, "c1")["unread"].get<bool>());

  EXPECT_TRUE(runTask(s.markThreadUnread(threadRow(s, "c1"))));
  changes->release(FakeChanges::kRead);
  runTask(read->wait());

  Json c1 = threadRow(s, "c1");
  EXPECT_TRUE(c1["unread"].get<bool>());
  EXPECT_TRUE(c1["marked_unread"].get<bool>());
  EXPECT_EQ(s.notice, QStringLiteral("Чат отмечен непрочитанным"));
  EXPECT_FALSE(s.noticeBad);
}

TEST_F(ChangesTest, RefusedUnreadMarkPutsFlagsBack) {
  struct Case {
    int status;
    QString notice;
  };
  const std::vector<Case> cases{
      {404, QStringLiteral("Сервер ещё не обновлён для отметки «Не прочитано»")},
      {405, QStringLiteral("Сервер ещё не обновлён для отметки «Не прочитано»")},
      {500, QStringLiteral("Не получилось. ")},
  };
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"unread", false}}}));
  auto& s = started();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    changes->failRoute(FakeChanges::kUnread, c.status);
    EXPECT_FALSE(runTask(s.markThreadUnread(threadRow(s, "c1"))));
    Json c1 = threadRow(s, "c1");
    EXPECT_FALSE(c1["unread"].get<bool>());
    EXPECT_FALSE(c1["marked_unread"].get<bool>());
    EXPECT_TRUE(s.notice.startsWith(c.notice)) << s.notice.toStdString();
    if (c.status == 500) {
      EXPECT_GT(s.notice.size(), c.notice.size());
    }
    EXPECT_TRUE(s.noticeBad);
  }
}

TEST_F(ChangesTest, RunningAndArchivedChatsInAttention) {
  chats->setThreads(FakeJson::array({{{"id", "run"}, {"running", true}}, chatRow("c2")}));
  auto& s = started();
  AppStatePeer::attentionThreads(s) = Json::array(
      {{{"id", "run"}, {"running", true}}, {{"id", "old"}, {"archived", true}, {"unread", true}}});

  EXPECT_TRUE(runTask(s.markThreadUnread(threadRow(s, "run"))));
  Json running = threadRow(s, "run");
  EXPECT_TRUE(running["unread"].get<bool>());
  EXPECT_NE(row(AppStatePeer::attentionThreads(s), "run"), nullptr);
  EXPECT_FALSE(s.isThreadUnread(running));

  runTask(s.markThreadUnread(*row(AppStatePeer::attentionThreads(s), "old")));
  EXPECT_EQ(row(AppStatePeer::attentionThreads(s), "old"), nullptr);
  EXPECT_EQ(row(s.threads(), "old"), nullptr);
}

TEST_F(ChangesTest, ProjectUnreadCountFollowsTheBadge) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"unread", true}, {"unread_count", 1}},
                                      {{"id", "p2"}, {"unread", false}, {"unread_count", 0}},
                                      {{"id", "p3"}, {"unread", false}}}));
  chats->setThreads(FakeJson::array({{{"id", "a"}, {"project_id", "p1"}, {"unread", true}},
                                     {{"id", "b"}, {"project_id", "p2"}, {"unread", true}},
                                     {{"id", "c"}, {"project_id", "p3"}}}));
  auto& s = started();
  // Looked at before the reload after the answer brings the server's counts.
  auto a = platform::Completion::start(s.markThreadRead(threadRow(s, "a")));
  auto b = platform::Completion::start(s.markThreadRead(threadRow(s, "b")));
  auto c = platform::Completion::start(valueDropped(s.markThreadUnread(threadRow(s, "c"))));
  EXPECT_EQ((*row(s.projects(), "p1"))["unread_count"], 0);
  EXPECT_EQ((*row(s.projects(), "p1"))["unread"], false);
  EXPECT_EQ((*row(s.projects(), "p2"))["unread_count"], 0);
  EXPECT_EQ((*row(s.projects(), "p3"))["unread"], true);
  EXPECT_FALSE(row(s.projects(), "p3")->contains("unread_count"));
  EXPECT_EQ(AppStatePeer::projectReadRevisions(s).value(QStringLiteral("p1")), 1u);
  runTask(a->wait());
  runTask(b->wait());
  runTask(c->wait());
}

TEST_F(ChangesTest, LeaveFlagOpensNewChatOnlyOnceTheMarkIsTaken) {
  auto& s = started();
  s.currentThread = threadRow(s, "c1");
  changes->holdNext(FakeChanges::kUnread);
  auto mark = platform::Completion::start([](AppState& s) -> QCoro::Task<> {
    EXPECT_TRUE(co_await s.markThreadUnread(s.currentThread, true));
  }(s));
  ASSERT_TRUE(heldSoon(FakeChanges::kUnread));
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
  EXPECT_TRUE(jsonTrue(s.currentThread, "marked_unread"));
  changes->release(FakeChanges::kUnread);
  runTask(mark->wait());
  EXPECT_TRUE(s.currentThread.is_null());

  s.currentThread = threadRow(s, "c2");
  changes->failRoute(FakeChanges::kUnread, 500);
  EXPECT_FALSE(runTask(s.markThreadUnread(s.currentThread, true)));
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c2"));
}

TEST_F(ChangesTest, MarksOnLocalChatsStayHere) {
  auto& s = started();
  addLocalChat(s, "new1");
  const auto before = server.requestCount("/v1/threads");
  runTask(s.markThreadRead(threadRow(s, "new1")));
  EXPECT_FALSE(runTask(s.markThreadUnread(threadRow(s, "new1"))));
  EXPECT_EQ(server.requestCount("/v1/threads"), before);
  EXPECT_EQ(s.notice, QStringLiteral("Чат ещё не отправлен"));
}

TEST_F(ChangesTest, IdsReachTheWireAsPathSegments) {
  const std::vector<std::pair<std::string, std::string>> ids{
      {"a/b", "a%2Fb"}, {"q?x", "q%3Fx"}, {"p%y", "p%25y"}, {"..", "%2E%2E"}};
  FakeJson rows = FakeJson::array();
  for (const auto& [id, _] : ids) rows.push_back({{"id", id}, {"unread", true}});
  chats->setThreads(rows);
  FakeJson projects = FakeJson::array();
  for (const auto& [id, _] : ids) projects.push_back({{"id", id}});
  chats->setProjects(projects);
  auto& s = started();
  server.clearRequests();
  for (const auto& [id, wire] : ids) {
    SCOPED_TRACE(id);
    const QString qid = QString::fromStdString(id);
    runTask(s.markThreadRead(threadRow(s, id)));
    EXPECT_TRUE(runTask(s.markThreadUnread(threadRow(s, id))));
    runTask(s.setThreadNotifyMode(QStringLiteral("off"), threadRow(s, id)));
    runTask(AppStatePeer::setProjectNotifyMode(s, qid, QStringLiteral("sound")));
    runTask(s.deleteThread(threadRow(s, id)));
    EXPECT_EQ(s.notice, QStringLiteral("Чат удалён навсегда"));
  }
  std::vector<std::string> paths;
  for (const auto& r : server.requests())
    if (r.method != "GET") paths.push_back(r.method + " " + r.path);
  std::vector<std::string> expected;
  for (const auto& [_, wire] : ids) {
    expected.push_back("POST /v1/threads/" + wire + "/read");
    expected.push_back("POST /v1/threads/" + wire + "/unread");
    expected.push_back("PATCH /v1/threads/" + wire);
    expected.push_back("PUT /v1/projects/" + wire + "/notify");
    expected.push_back("DELETE /v1/threads/" + wire);
  }
  EXPECT_EQ(paths, expected);
}

// ---- Notification modes --------------------------------------------------------

TEST_F(ChangesTest, ModeOfAChatFallsBackToItsProject) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"notify_mode", "sound"}},
                                      {{"id", "p2"}, {"parent_id", "p1"}}}));
  auto& s = started();
  struct Case {
    Json row;
    const char* mode;
  };
  const std::vector<Case> cases{
      {{{"id", "x"}, {"notifications_muted", true}, {"project_id", "p1"}}, "off"},
      {{{"id", "x"}, {"notify_mode", "loud"}, {"project_id", "p1"}}, "sound"},
      {{{"id", "x"}, {"notify_mode", "silent"}, {"notifications_muted", true}}, "silent"},
      {{{"id", "x"}, {"project_id", "p2"}}, "silent"},  // the parent is not asked
      {{{"id", "x"}, {"project_id", "nowhere"}}, "silent"},
      {{{"id", "x"}}, "silent"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.threadNotifyMode(&c.row), QString::fromLatin1(c.mode)) << c.row.dump();
  EXPECT_EQ(s.threadNotifyMode(), QStringLiteral("silent"));  // no open chat
}

TEST_F(ChangesTest, ProjectModeReachesSubProjectsAndTheirChats) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}}, {{"id", "p2"}, {"parent_id", "p1"}}, {{"id", "p3"}}}));
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"project_id", "p2"}}, {{"id", "c2"}, {"project_id", "p3"}}}));
  for (int putStatus : {200, 404, 405}) {
    SCOPED_TRACE(putStatus);
    if (putStatus == 200)
      changes->clearFailure(FakeChanges::kProjectNotify);
    else
      changes->failRoute(FakeChanges::kProjectNotify, putStatus);
    auto& s = started();
    server.clearRequests();
    runTask(AppStatePeer::setProjectNotifyMode(s, QStringLiteral("p1"), QStringLiteral("off")));
    EXPECT_EQ(AppStatePeer::projectNotifyModeById(s, QStringLiteral("p2")), QStringLiteral("off"));
    EXPECT_EQ(AppStatePeer::projectNotifyModeById(s, QStringLiteral("p3")),
              QStringLiteral("silent"));
    Json c1 = threadRow(s, "c1");
    EXPECT_EQ(c1["notify_mode"], "off");
    EXPECT_EQ(c1["notifications_muted"], true);
    EXPECT_FALSE(threadRow(s, "c2").contains("notify_mode"));
    EXPECT_EQ(s.notice, QStringLiteral("В проекте: без уведомлений"));
    EXPECT_TRUE(AppStatePeer::pendingNotifyProjects(s).isEmpty());
    auto patches = sent("PATCH");
    ASSERT_EQ(patches.size(), putStatus == 200 ? 0u : 1u);
    if (!patches.empty()) {
      EXPECT_EQ(patches[0].path, "/v1/projects/p1");
      EXPECT_EQ(FakeJson::parse(patches[0].body), FakeJson({{"notify_mode", "off"}}));
    }
  }
}

TEST_F(ChangesTest, ChatModeChangeSendsMutedWithTheMode) {
  auto& s = started();
  const std::vector<std::tuple<const char*, bool, const char*>> cases{
      {"off", true, "Уведомления чата выключены"},
      {"sound", false, "Уведомления чата: со звуком"},
      {"silent", false, "Уведомления чата: без звука"},
  };
  for (const auto& [mode, muted, notice] : cases) {
    SCOPED_TRACE(mode);
    server.clearRequests();
    runTask(s.setThreadNotifyMode(QString::fromLatin1(mode), threadRow(s, "c1")));
    auto patches = sent("PATCH");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].path, "/v1/threads/c1");
    EXPECT_EQ(FakeJson::parse(patches[0].body),
              FakeJson({{"notify_mode", mode}, {"notifications_muted", muted}}));
    EXPECT_EQ(AppStatePeer::threadNotifyModeById(s, QStringLiteral("c1")),
              QString::fromLatin1(mode));
    EXPECT_EQ(s.notice, QString::fromUtf8(notice));
  }
  EXPECT_TRUE(AppStatePeer::pendingNotifyThreads(s).isEmpty());
  // An unknown mode changes nothing.
  server.clearRequests();
  runTask(s.setThreadNotifyMode(QStringLiteral("loud"), threadRow(s, "c1")));
  EXPECT_TRUE(sent("PATCH").empty());
}

TEST_F(ChangesTest, MutedAnswerWithoutModeShowsOff) {
  server.route("PATCH", "/v1/threads/c1", [](const vtest::RecordedRequest&) {
    vtest::Reply r;
    r.body = R"({"id":"c1","notify_mode":"loud","notifications_muted":true})";
    return r;
  });
  auto& s = started();
  runTask(s.setThreadNotifyMode(QStringLiteral("sound"), threadRow(s, "c1")));
  EXPECT_EQ(AppStatePeer::threadNotifyModeById(s, QStringLiteral("c1")), QStringLiteral("off"));
  EXPECT_EQ(threadRow(s, "c1")["notify_mode"], "off");
  EXPECT_EQ(s.notice, QStringLiteral("Уведомления чата: со звуком"));
}

TEST_F(ChangesTest, RefusedChatModeShowsTheOldMode) {
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"notify_mode", "sound"}}}));
  auto& s = started();
  changes->failRoute(FakeChanges::kPatchThread, 500);
  changes->holdNext(FakeChanges::kPatchThread);
  auto change = platform::Completion::start(s.setThreadNotifyMode(QStringLiteral("off"), threadRow(s, "c1")));
  ASSERT_TRUE(heldSoon(FakeChanges::kPatchThread));
  EXPECT_EQ(AppStatePeer::threadNotifyModeById(s, QStringLiteral("c1")), QStringLiteral("off"));
  EXPECT_TRUE(AppStatePeer::_isThreadNotifyPending(s, QStringLiteral("c1")));
  changes->release(FakeChanges::kPatchThread);
  runTask(change->wait());
  EXPECT_EQ(AppStatePeer::threadNotifyModeById(s, QStringLiteral("c1")), QStringLiteral("sound"));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не получилось. ")));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(AppStatePeer::_isThreadNotifyPending(s, QStringLiteral("c1")));
}

TEST_F(ChangesTest, LocalChatModeGoesWithItsUnsentMessage) {
  auto& s = started();
  addLocalChat(s, "new1");
  s.currentThread = threadRow(s, "new1");
  const auto before = server.requestCount("/v1/threads");
  runTask(s.setThreadNotifyMode(QStringLiteral("off")));
  EXPECT_EQ(server.requestCount("/v1/threads"), before);
  const Json& chat = s.outbox().unsent.front().chat;
  EXPECT_EQ(chat["notify_mode"], "off");
  EXPECT_EQ(chat["notifications_muted"], true);
  EXPECT_TRUE(s.isThreadMuted());
  EXPECT_EQ(s.notice, QStringLiteral("Уведомления чата выключены"));
}

TEST_F(ChangesTest, LateFailureOfAnEarlierProjectChangeRestoresNothing) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}}}));
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"project_id", "p1"}}}));
  auto& s = started();
  changes->failRoute(FakeChanges::kProjectNotify, 500);
  changes->holdNext(FakeChanges::kProjectNotify);
  auto first = platform::Completion::start(
      AppStatePeer::setProjectNotifyMode(s, QStringLiteral("p1"), QStringLiteral("off")));
  ASSERT_TRUE(heldSoon(FakeChanges::kProjectNotify));
  changes->clearFailure(FakeChanges::kProjectNotify);
  changes->holdNext(FakeChanges::kProjectNotify);
  auto second = platform::Completion::start(
      AppStatePeer::setProjectNotifyMode(s, QStringLiteral("p1"), QStringLiteral("sound")));
  ASSERT_TRUE(eventually([&] { return changes->held(FakeChanges::kProjectNotify) == 2; }));
  changes->release(FakeChanges::kProjectNotify);
  runTask(first->wait());
  runTask(second->wait());
  EXPECT_EQ(AppStatePeer::projectNotifyModeById(s, QStringLiteral("p1")), QStringLiteral("sound"));
  EXPECT_EQ(AppStatePeer::threadNotifyModeById(s, QStringLiteral("c1")), QStringLiteral("sound"));
  EXPECT_FALSE(s.noticeBad);
  EXPECT_TRUE(AppStatePeer::pendingNotifyProjects(s).isEmpty());
}

TEST_F(ChangesTest, RefusedProjectModePutsListsBack) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"notify_mode", "sound"}}}));
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"project_id", "p1"}}}));
  auto& s = started();
  s.currentThread = threadRow(s, "c1");
  changes->failRoute(FakeChanges::kProjectNotify, 500);
  runTask(AppStatePeer::setProjectNotifyMode(s, QStringLiteral("p1"), QStringLiteral("off")));
  EXPECT_EQ(AppStatePeer::projectNotifyModeById(s, QStringLiteral("p1")), QStringLiteral("sound"));
  EXPECT_FALSE(threadRow(s, "c1").contains("notify_mode"));
  EXPECT_FALSE(s.currentThread.contains("notify_mode"));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не получилось. ")));
}

TEST_F(ChangesTest, ArchivedChatLeavesAttentionWhenItsModeChanges) {
  auto& s = started();
  AppStatePeer::attentionThreads(s) =
      Json::array({{{"id", "old"}, {"archived", true}, {"unread", true}}});
  runTask(
      s.setThreadNotifyMode(QStringLiteral("off"), *row(AppStatePeer::attentionThreads(s), "old")));
  EXPECT_EQ(row(AppStatePeer::attentionThreads(s), "old"), nullptr);
}

TEST_F(ChangesTest, MuteSwitchTurnsSoundOffThenSilent) {
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"notify_mode", "sound"}}}));
  auto& s = started();
  runTask(s.toggleThreadMute());  // no open chat
  EXPECT_TRUE(sent("PATCH").empty());
  s.currentThread = threadRow(s, "c1");
  runTask(s.toggleThreadMute());
  EXPECT_EQ(s.threadNotifyMode(), QStringLiteral("off"));
  runTask(s.toggleThreadMute());
  EXPECT_EQ(s.threadNotifyMode(), QStringLiteral("silent"));
}

// ---- Chat and project changes --------------------------------------------------

TEST_F(ChangesTest, DeletingALocalChatMakesNoCall) {
  auto& s = started();
  addLocalChat(s, "new1");
  s.outbox().unsent.push_back(*OutboxItem::fromJson({{"id", "m-other"}, {"thread", "c1"}, {"text", "ещё"}}));
  server.clearRequests();
  runTask(s.deleteThread(threadRow(s, "new1")));
  EXPECT_TRUE(sent("DELETE").empty());
  EXPECT_EQ(row(s.threads(), "new1"), nullptr);
  ASSERT_EQ(s.outbox().unsent.size(), 1u);
  EXPECT_EQ(s.outbox().unsent.front().id, QStringLiteral("m-other"));
  EXPECT_EQ(s.notice, QStringLiteral("Чат удалён навсегда"));
}

TEST_F(ChangesTest, DeletingTheOpenChatLeavesANewChat) {
  auto& s = started();
  s.currentThread = threadRow(s, "c1");
  s.drafts.texts.insert(QStringLiteral("c1"), QStringLiteral("черновик"));
  prefs->setString(QStringLiteral("kavri.model.c1"), QStringLiteral("m1"));
  runTask(s.deleteThread(threadRow(s, "c1")));
  EXPECT_EQ(sent("DELETE").size(), 1u);
  EXPECT_TRUE(s.currentThread.is_null());
  EXPECT_EQ(row(s.threads(), "c1"), nullptr);
  EXPECT_FALSE(s.drafts.texts.contains(QStringLiteral("c1")));
  EXPECT_FALSE(prefs->getString(QStringLiteral("kavri.model.c1")));
  EXPECT_EQ(s.notice, QStringLiteral("Чат удалён навсегда"));
}

TEST_F(ChangesTest, RefusedDeleteKeepsEverything) {
  auto& s = started();
  s.currentThread = threadRow(s, "c1");
  changes->failRoute(FakeChanges::kDeleteThread, 500);
  runTask(s.deleteThread(threadRow(s, "c1")));
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));
  EXPECT_NE(row(s.threads(), "c1"), nullptr);
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не удалено. ")));
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(ChangesTest, BurstOfLookChangesSendsTheLastOnce) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"icon", "box"}, {"color", "#000"}}}));
  auto& s = started();
  Json p1 = *row(s.projects(), "p1");
  auto one = platform::Completion::start(
      AppStatePeer::setProjectLook(s, p1, QStringLiteral("star"), QStringLiteral("#f00")));
  auto two = platform::Completion::start(
      AppStatePeer::setProjectLook(s, p1, QStringLiteral("leaf"), QStringLiteral("#0f0")));
  auto three = platform::Completion::start(
      AppStatePeer::setProjectLook(s, p1, std::nullopt, QStringLiteral("#00f")));
  EXPECT_FALSE(row(s.projects(), "p1")->contains("icon"));
  EXPECT_EQ((*row(s.projects(), "p1"))["color"], "#00f");
  runTask(one->wait());
  runTask(two->wait());
  runTask(three->wait());
  auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/v1/projects/p1");
  EXPECT_EQ(FakeJson::parse(patches[0].body), FakeJson({{"icon", ""}, {"color", "#00f"}}));
  EXPECT_TRUE(AppStatePeer::pendingLooks(s).isEmpty());
}

TEST_F(ChangesTest, RefusedLookReloadsTheProjects) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"icon", "box"}, {"color", "#000"}}}));
  auto& s = started();
  changes->failRoute(FakeChanges::kPatchProject, 500);
  const auto loadsBefore = chats->hits("/v1/projects");
  runTask(AppStatePeer::setProjectLook(s, *row(s.projects(), "p1"), QStringLiteral("star"),
                                       QStringLiteral("#f00")));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Иконка не сохранилась. ")));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(chats->hits("/v1/projects"), loadsBefore + 1);
  EXPECT_EQ((*row(s.projects(), "p1"))["icon"], "box");
  EXPECT_TRUE(AppStatePeer::pendingLooks(s).isEmpty());
}

TEST_F(ChangesTest, ShownProjectScopesLoadOnlyWhenNew) {
  chats->setMe({{"id", "anna"}, {"thread_pages", 1}});
  auto& s = started();
  auto projectLoads = [&] {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path == "/v1/threads/page" && !vtest::queryParam(r, "project_id").empty())
        out.push_back(vtest::queryParam(r, "project_id"));
    return out;
  };
  auto projectScopes = [&] {
    QStringList out;
    for (const auto& scope : AppStatePeer::threadScopes(s))
      if (scope.startsWith(QLatin1String("project:"))) out << scope;
    return out;
  };
  s.showThreadProjects({QStringLiteral("A"), QStringLiteral("B")});
  ASSERT_TRUE(eventually([&] { return projectLoads().size() == 2; }));
  s.showThreadProjects({QStringLiteral("B")});
  EXPECT_EQ(projectScopes(), QStringList{QStringLiteral("project:B")});
  s.showThreadProjects({QStringLiteral("C")});
  EXPECT_EQ(projectScopes(), QStringList{QStringLiteral("project:C")});
  ASSERT_TRUE(eventually([&] { return projectLoads().size() == 3; }));
  EXPECT_EQ(projectLoads()[2], "C");
  EXPECT_TRUE(AppStatePeer::threadScopes(s).contains(QStringLiteral("all")));
}

TEST_F(ChangesTest, RenamingALocalChatMarksItRenamed) {
  auto& s = started();
  addLocalChat(s, "new1");
  Json title = {{"title", "Планы"}};
  EXPECT_TRUE(AppStatePeer::_changeLocal(s, QStringLiteral("new1"), title));
  Json r = threadRow(s, "new1");
  EXPECT_EQ(r["title"], "Планы");
  EXPECT_EQ(r["renamed"], true);
  const Json& chat = s.outbox().unsent.front().chat;
  EXPECT_EQ(chat["title"], "Планы");
  EXPECT_EQ(chat["renamed"], true);
  EXPECT_TRUE(prefs->getString(*AppStatePeer::_outboxKey(s)).has_value());
  EXPECT_FALSE(AppStatePeer::_changeLocal(s, QStringLiteral("c1"), title));
  EXPECT_FALSE(threadRow(s, "c1").contains("renamed"));
}

TEST_F(ChangesTest, MachineStatusAndProjectExecutor) {
  const std::vector<std::pair<Json, const char*>> cases{
      {{{"status", "silent"}}, "silent"},
      {{{"status", "asleep"}, {"online", true}}, "online"},
      {{{"status", "offline"}, {"online", true}}, "offline"},
      {Json::object(), "offline"},
  };
  for (const auto& [record, status] : cases)
    EXPECT_EQ(AppStatePeer::statusOf(&record), QString::fromLatin1(status)) << record.dump();
  EXPECT_EQ(AppStatePeer::statusOf(nullptr), QStringLiteral("offline"));

  chats->setMachines({{"machines", FakeJson::array({{{"id", "m1"}}})}, {"server", nullptr}});
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"executor_id", "m1"}}, {{"id", "p2"}, {"executor_id", "gone"}}}));
  auto& s = started();
  runTask(AppStatePeer::loadMachines(s));
  EXPECT_EQ(AppStatePeer::projectExecutor(s, QStringLiteral("p1")), QStringLiteral("m1"));
  EXPECT_EQ(AppStatePeer::projectExecutor(s, QStringLiteral("p2")), std::nullopt);
  EXPECT_EQ(AppStatePeer::projectExecutor(s, QStringLiteral("none")), std::nullopt);
}

}  // namespace
