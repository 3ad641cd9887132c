#pragma once

// The texts of the tools settings and of the settings pages that share
// them: what a failed call says and under which form field, the count of
// tools, and the hint of a token field.
//
//   const ToolsFailure f = toolsFailure(std::current_exception(), u"Не сохранилось"_s);
//   if (f.field == "url") urlError = f.text; else formError = f.text;

#include <QString>
#include <exception>
#include <optional>

struct ToolsFailure {
  std::optional<QString> field;  // none: the whole form's
  QString text;
};

// A server message "field: Русский текст" names its field; a bare code of
// the tools table gives that table's text; anything else humanError's, or
// `fallback` for a lost link, a time-out, a broken answer or a server fault
// (502 and 503 keep their own words).
ToolsFailure toolsFailure(std::exception_ptr error, std::optional<QString> fallback = std::nullopt);
QString toolsError(std::exception_ptr error);

// "1 инструмент", "3 инструмента", "11 инструментов".
QString toolsWord(qint64 n);

// The host of an address with a scheme, else "".
QString hostOf(const QString& text);
// What token a code host's address asks for; `mcp` for an MCP server.
QString tokenHint(const QString& url, bool mcp = false);
