#pragma once

// How and where an MCP server runs, and the icon of an outside service, as
// the tools pages show them.

#include <QString>

#include "core/json.h"
#include "settings_kit/tools_common.h"

class AppState;

namespace settings {

// "Сервер Velmora" for the service's server, else the machine's name, or
// "ваша машина" when `machine` (its row) is none or has no name.
QString mcpWhere(const Json& server, const Json* machine);
QString mcpWhere(const Json& server, const AppState& state);
// "stdio · ваша машина", "HTTP · Сервер Velmora", or the shared server's line.
QString mcpHow(const Json& server, const AppState& state);
QString mcpHow(const Json& server, const Json* machine);

// The tone of a status pill with an mcpStatus label.
Tone mcpTone(const QString& statusLabel);

// A kit icon name: "building-2" is shown as "mail", unknown names as "plug".
QString serviceIcon(const QString& name);

}  // namespace settings
