// Chat options against the fake server: the chat not yet made changes at
// once and asks nobody; an open chat asks the server and lands its answer,
// and a refusal changes nothing. The local autopilot window after a send.

#include <gtest/gtest.h>

#include <cmath>

#include "api/api_error.h"
#include "api/human_error.h"
#include "app_state_test_fixture.h"
#include "fake_options.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "run_task.h"

namespace apptest {
namespace {

using vtest::FakeChanges;
using vtest::FakeOptions;

// What the user reads for a 400 "refused".
QString refusedText() { return humanError(std::make_exception_ptr(ApiError(400, QStringLiteral("refused")))); }

class OptionsTest : public AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    options = std::make_unique<FakeOptions>(server, *auth, *chats);
    sending = std::make_unique<vtest::FakeSending>(server, *auth, *chats);
    turns = std::make_unique<vtest::FakeTurns>(*auth);
    chats->setMachines({{"machines", FakeJson::array({{{"id", "mac"}, {"name", "Ноутбук"}}, {{"id", "bare"}}})},
                        {"server", nullptr}});
    chats->setThreads(FakeJson::array(
        {chatRow("c1"), {{"id", "c2"}, {"title", "Агент"}, {"agent", true}, {"admin_auto_until", "2026-01-03T00:00:00Z"}}}));
  }
  void TearDown() override {
    options->releaseAll();
    sending->releaseAll();
    AppStateChangesTest::TearDown();
    options.reset();
    sending.reset();
    turns.reset();
  }

  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    // Through the server: a load of the start would replace rows set here.
    EXPECT_TRUE(eventually([&] {
      return AppStatePeer::machine(s, QStringLiteral("bare")) && AppStatePeer::machineLoads(s) == 0;
    }));
    return s;
  }

  static void open(AppState& s, const char* id) {
    const Json* row = jsonRowWithId(s.threads(), QString::fromUtf8(id));
    ASSERT_NE(row, nullptr);
    s.currentThread = *row;
  }

  std::vector<FakeJson> bodies(const std::string& method, const std::string& path) const {
    std::vector<FakeJson> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(FakeJson::parse(r.body, nullptr, false));
    return out;
  }

  std::size_t changeRequests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method != "GET";
    return n;
  }

  std::unique_ptr<FakeOptions> options;
  std::unique_ptr<vtest::FakeSending> sending;
  std::unique_ptr<vtest::FakeTurns> turns;
};

