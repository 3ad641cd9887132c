// Reading the tool lists of the server (skills, MCP servers, chat tools,
// integrations) and the names, icons and labels shown for them.

#include <array>
#include <atomic>
#include <initializer_list>
#include <utility>

#include "api/api.h"
#include "api/human_error.h"
#include "api/tools_api.h"
#include "core/url_path.h"

namespace {

std::atomic<quint64> gToolsRevision{0};

// The maps of a list answer, at most kMaxToolEntries of them; other
// elements are skipped. An empty body is an empty list; anything else but a
// list is a type error.
Json mapsOf(Json list, const char* what) {
  if (list.is_null()) return Json::array();
  if (!list.is_array()) throw ToolsTypeError(what);
  Json out = Json::array();
  for (Json& item : list) {
    if (!item.is_object()) continue;
    out.push_back(std::move(item));
    if (out.size() >= ToolsApi::kMaxToolEntries) break;
  }
  return out;
}

bool hasAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QLatin1String(w))) return true;
  return false;
}

// A member that is a text, else "".
QString textAt(const Json& j, const char* key) { return jsonString(j, key).value_or(QString()); }

}  // namespace

Json ToolsApi::_maps(Json list, const char* what) { return mapsOf(std::move(list), what); }

QCoro::Task<Json> ToolsApi::skillList(std::shared_ptr<Api> api) {
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/skills"));
  Json answer = co_await std::move(call);
  co_return mapsOf(std::move(answer), "skills");
}

QCoro::Task<Json> ToolsApi::mcpList(std::shared_ptr<Api> api) {
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/mcp/servers"));
  Json answer = co_await std::move(call);
  co_return mapsOf(std::move(answer), "mcp servers");
}

QCoro::Task<Json> ToolsApi::chatTools(std::shared_ptr<Api> api, std::optional<QString> chatId,
                                      std::optional<QString> project) {
  QString path = QStringLiteral("/v1/chat-tools");
  if (chatId && !chatId->isEmpty())
    path += QStringLiteral("?thread_id=") + queryComponent(*chatId);
  else if (project && !project->isEmpty())
    path += QStringLiteral("?project_id=") + queryComponent(*project);
  auto call = api->call(QStringLiteral("GET"), path);
  Json answer = co_await std::move(call);
  if (!jsonIsList(answer, "mcp") || !jsonIsList(answer, "skills")) throw FormatError("chat-tools");
  for (const char* kind : {"mcp", "skills"}) answer[kind] = mapsOf(std::move(answer[kind]), "chat-tools");
  co_return answer;
}

quint64 ToolsApi::toolsRevision() { return gToolsRevision.load(std::memory_order_relaxed); }
void ToolsApi::bumpToolsRevision() { gToolsRevision.fetch_add(1, std::memory_order_relaxed); }

QString ToolsApi::mcpIcon(const QString& serverName) {
  const QString n = serverName.toLower();
  if (hasAny(n, {"git"})) return QStringLiteral("git-branch");
  if (hasAny(n, {"sql", "postgres", "db", "base"})) return QStringLiteral("database");
  if (hasAny(n, {"playwright"})) return QStringLiteral("drama");
  if (hasAny(n, {"sentry", "bug"})) return QStringLiteral("bug");
  if (hasAny(n, {"browser", "fish", "web"})) return QStringLiteral("globe");
  if (hasAny(n, {"mail"})) return QStringLiteral("mail");
  return QStringLiteral("plug");
}

QString ToolsApi::skillIcon(const QString& skillName, bool file) {
  const QString n = skillName.toLower();
  if (hasAny(n, {"design", "ux", "brand", "ui"})) return QStringLiteral("palette");
  if (hasAny(n, {"pdf", "report", "doc"})) return QStringLiteral("file-text");
  if (hasAny(n, {"release", "android", "ios"})) return QStringLiteral("smartphone");
  if (hasAny(n, {"code", "review", "git"})) return QStringLiteral("code");
  return file ? QStringLiteral("file-text") : QStringLiteral("book-open");
}

McpStatus ToolsApi::mcpStatus(const Json& server, const Json& machine) {
  const Json* enabled = jsonFind(server, "enabled");
  if (enabled && enabled->is_boolean() && !enabled->get<bool>()) return McpStatus::off;
  const QString status = textAt(server, "status");
  const QString runOn = textAt(server, "run_on");
  if (!runOn.isEmpty() && runOn != QLatin1String("server")) {
    // The machine as its status text, or as its record.
    const QString machineStatus =
        machine.is_string() ? QString::fromStdString(machine.get<std::string>()) : textAt(machine, "status");
    if (machineStatus == QLatin1String("offline")) return McpStatus::machineOffline;
    if (status == QLatin1String("unsupported")) return McpStatus::unsupported;
  }
  static const std::array<std::pair<const char*, McpStatus>, 7> kCodes{{
      {"ok", McpStatus::ok},
      {"auth", McpStatus::auth},
      {"unreachable", McpStatus::unreachable},
      {"protocol", McpStatus::protocol},
      {"timeout", McpStatus::timeout},
      {"unsupported", McpStatus::unsupported},
      {"attention", McpStatus::attention},
  }};
  for (const auto& [code, value] : kCodes)
    if (status == QLatin1String(code)) return value;
  return McpStatus::unchecked;
}

QString mcpStatusWords(McpStatus status) {
  switch (status) {
    case McpStatus::unchecked: return QStringLiteral("Не проверен");
    case McpStatus::off: return QStringLiteral("Выключен");
    case McpStatus::machineOffline: return QStringLiteral("Машина не в сети");
    case McpStatus::unsupported: return QStringLiteral("Пока не поддерживается");
    case McpStatus::ok: return QStringLiteral("Работает");
    case McpStatus::auth: return QStringLiteral("Токен не подходит");
    case McpStatus::unreachable: return QStringLiteral("Не отвечает");
    case McpStatus::protocol: return QStringLiteral("Это не MCP-сервер");
    case McpStatus::timeout: return QStringLiteral("Долго отвечает");
    case McpStatus::attention: return QStringLiteral("Нужно внимание");
    case McpStatus::needsSignIn: return QStringLiteral("Нужен вход");
    case McpStatus::needsToken: return QStringLiteral("Нужен токен");
  }
  return QStringLiteral("Не проверен");
}

QCoro::Task<Json> IntegrationsApi::integrationCatalog(std::shared_ptr<Api> api) {
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/integrations"));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("integrations");
  co_return answer;
}
