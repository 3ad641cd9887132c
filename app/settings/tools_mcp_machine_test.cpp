// The check of an MCP server started by a command on a machine, through the
// local server and the machine's own agent program.

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include "fake_agent_script.h"
#include "fake_device_link.h"
#include "fake_server.h"
#include "fake_tools.h"
#include "linked_agent.h"
#include "settings/tools_mcp_form.h"
#include "settings/tools_mcp_page.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/theme/app_theme.h"

namespace {

using apptest::runTask;
using settings::McpAddForm;
using vtest::FakeTools;

class McpOnMachineTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    tools = std::make_unique<FakeTools>(*auth, *chats);
    link = std::make_unique<vtest::FakeDeviceLink>(vtest::TlsOptions{"127.0.0.1"});
    vtest::relayMcpChecks(*link, *tools);
    AppTheme::install(kavriTheme(Brightness::light));
    window.resize(600, 900);
    window.show();
  }
  void TearDown() override {
    agent.reset();
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    server.stop();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    tools.reset();
    link.reset();
  }
  QStringList toolNames(const Json& list) {
    QStringList out;
    if (list.is_array())
      for (const Json& t : list) out << jsonText(t, "name");
    return out;
  }

  QWidget window;
  std::unique_ptr<FakeTools> tools;
  std::unique_ptr<vtest::FakeDeviceLink> link;
  std::unique_ptr<vtest::LinkedAgent> agent;
};

TEST_F(McpOnMachineTest, TheMachinesAgentRunsTheServerAndItsAnswerIsShown) {
  const QString everything =
      QStringLiteral(VELMORA_NODE_MODULES "/@modelcontextprotocol/server-everything/dist/index.js");
  if (!QFile::exists(everything) || QStandardPaths::findExecutable("node").isEmpty())
    GTEST_SKIP() << "node or the reference server is missing";
  Json handed;
  auto* form = new McpAddForm(api, Json::array({{{"id", "m-box"}, {"name", "box"}}}),
                              [&](Json r) { handed = r; }, &window);
  form->resize(440, 900);
  form->show();
  QTest::mouseClick(form->findChild<AppSegmented*>("mcp-how")->segmentButtons()[1], Qt::LeftButton);
  form->nameField()->setText("everything");
  form->commandField()->setText("node");
  form->argsField()->setText(everything + " stdio");

  // No agent of that machine is linked: the check says so.
  runTask(form->check());
  EXPECT_EQ(form->resultStatus(), McpStatus::unreachable);
  EXPECT_EQ(jsonText(form->checkResult(), "detail"), "Машина не на связи: её агент сейчас не подключён к серверу.");
  EXPECT_TRUE(toolNames(form->checkResult()["tools"]).isEmpty());

  agent = std::make_unique<vtest::LinkedAgent>(*link, QStringLiteral(VELMORA_AGENT_EXE), "m-box");
  QString why;
  ASSERT_TRUE(agent->start(&why)) << why.toStdString();
  // Without the terminal grant the agent starts no program.
  runTask(form->check(), std::chrono::seconds(60));
  EXPECT_EQ(form->resultStatus(), McpStatus::attention);
  EXPECT_EQ(jsonText(form->checkResult(), "detail"),
            "Агент на машине отказал: Refused: native execution requires terminal or admin grant");
  ASSERT_TRUE(link->sendGrants({"terminal"}, false));
  ASSERT_TRUE(eventually(
      [&] {
        const auto all = link->statuses();
        return !all.empty() && all.back().value("grants", nlohmann::ordered_json::array()).dump() == R"(["terminal"])";
      },
      std::chrono::seconds(40)));
  runTask(form->check(), std::chrono::seconds(60));
  ASSERT_EQ(form->resultStatus(), McpStatus::ok) << form->checkResult().dump();
  const QStringList listed = toolNames(form->checkResult()["tools"]);
  EXPECT_TRUE(listed.contains("echo")) << listed.join(",").toStdString();
  EXPECT_FALSE(listed.contains("search"));  // nothing of the local server's own
  EXPECT_FALSE(jsonText(form->checkResult()["server_info"], "name").isEmpty());

  // A command the machine does not have: the agent's own failure.
  form->commandField()->setText("no-such-cmd");
  runTask(form->check(), std::chrono::seconds(60));
  EXPECT_EQ(form->resultStatus(), McpStatus::unreachable);
  const QString detail = jsonText(form->checkResult(), "detail");
  EXPECT_EQ(jsonText(form->checkResult(), "status"), "unreachable");
  EXPECT_TRUE(detail.contains("no-such-cmd")) << detail.toStdString();
  EXPECT_TRUE(toolNames(form->checkResult()["tools"]).isEmpty());

  // Added, the server keeps what its machine listed, every tool off.
  form->commandField()->setText("node");
  runTask(form->save(), std::chrono::seconds(60));
  ASSERT_TRUE(handed.is_object());
  EXPECT_EQ(toolNames(handed["tool_list"]), listed);
  EXPECT_EQ(jsonText(handed, "status"), "ok");
  for (const Json& t : handed["tool_list"]) EXPECT_FALSE(jsonTrue(t, "enabled"));
  EXPECT_EQ(toolNames(tools->mcpServers()[0]["tool_list"]), listed);

  // Its page's check asks the machine again; a tool switched on stays on.
  AppState& state = makeState();
  settings::McpPage page(&state, handed, &window);
  ASSERT_TRUE(eventually([&] { return page.loaded()->finished(); }));
  runTask(page.setTool("echo", true, std::nullopt));
  runTask(page.check(), std::chrono::seconds(60));
  EXPECT_EQ(jsonText(page.record(), "status"), "ok");
  EXPECT_EQ(toolNames(page.record()["tool_list"]), listed);
  for (const Json& t : page.record()["tool_list"])
    EXPECT_EQ(jsonTrue(t, "enabled"), jsonText(t, "name") == "echo") << jsonText(t, "name").toStdString();
}

}  // namespace
