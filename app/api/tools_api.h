#pragma once

// The tool switches of the server's settings: MCP servers and skills.
//
//   co_await ToolsApi::chatToolsSet(api, chatId, Json{{"github", true}});

#include <QCoroTask>
#include <QString>
#include <memory>

#include "core/json.h"

class Api;

struct ToolsApi {
  // Switches tools of one chat: "mcp" and "skills" (tool name → bool), each
  // sent only when given (not null). Gives the answer object; throws the
  // call's error, and a format error for an answer that is no object.
  static QCoro::Task<Json> chatToolsSet(std::shared_ptr<Api> api, QString chatId, Json mcp, Json skills = Json());
};
