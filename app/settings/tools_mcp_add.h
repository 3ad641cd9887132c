#pragma once

// The rules of the new MCP server form: the command's arguments as a shell
// splits them, the environment lines, and the name and address checks.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/json.h"

namespace settings {

// Words split at white space; '…' and "…" quote, a backslash escapes
// (not inside '…'). An unclosed quote still ends its word.
QStringList splitArgs(const QString& text);
// "NAME=value" lines as a map in first-seen order; a later line's value
// wins; lines without a name or "=" are left out.
Json parseEnv(const QString& text);
// The error of a trimmed name or address; none when it passes (or is empty).
std::optional<QString> mcpNameError(const QString& name);
std::optional<QString> mcpUrlError(const QString& url);

}  // namespace settings