TEST_F(OptionsTest, TheChatNotYetMadeChangesAtOnceAndAsksNobody) {
  auto& s = started();
  s.newChat();
  const std::size_t before = changeRequests();

  AppStatePeer::newAgent(s) = false;
  runTask(AppStatePeer::chooseExecutor(s, QStringLiteral("mac")));
  EXPECT_EQ(AppStatePeer::newExecutor(s), QStringLiteral("mac"));
  EXPECT_TRUE(AppStatePeer::newAgent(s)) << "a machine runs agents";
  EXPECT_EQ(AppStatePeer::executorId(s), QStringLiteral("mac"));
  EXPECT_TRUE(s.notice.isEmpty());
  AppStatePeer::newAgent(s) = false;
  runTask(AppStatePeer::chooseExecutor(s, std::nullopt));
  EXPECT_EQ(AppStatePeer::newExecutor(s), QStringLiteral("server"));
  EXPECT_FALSE(AppStatePeer::newAgent(s)) << "the main server leaves agent mode as it was";
  EXPECT_EQ(AppStatePeer::executorId(s), std::nullopt);
  EXPECT_TRUE(s.notice.isEmpty());

  runTask(s.setAutopilot(24.0));
  EXPECT_TRUE(AppStatePeer::newAutopilot(s));
  EXPECT_TRUE(AppStatePeer::newAgent(s));
  EXPECT_TRUE(s.autopilotOn());
  EXPECT_EQ(s.notice, QStringLiteral("Доводить до конца — включится с первым сообщением"));
  runTask(s.setAgent(false));
  EXPECT_FALSE(AppStatePeer::newAgent(s));
  EXPECT_FALSE(AppStatePeer::newAutopilot(s));
  EXPECT_FALSE(s.autopilotOn());
  EXPECT_TRUE(s.notice.isEmpty()) << "turning agent mode off empties the notice line";
  AppStatePeer::newAutopilot(s) = true;
  EXPECT_FALSE(s.autopilotOn()) << "no autopilot without agent mode";
  runTask(s.setAgent(true));
  EXPECT_EQ(s.notice, QStringLiteral("Режим агента: модель сама работает с файлами и командами в папке проекта."));
  runTask(s.setAutopilot(std::nan("")));
  EXPECT_FALSE(AppStatePeer::newAutopilot(s)) << "not a number is off";
  EXPECT_EQ(s.notice, QStringLiteral("Доводить до конца — выключено"));

  EXPECT_TRUE(runTask(s.setChatIntegrations({QStringLiteral("web")})));
  EXPECT_EQ(s.newIntegrationsOff, Json::array({"web"}));
  EXPECT_TRUE(runTask(s.setChatTool(std::nullopt, QStringLiteral("mcp"), QStringLiteral("github"), true)));
  EXPECT_TRUE(runTask(s.setChatTool(std::nullopt, QStringLiteral("mcp"), QStringLiteral("jira"), false)));
  EXPECT_TRUE(runTask(s.setChatTool(std::nullopt, QStringLiteral("skills"), QStringLiteral("pdf"), true)));
  EXPECT_FALSE(runTask(s.setChatTool(std::nullopt, QStringLiteral("other"), QStringLiteral("x"), true)));
  EXPECT_EQ(s.newTools, (Json{{"mcp", {{"github", true}, {"jira", false}}}, {"skills", {{"pdf", true}}}}));

  EXPECT_EQ(changeRequests(), before);
}

TEST_F(OptionsTest, AProjectOnAKnownMachineRunsTheNewChatThereUntilAgentModeGoesOff) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"title", "Работа"}, {"executor_id", "mac"}},
                                      {{"id", "p2"}, {"title", "Старое"}, {"executor_id", "gone"}}}));
  auto& s = started();
  s.newChat(QStringLiteral("project:p2"));
  EXPECT_EQ(AppStatePeer::executorId(s), std::nullopt)
      << "a machine not in the rows does not count";
  s.newChat(QStringLiteral("project:p1"));
  EXPECT_EQ(AppStatePeer::executorId(s), QStringLiteral("mac"));
  runTask(s.setAgent(false));
  EXPECT_EQ(AppStatePeer::newExecutor(s), QStringLiteral("server"));
  EXPECT_EQ(AppStatePeer::executorId(s), std::nullopt);
  s.newChat(QStringLiteral("project:p2"));
  runTask(s.setAgent(false));
  EXPECT_EQ(AppStatePeer::newExecutor(s), std::nullopt) << "nothing to move off";
}

