// The tool lists against the fake server, and the icons and labels of tools.

#include <gtest/gtest.h>

#include "api/human_error.h"
#include "api/tools_api.h"
#include "fake_tools.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;

class ToolsListsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    tools = std::make_unique<vtest::FakeTools>(*auth, *chats);
    vtest::seedDemoTools(*tools);
  }
  void TearDown() override {
    AppStateTest::TearDown();  // the server stops first
    tools.reset();
  }

  template <class T>
  std::string formatError(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const FormatError& e) {
      return e.what();
    } catch (...) {
      return "other";
    }
    return "none";
  }

  std::unique_ptr<vtest::FakeTools> tools;
};

TEST_F(ToolsListsTest, ListsKeepTheirMapsUpToTheBound) {
  tools->setSkills(FakeJson::array({{{"name", "a"}}, 7, "x", nullptr, FakeJson::array(), {{"name", "b"}}}));
  const Json skills = runTask(ToolsApi::skillList(api));
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[1]["name"], "b");

  FakeJson many = FakeJson::array();
  for (int i = 0; i < 6000; ++i) many.push_back({{"id", i}, {"name", "s" + std::to_string(i)}});
  tools->setMcpServers(many);
  const Json servers = runTask(ToolsApi::mcpList(api));
  EXPECT_EQ(servers.size(), ToolsApi::kMaxToolEntries);
  EXPECT_EQ(servers.back()["id"], 4999);
}

TEST_F(ToolsListsTest, AnswersOfTheWrongShapeAreFormatErrors) {
  tools->setSkills({{"skills", FakeJson::array()}});
  EXPECT_EQ(formatError(ToolsApi::skillList(api)), "skills");
  tools->setRawBody(vtest::FakeTools::kMcp, std::string("\"servers\""));
  EXPECT_EQ(formatError(ToolsApi::mcpList(api)), "mcp servers");
  tools->setIntegrations(FakeJson::array());
  EXPECT_EQ(formatError(IntegrationsApi::integrationCatalog(api)), "integrations");
  for (const FakeJson& body : {FakeJson{{"mcp", FakeJson::array()}}, FakeJson{{"mcp", FakeJson::array()}, {"skills", {}}},
                               FakeJson{{"mcp", "x"}, {"skills", FakeJson::array()}}, FakeJson::array()}) {
    tools->setDefaultTools(body);
    EXPECT_EQ(formatError(ToolsApi::chatTools(api, std::nullopt)), "chat-tools") << body.dump();
  }
  tools->failRoute(vtest::FakeTools::kSkills, 503);
  EXPECT_EQ(formatError(ToolsApi::skillList(api)), "other");
}

TEST_F(ToolsListsTest, ChatToolsAskForTheChatElseTheProjectWithEncodedValues) {
  struct Case {
    std::optional<QString> chat, project;
    std::string query;
  } cases[] = {
      {QStringLiteral("c1"), QStringLiteral("p1"), "thread_id=c1"},
      {std::nullopt, QStringLiteral("p 1&x=2/ё"), "project_id=p%201%26x%3D2%2F%D1%91"},
      {QString(), QStringLiteral("p1"), "project_id=p1"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const Json answer = runTask(ToolsApi::chatTools(api, c.chat, c.project));
    EXPECT_EQ(tools->lastChatToolsQuery(), c.query);
    EXPECT_TRUE(answer["mcp"].is_array() && answer["skills"].is_array());
  }
  // Made from the enabled tools of the lists, non-maps of a set answer dropped.
  const Json made = runTask(ToolsApi::chatTools(api, QStringLiteral("c1")));
  ASSERT_EQ(made["mcp"].size(), 3u);
  EXPECT_EQ(made["mcp"][0]["name"], "GitHub");
  EXPECT_EQ(made["skills"].size(), 3u);
  tools->setChatTools("c2", {{"mcp", FakeJson::array({1, {{"id", "x"}}})}, {"skills", FakeJson::array()}});
  EXPECT_EQ(runTask(ToolsApi::chatTools(api, QStringLiteral("c2")))["mcp"], Json::array({{{"id", "x"}}}));
}

TEST_F(ToolsListsTest, OnlyToolChangesRaiseTheRevision) {
  const quint64 before = ToolsApi::toolsRevision();
  runTask(ToolsApi::skillList(api));
  EXPECT_EQ(ToolsApi::toolsRevision(), before);
  ToolsApi::bumpToolsRevision();
  EXPECT_EQ(ToolsApi::toolsRevision(), before + 1);
}

TEST(ToolIcons, FollowKeywordsInOrder) {
  struct Case {
    const char* name;
    const char* mcp;
    const char* skill;
  } cases[] = {
      {"GitHub", "git-branch", "code"},
      {"Postgres", "database", "book-open"},
      {"Supabase", "database", "book-open"},
      {"Playwright", "drama", "book-open"},
      {"Sentry Bugs", "bug", "book-open"},
      {"Web Fetch", "globe", "book-open"},
      {"Gmail", "mail", "book-open"},
      {"Git Mail", "git-branch", "code"},
      {"Brand Guide", "plug", "palette"},
      {"PDF Report", "plug", "file-text"},
      {"Release Notes", "plug", "smartphone"},
      {"Code review", "plug", "code"},
      {"Код-ревью", "plug", "book-open"},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(ToolsApi::mcpIcon(name), QLatin1String(c.mcp)) << c.name;
    EXPECT_EQ(ToolsApi::skillIcon(name), QLatin1String(c.skill)) << c.name;
  }
  EXPECT_EQ(ToolsApi::skillIcon(QStringLiteral("Заметки"), true), QStringLiteral("file-text"));
}

TEST(ToolStatus, LabelsServersByStateAndMachine) {
  struct Case {
    Json server, machine;
    const char16_t* label;
  } cases[] = {
      {{{"enabled", false}, {"status", "ok"}}, Json(), u"Выключен"},
      {{{"run_on", "machine"}, {"status", "ok"}}, Json("offline"), u"Машина не в сети"},
      {{{"run_on", "machine"}, {"status", "ok"}}, Json{{"status", "offline"}}, u"Машина не в сети"},
      {{{"run_on", "server"}, {"status", "ok"}}, Json("offline"), u"Работает"},
      {{{"status", "ok"}}, Json("offline"), u"Работает"},  // no "run_on": the service's server
      {{{"run_on", "machine"}, {"status", "unsupported"}}, Json("online"), u"Пока не поддерживается"},
      {{{"status", "auth"}}, Json(), u"Токен не подходит"},
      {{{"status", "unreachable"}}, Json(), u"Не отвечает"},
      {{{"status", "protocol"}}, Json(), u"Это не MCP-сервер"},
      {{{"status", "timeout"}}, Json(), u"Долго отвечает"},
      {{{"status", "attention"}}, Json(), u"Нужно внимание"},
      {{{"status", 5}}, Json(), u"Не проверен"},
      {Json("garbage"), Json(7), u"Не проверен"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mcpStatusWords(ToolsApi::mcpStatus(c.server, c.machine)), QString::fromUtf16(c.label)) << c.server.dump();
}

}  // namespace
