// Where and how an MCP server runs, and outside services' icons.

#include "settings/tools_kit.h"

#include <gtest/gtest.h>

#include "api/tools_api.h"

namespace {

using settings::mcpHow;
using settings::mcpWhere;
using settings::serviceIcon;

TEST(ToolsKit, WhereAndHowAServerRuns) {
  const Json home = {{"id", "m1"}, {"name", "Домашний ноутбук"}};
  const Json unnamed = {{"id", "m2"}};
  struct Case {
    Json server;
    const Json* machine;
    const char* how;
  };
  const Case cases[] = {
      {{{"transport", "http"}}, nullptr, "HTTP · Сервер Velmora"},
      {{{"run_on", "server"}, {"transport", "stdio"}}, &home, "stdio · Сервер Velmora"},
      {{{"run_on", "m1"}, {"transport", "stdio"}}, &home, "stdio · Домашний ноутбук"},
      {{{"run_on", "m2"}, {"transport", "sse"}}, &unnamed, "HTTP · ваша машина"},
      {{{"run_on", "m9"}}, nullptr, "HTTP · ваша машина"},
      {{{"run_on", "m1"}, {"shared", true}}, &home, "Общий доступ · настройки у владельца"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcpHow(c.server, c.machine), QString::fromUtf8(c.how)) << c.server.dump();
}

TEST(ToolsKit, StatusTones) {
  using settings::Tone;
  const std::pair<Json, Tone> cases[] = {
      {{{"enabled", false}, {"status", "auth"}}, Tone::neutral},
      {{{"status", "ok"}}, Tone::ok},
      {{{"status", "auth"}}, Tone::danger},
      {{{"status", "timeout"}}, Tone::warn},
      {{{"status", "unsupported"}}, Tone::neutral},
      {{{"run_on", "m1"}, {"status", "ok"}}, Tone::warn},  // its machine is offline
      {Json(), Tone::neutral},
  };
  for (const auto& [server, tone] : cases)
    EXPECT_EQ(settings::mcpTone(ToolsApi::mcpStatus(server, Json("offline"))), tone) << server.dump();
}

TEST(ToolsKit, OneStateForAServer) {
  const Json tested = "2026-12-31T18:00:00Z";
  const Json waits = {{"needed", true}, {"signed_in", false}};
  struct Case {
    const char* name;
    Json server;
    const char* state;
  };
  const Case cases[] = {
      {"tested and fine", {{"status", "ok"}, {"checked_at", tested}}, "Работает"},
      {"fine but never tested", {{"status", "ok"}}, "Не проверен"},
      {"fine, unreadable test time", {{"status", "ok"}, {"checked_at", "вчера"}}, "Не проверен"},
      {"refused, no sign-in", {{"status", "auth"}, {"checked_at", tested}}, "Токен не подходит"},
      {"refused, waits for sign-in", {{"status", "auth"}, {"oauth", waits}}, "Нужен вход"},
      {"untested, waits for sign-in", {{"oauth", waits}}, "Нужен вход"},
      {"a check's answer", {{"status", "auth"}, {"oauth", true}}, "Нужен вход"},
      {"refused though signed in",
       {{"status", "auth"}, {"oauth", {{"needed", true}, {"signed_in", true}}}},
       "Токен не подходит"},
      {"off", {{"enabled", false}, {"status", "auth"}, {"oauth", waits}}, "Выключен"},
      {"timeout", {{"status", "timeout"}}, "Долго отвечает"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcpStatusWords(settings::mcpState(c.server)), QString::fromUtf8(c.state)) << c.name;
  EXPECT_EQ(settings::mcpTone(McpStatus::needsSignIn), settings::Tone::warn);
}

TEST(ToolsKit, ServiceIconsAreKitIcons) {
  EXPECT_EQ(serviceIcon(QStringLiteral("building-2")), QStringLiteral("mail"));
  EXPECT_EQ(serviceIcon(QStringLiteral("database")), QStringLiteral("database"));
  for (const char* unknown : {"", "no-such-icon", "<b>mail</b>", "mail\u200f"})
    EXPECT_EQ(serviceIcon(QString::fromUtf8(unknown)), QStringLiteral("plug")) << unknown;
}

}  // namespace