TEST_F(OptionsTest, OpenChatChangesGoToTheServerAndLandInTheChatAndItsRow) {
  auto& s = started();
  open(s, "c1");
  struct Case {
    const char* name;
    std::function<QCoro::Task<>()> act;
    FakeJson body;
    QString notice;
  };
  const std::vector<Case> cases{
      {"agent on",
       [&] { return s.setAgent(true); },
       {{"agent", true}},
       QStringLiteral("Режим агента: модель сама работает с файлами и командами в папке проекта.")},
      {"autopilot on",
       [&] { return s.setAutopilot(24.0); },
       {{"autopilot_hours", 24.0}},
       QStringLiteral("Доводить до конца — включено: агент продолжает сам, пока план не выполнен")},
      {"autopilot off",
       [&] { return s.setAutopilot(0); },
       {{"autopilot_hours", 0.0}},
       QStringLiteral("Доводить до конца — выключено")},
      {"machine",
       [&] { return AppStatePeer::chooseExecutor(s, QStringLiteral("mac")); },
       {{"executor", "mac"}},
       QStringLiteral("Чат выполняется на машине «Ноутбук»")},
      {"unnamed machine",
       [&] { return AppStatePeer::chooseExecutor(s, QStringLiteral("bare")); },
       {{"executor", "bare"}},
       QStringLiteral("Чат выполняется на машине «машина»")},
      {"server",
       [&] { return AppStatePeer::chooseExecutor(s, std::nullopt); },
       {{"executor", "server"}},
       QStringLiteral("Чат выполняется на основном сервере")},
      {"agent off", [&] { return s.setAgent(false); }, {{"agent", false}}, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.notice = QStringLiteral("старое");
    runTask(c.act());
    const auto sent = bodies("PATCH", "/v1/threads/c1");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().dump(), c.body.dump()) << "0 goes as the real number 0.0";
    EXPECT_EQ(s.notice, c.notice);
    EXPECT_FALSE(s.noticeBad);
    // The answer (the stored row with the body merged) is the open chat and
    // is laid over its row.
    for (auto it = c.body.begin(); it != c.body.end(); ++it) {
      EXPECT_EQ(s.currentThread[it.key()].dump(), it.value().dump());
      EXPECT_EQ((*jsonRowWithId(s.threads(), QStringLiteral("c1")))[it.key()].dump(), it.value().dump());
    }
    EXPECT_EQ(jsonString(s.currentThread, "title"), QStringLiteral("Чат c1"));
  }
  EXPECT_FALSE(AppStatePeer::newExecutor(s)) << "the new chat's options stay as they were";

  EXPECT_TRUE(runTask(s.setChatIntegrations({QStringLiteral("web"), QStringLiteral("mail")})));
  EXPECT_EQ(s.currentThread["integrations_off"], Json::array({"web", "mail"}));
  runTask(AppStatePeer::cancelAuto(s));
  EXPECT_EQ(bodies("PATCH", "/v1/threads/c1").back(), (FakeJson{{"cancel_auto", true}}));
  EXPECT_TRUE(jsonTrue(s.currentThread, "cancel_auto"));
}

