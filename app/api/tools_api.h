#pragma once

// The server's tool settings as the composer reads them: skills, MCP
// servers, integrations and the tool switches of one chat.
//
//   const Json skills = co_await ToolsApi::skillList(api);
//   co_await ToolsApi::chatToolsSet(api, chatId, Json{{"github", true}});

#include <QCoroTask>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

struct ToolsApi {
  // The most entries kept of one list answer; the rest is dropped.
  static constexpr std::size_t kMaxToolEntries = 5000;

  // GET /v1/skills: the skills as a list of maps. An answer that is no list
  // is a format error; list elements that are no map are skipped.
  static QCoro::Task<Json> skillList(std::shared_ptr<Api> api);
  // GET /v1/mcp/servers: the MCP servers as a list of maps.
  static QCoro::Task<Json> mcpList(std::shared_ptr<Api> api);
  // GET /v1/chat-tools with ?thread_id= (else ?project_id=, else no query):
  // the map when it has lists under "mcp" and "skills" (each cut to its maps,
  // at most kMaxToolEntries); a format error ("chat-tools") otherwise.
  static QCoro::Task<Json> chatTools(std::shared_ptr<Api> api, std::optional<QString> chatId,
                                     std::optional<QString> project = std::nullopt);
  // Switches tools of one chat: "mcp" and "skills" (tool id → bool), each
  // sent only when given (not null). Gives the answer object; throws the
  // call's error, and a format error for an answer that is no object.
  static QCoro::Task<Json> chatToolsSet(std::shared_ptr<Api> api, QString chatId, Json mcp, Json skills = Json());

  // Raised by every change this client makes to skills or MCP servers.
  static quint64 toolsRevision();
  static void bumpToolsRevision();

  // Line-icon names by keywords of the lower-cased name.
  static QString mcpIcon(const QString& serverName);
  static QString skillIcon(const QString& skillName, bool file = false);
  // The status label of an MCP server ("Работает", "Не отвечает", …);
  // `machine` is the status text of its machine, or the machine's record.
  static QString mcpStatus(const Json& server, const Json& machine = Json());
};

struct IntegrationsApi {
  // GET /v1/integrations: the catalogue map ("categories" → "items"); an
  // answer that is no map is a format error.
  static QCoro::Task<Json> integrationCatalog(std::shared_ptr<Api> api);
};
