#include <gtest/gtest.h>

#include "composer/plus_extras.h"

namespace {

QStringList titles(const PlusExtras& e) {
  QStringList out;
  for (const auto& r : e.rows) out << r.title;
  return out;
}

QStringList ids(const PlusExtras& e) {
  QStringList out;
  for (const auto& t : e.toggles) out << t.id;
  return out;
}

Json toolsAnswer() {
  return Json{{"mcp", Json::array({{{"id", "gh"}, {"name", "GitHub"}, {"description", " Код "}, {"on", true}},
                                   {{"id", "pg"}, {"name", "Postgres"}, {"status", "unreachable"}, {"on", false}}})},
              {"skills", Json::array({{{"id", "rv"}, {"name", "Ревью"}, {"description", "  "}, {"on", true}}, 7})}};
}

PlusFacts facts(QString chatKey, bool withTools = true) {
  PlusFacts f;
  f.enabledSkills = 2;
  f.mcpNames = QStringList{QStringLiteral("GitHub")};
  f.connectedIntegrations = std::vector<std::pair<QString, QString>>{{QStringLiteral("calendar"), QStringLiteral("Календарь")},
                                                                    {QStringLiteral("gmail"), QStringLiteral("Почта")},
                                                                    {QStringLiteral("notion"), QStringLiteral("Notion")}};
  if (withTools) f.toolsAnswer = toolsAnswer();
  f.chatKey = std::move(chatKey);
  return f;
}

TEST(PlusWords, SkillsWordAndChatKey) {
  const std::pair<qint64, const char*> words[] = {
      {0, "Не подключены"}, {1, "1 подключён"},   {21, "21 подключён"},  {11, "11 подключено"},
      {12, "12 подключено"}, {25, "25 подключено"}, {111, "111 подключено"}, {101, "101 подключён"},
  };
  for (const auto& [n, word] : words) EXPECT_EQ(skillsWord(n), QString::fromUtf8(word)) << n;

  EXPECT_EQ(plusChatKey(Json(), std::nullopt), "new:");
  EXPECT_EQ(plusChatKey(Json(), QStringLiteral("p1")), "new:p1");
  EXPECT_EQ(plusChatKey(Json{{"id", "c1"}}, QStringLiteral("p1")), "c1");
}

TEST(PlusWords, IntegrationsOffAfter) {
  struct Case {
    Json chat;
    const char* key;
    bool on;
    QStringList want;
  } cases[] = {
      {Json{{"integrations_off", {"gmail", "calendar"}}}, "gmail", true, {"calendar"}},
      {Json{{"integrations_off", {"gmail", "calendar"}}}, "apple_calendar", false, {"apple_calendar", "calendar", "gmail"}},
      {Json{{"id", "c1"}}, "gmail", false, {"gmail"}},
      {Json{{"integrations_off", "gmail"}}, "calendar", false, {"calendar"}},
      {Json{{"integrations_off", {"gmail", "gmail"}}}, "gmail", false, {"gmail"}},
  };
  for (const auto& c : cases) EXPECT_EQ(integrationsOffAfter(c.chat, QString::fromUtf8(c.key), c.on), c.want) << c.key;
}

TEST(PlusExtrasTest, SwitchesAndRowsFollowTheFacts) {
  const Json chatA{{"id", "A"}, {"integrations_off", {"gmail"}}};
  const Json chatB{{"id", "B"}, {"integrations_off", Json::array()}};

  // Read for the open chat: integration switches in the table's order, then the tools.
  const PlusExtras own = plusExtras(facts("A"), chatA, Json(), Json(), std::nullopt);
  EXPECT_EQ(ids(own), (QStringList{"gmail", "calendar", "mcp:gh", "mcp:pg", "skill:rv"}));
  EXPECT_EQ(own.toggles[0].name, "Почта");
  EXPECT_FALSE(own.toggles[0].on);
  EXPECT_TRUE(own.toggles[1].on);
  EXPECT_EQ(own.toggles[1].group, "Почта и календарь");
  EXPECT_EQ(own.toggles[2].description, "Код");
  EXPECT_EQ(own.toggles[2].group, "MCP-серверы");
  EXPECT_FALSE(own.toggles[3].on);
  EXPECT_EQ(own.toggles[3].description, "Не отвечает");  // a status other than "ok" wins
  EXPECT_EQ(own.toggles[4].description, std::nullopt);
  EXPECT_EQ(own.toggles[4].group, "Навыки");
  EXPECT_EQ(titles(own), QStringList{"Настроить инструменты"});

  // Read for A, used in B: no tool switches; integrations follow B.
  const PlusExtras other = plusExtras(facts("A"), chatB, Json(), Json(), std::nullopt);
  EXPECT_EQ(ids(other), (QStringList{"gmail", "calendar"}));
  EXPECT_TRUE(other.toggles[0].on);
  EXPECT_EQ(titles(other), QStringList{"Настроить инструменты"});

  // No "integrations_off" in the record: no integration switches.
  EXPECT_EQ(ids(plusExtras(facts("A"), Json{{"id", "A"}}, Json(), Json(), std::nullopt)),
            (QStringList{"mcp:gh", "mcp:pg", "skill:rv"}));
}

TEST(PlusExtrasTest, ChatNotYetMade) {
  const Json newTools{{"mcp", {{"gh", false}}}, {"skills", {{"rv", "yes"}}}};
  const PlusExtras e = plusExtras(facts("new:p1"), Json(), Json::array({"calendar"}), newTools, QStringLiteral("p1"));
  EXPECT_EQ(ids(e), (QStringList{"gmail", "calendar", "mcp:gh", "mcp:pg", "skill:rv"}));
  EXPECT_TRUE(e.toggles[0].on);
  EXPECT_FALSE(e.toggles[1].on);
  EXPECT_FALSE(e.toggles[2].on);  // the choice made for the new chat
  EXPECT_TRUE(e.toggles[4].on);   // a choice that is no boolean counts as none
  // Without the tools read, the new chat has no off list, so no switches.
  EXPECT_TRUE(plusExtras(facts("new:p1", false), Json(), Json(), Json(), QStringLiteral("p1")).toggles.empty());
  // Another project's facts give no tool switches.
  EXPECT_EQ(ids(plusExtras(facts("new:p1"), Json(), Json(), Json(), std::nullopt)), (QStringList{"gmail", "calendar"}));
}

TEST(PlusExtrasTest, SummaryRowsWithoutTheChatTools) {
  const PlusExtras e = plusExtras(facts("A", false), Json{{"id", "A"}}, Json(), Json(), std::nullopt);
  ASSERT_EQ(titles(e), (QStringList{"Навыки", "MCP-серверы", "Интеграции"}));
  EXPECT_EQ(e.rows[0].subtitle, "2 подключено");
  EXPECT_EQ(e.rows[0].action, PlusAction::skills);
  EXPECT_EQ(e.rows[1].subtitle, "GitHub");
  EXPECT_EQ(e.rows[2].subtitle, "Календарь, Почта, Notion");  // an unknown one only here
  EXPECT_EQ(e.rows[2].badge, "3 вкл.");
  EXPECT_TRUE(e.toggles.empty());

  PlusFacts none;
  none.mcpNames = QStringList();
  none.connectedIntegrations = std::vector<std::pair<QString, QString>>();
  const PlusExtras empty = plusExtras(none, Json(), Json(), Json(), std::nullopt);
  ASSERT_EQ(titles(empty), (QStringList{"MCP-серверы", "Интеграции"}));
  EXPECT_EQ(empty.rows[0].subtitle, "Не подключены");
  EXPECT_EQ(empty.rows[1].subtitle, "Не подключены");
  EXPECT_EQ(empty.rows[1].badge, std::nullopt);
}

TEST(PlusExtrasTest, HostileListsAreSkipped) {
  EXPECT_TRUE(plus::_items(Json("x")).empty());
  EXPECT_EQ(plus::_items(Json::array({1, Json::object(), "a", Json::array()})).size(), 1u);
  EXPECT_EQ(plus::_items(Json(std::vector<Json>(10000, Json::object()))).size(), 500u);
  EXPECT_EQ(plus::_mcpLine(Json{{"status", "ok"}, {"description", "  Репо  "}}), "Репо");
  EXPECT_EQ(plus::_mcpLine(Json{{"description", 5}}), "5");
  EXPECT_EQ(plus::_mcpLine(Json{{"description", ""}}), std::nullopt);
}

}  // namespace