TEST_F(OptionsTest, ARefusedChangeShowsWhyAndChangesNothing) {
  auto& s = started();
  open(s, "c2");
  changes->failRoute(FakeChanges::kPatchThread, 400, "refused");
  options->failRoute(FakeOptions::kTools, 400, "refused");
  const Json chat = s.currentThread, rows = s.threads();
  const QString switched = QStringLiteral("Не переключено. ") + refusedText();
  struct Case {
    const char* name;
    std::function<QCoro::Task<bool>()> act;
    QString notice;
  };
  auto done = [](QCoro::Task<> t) -> QCoro::Task<bool> {
    co_await std::move(t);
    co_return false;
  };
  const std::vector<Case> cases{
      {"agent", [&] { return done(s.setAgent(false)); }, switched},
      {"executor", [&] { return done(AppStatePeer::chooseExecutor(s, QStringLiteral("mac"))); },
       switched},
      {"autopilot", [&] { return done(s.setAutopilot(24.0)); }, refusedText()},
      {"cancel", [&] { return done(AppStatePeer::cancelAuto(s)); }, refusedText()},
      {"integrations", [&] { return s.setChatIntegrations({QStringLiteral("web")}); }, switched},
      {"tool",
       [&] {
         return s.setChatTool(QStringLiteral("c2"), QStringLiteral("mcp"), QStringLiteral("x"),
                              true);
       },
       switched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.notice.clear();
    EXPECT_FALSE(runTask(c.act()));
    EXPECT_EQ(s.notice, c.notice);
    EXPECT_TRUE(s.noticeBad);
    EXPECT_EQ(s.currentThread, chat);
    EXPECT_EQ(s.threads(), rows);
  }
  EXPECT_TRUE(AppStatePeer::newAgent(s)) << "the new chat's options stay as they were";
  EXPECT_FALSE(AppStatePeer::newExecutor(s));
}

TEST_F(OptionsTest, EndingTheAdministratorModeLandsTheChatReadAfterwards) {
  auto& s = started();
  open(s, "c2");
  const std::size_t reads = chats->hits("/v1/threads/c2");
  options->failRoute(FakeOptions::kAdminAutoOff, 400, "refused", 1);
  runTask(AppStatePeer::closeAdminAuto(s));
  EXPECT_EQ(s.notice, refusedText());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(chats->hits("/v1/threads/c2"), reads) << "no read after a failed end";
  EXPECT_EQ(jsonString(s.currentThread, "admin_auto_until"), QStringLiteral("2026-01-03T00:00:00Z"));

  runTask(AppStatePeer::closeAdminAuto(s));
  EXPECT_EQ(chats->hits("/v1/threads/c2"), reads + 1);
  ASSERT_TRUE(s.currentThread.contains("admin_auto_until"));
  EXPECT_TRUE(s.currentThread["admin_auto_until"].is_null());
  EXPECT_TRUE((*jsonRowWithId(s.threads(), QStringLiteral("c2")))["admin_auto_until"].is_null());

  // Without an open chat nothing is asked.
  s.newChat();
  runTask(AppStatePeer::closeAdminAuto(s));
  runTask(AppStatePeer::cancelAuto(s));
  EXPECT_EQ(chats->hits("/v1/threads/c2"), reads + 1);
}

TEST_F(OptionsTest, ToolSwitchesOfAChatGoToItsToolsAndLeaveTheRecord) {
  auto& s = started();
  open(s, "c1");
  const Json chat = s.currentThread;
  EXPECT_FALSE(runTask(s.setChatTool(std::nullopt, QStringLiteral("mcp"), QStringLiteral("github"), true)))
      << "no chat id while a chat is open";
  EXPECT_EQ(s.newTools, Json::object());
  EXPECT_TRUE(runTask(s.setChatTool(QStringLiteral("c1"), QStringLiteral("mcp"), QStringLiteral("github"), true)));
  EXPECT_TRUE(runTask(s.setChatTool(QStringLiteral("c1"), QStringLiteral("skills"), QStringLiteral("pdf"), false)));
  EXPECT_EQ(bodies("PUT", "/v1/threads/c1/tools"),
            (std::vector<FakeJson>{FakeJson{{"mcp", {{"github", true}}}}, FakeJson{{"skills", {{"pdf", false}}}}}));
  EXPECT_EQ(options->toolsOf("c1"), (FakeJson{{"mcp", {{"github", true}}}, {"skills", {{"pdf", false}}}}));
  EXPECT_EQ(s.currentThread, chat);
}

TEST_F(OptionsTest, ReadOutsOfAnOpenChatAndOfMachines) {
  auto& s = started();
  s.currentThread = Json{{"id", "x"}, {"autopilot_on", false}, {"autopilot_until", "2026-01-02T00:00:00Z"}};
  EXPECT_TRUE(s.autopilotOn()) << "a window still open";
  s.currentThread = Json{{"id", "x"}, {"autopilot_on", false}, {"autopilot_until", nullptr}, {"agent", "yes"}};
  EXPECT_FALSE(s.autopilotOn());
  EXPECT_FALSE(s.agentOn()) << "only true is true";
  s.currentThread = Json{{"id", "x"}, {"executor_id", "mac"}};
  EXPECT_EQ(AppStatePeer::executorId(s), QStringLiteral("mac"));
  s.currentThread = Json{{"id", "x"}, {"executor_id", 7}};
  EXPECT_EQ(AppStatePeer::executorId(s), std::nullopt);

  EXPECT_EQ(AppStatePeer::machineName(s, std::nullopt), QStringLiteral("Основной сервер"));
  EXPECT_EQ(AppStatePeer::machineName(s, QStringLiteral("mac")), QStringLiteral("Ноутбук"));
  EXPECT_EQ(AppStatePeer::machineName(s, QStringLiteral("bare")), QStringLiteral("машина"));
  EXPECT_EQ(AppStatePeer::machineName(s, QStringLiteral("nobody")), QStringLiteral("машина"));
}

TEST_F(OptionsTest, TheLocalAutopilotWindowOpensOnceForAnAgentChatWithAutopilotOn) {
  auto& s = started();
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
  AppStatePeer::clock(s) = [now] { return now; };
  struct Case {
    const char* name;
    Json chat;
    bool rearmed;
  };
  const std::vector<Case> cases{
      {"agent and autopilot", {{"id", "c1"}, {"agent", true}, {"autopilot_on", true}, {"auto_reason", "plan_done"}}, true},
      {"until null", {{"id", "c1"}, {"agent", true}, {"autopilot_on", true}, {"autopilot_until", nullptr}}, true},
      {"window open", {{"id", "c1"}, {"agent", true}, {"autopilot_on", true}, {"autopilot_until", "x"}}, false},
      {"no agent", {{"id", "c1"}, {"autopilot_on", true}}, false},
      {"autopilot off", {{"id", "c1"}, {"agent", true}, {"autopilot_on", false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.currentThread = c.chat;
    s.setThreads(Json::array({c.chat, chatRow("c2")}));
    const Json other = s.threads()[1];
    int notified = 0;
    auto conn = QObject::connect(&s, &AppState::changed, [&] { ++notified; });
    AppStatePeer::_rearmLocalAutopilot(s);
    QObject::disconnect(conn);
    EXPECT_EQ(notified, 0);
    if (!c.rearmed) {
      EXPECT_EQ(s.currentThread, c.chat);
      EXPECT_EQ(s.threads()[0], c.chat);
      continue;
    }
    for (const Json& chat : {s.currentThread, s.threads()[0]}) {
      EXPECT_EQ(chat["autopilot_until"], "2026-03-02T10:00:00.000Z");
      ASSERT_TRUE(chat.contains("auto_reason"));
      EXPECT_TRUE(chat["auto_reason"].is_null());
    }
    EXPECT_EQ(s.threads()[1], other);
    AppStatePeer::clock(s) = [now] { return now.addSecs(60); };
    AppStatePeer::_rearmLocalAutopilot(s);
    EXPECT_EQ(s.currentThread["autopilot_until"], "2026-03-02T10:00:00.000Z") << "a second message changes nothing";
    AppStatePeer::clock(s) = [now] { return now; };
  }
}

TEST_F(OptionsTest, AMessageSentIntoAnAutopilotChatOpensTheWindow) {
  vtest::FakeChat chat;
  chat.messages.push_back({{"id", "m0"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
  chats->putChat("c1", chat);
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"title", "Агент"}, {"agent", true}, {"autopilot_on", true}}}));
  auto& s = started();
  EXPECT_TRUE(eventually([&] { return !s.modelsMissing; }));
  s.composerModel = QStringLiteral("m1");
  AppStatePeer::watchWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
  AppStatePeer::clock(s) = [now] { return now; };
  runTask(s.openThread(*jsonRowWithId(s.threads(), QStringLiteral("c1"))));
  ASSERT_TRUE(jsonTrue(s.currentThread, "autopilot_on"));

  // The first notice of the sent message already shows the window.
  std::optional<Json> seen;
  QObject::connect(&s, &AppState::changed, [&] {
    if (!seen && s.messages.size() == 2 && !jsonTrue(s.messages.back(), "sending"))
      seen = s.currentThread.value("autopilot_until", Json());
  });
  ASSERT_TRUE(s.post(QStringLiteral("Дальше")));
  ASSERT_TRUE(eventually([&] { return seen.has_value(); }));
  EXPECT_EQ(*seen, "2026-03-02T10:00:00.000Z");
  ASSERT_TRUE(eventually([&] { return !s.sending(); }));
}

}  // namespace
}  // namespace apptest
