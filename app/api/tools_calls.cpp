// The server's MCP servers, skills and vault names: reading, adding,
// changing, checking and signing in.

#include <QStringDecoder>

#include "api/api.h"
#include "api/tools_api.h"
#include "core/url_path.h"

namespace {

const QString kServers = QStringLiteral("/v1/mcp/servers");
const QString kSkills = QStringLiteral("/v1/skills");

QString serverPath(const QString& id) { return kServers + u'/' + pathSegment(id); }
QString skillPath(const QString& id) { return kSkills + u'/' + pathSegment(id); }

Json mapOf(Json answer, const char* what) {
  if (!answer.is_object()) throw ToolsTypeError(what);
  return answer;
}

QCoro::Task<Json> mapCall(std::shared_ptr<Api> api, QString method, QString path, std::optional<Json> body,
                          const char* what) {
  auto call = api->call(std::move(method), std::move(path), std::move(body));
  Json answer = co_await std::move(call);
  co_return mapOf(std::move(answer), what);
}

// A map call that changes the set of tools: the revision rises once the
// answer has passed.
QCoro::Task<Json> changingCall(std::shared_ptr<Api> api, QString method, QString path, std::optional<Json> body,
                               const char* what) {
  auto call = mapCall(std::move(api), std::move(method), std::move(path), std::move(body), what);
  Json answer = co_await std::move(call);
  ToolsApi::bumpToolsRevision();
  co_return answer;
}

QCoro::Task<Json> filePost(std::shared_ptr<Api> api, QString target, QByteArray bytes) {
  auto post = api->raw(QStringLiteral("POST"), std::move(target), std::move(bytes));
  const Api::Answer answer = co_await std::move(post);
  co_return ToolsApi::_fileAnswer(answer.body);
}

}  // namespace

Json ToolsApi::_withSecret(const Json& body, const QString& token) {
  if (token.isEmpty()) return body;
  Json out = body.is_object() ? body : Json::object();
  out["token_value"] = jsonValue(token);
  return out;
}

Json ToolsApi::_link(const QString& url, const QString& path, const QString& vaultKey, const QString& token) {
  Json body = {{"url", jsonValue(url)}};
  if (!path.isEmpty()) body["path"] = jsonValue(path);
  if (!vaultKey.isEmpty()) body["token"] = jsonValue(vaultKey);
  if (!token.isEmpty()) body["token_value"] = jsonValue(token);
  return body;
}

QString ToolsApi::_fileTarget(const QString& base, const QString& fileName, const QString& path) {
  QString target = base + QStringLiteral("?filename=") + formComponent(fileName);
  if (!path.isEmpty()) target += QStringLiteral("&path=") + formComponent(path);
  return target;
}

Json ToolsApi::_fileAnswer(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw FormatError("skill upload");
  Json answer;
  try {
    answer = jsonParse(text.toStdString());
  } catch (const JsonFormatError&) {
    throw FormatError("skill upload");
  }
  return mapOf(std::move(answer), "skill upload");
}

QCoro::Task<Json> ToolsApi::mcpGet(std::shared_ptr<Api> api, QString id) {
  return mapCall(std::move(api), QStringLiteral("GET"), serverPath(id), std::nullopt, "mcp server");
}

QCoro::Task<Json> ToolsApi::mcpCalls(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("GET"), serverPath(id) + QStringLiteral("/calls?limit=20"));
  Json answer = co_await std::move(call);
  co_return _maps(std::move(answer), "mcp calls");
}

QCoro::Task<Json> ToolsApi::mcpCreate(std::shared_ptr<Api> api, Json body, QString token) {
  return changingCall(std::move(api), QStringLiteral("POST"), kServers, _withSecret(body, token), "mcp server");
}

QCoro::Task<Json> ToolsApi::mcpPatch(std::shared_ptr<Api> api, QString id, Json body) {
  return changingCall(std::move(api), QStringLiteral("PATCH"), serverPath(id), std::move(body), "mcp server");
}

QCoro::Task<> ToolsApi::mcpDelete(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("DELETE"), serverPath(id));
  co_await std::move(call);
  bumpToolsRevision();
}

QCoro::Task<Json> ToolsApi::mcpToolPatch(std::shared_ptr<Api> api, QString id, QString tool,
                                         std::optional<bool> enabled, std::optional<QString> permission) {
  Json body = Json::object();
  if (enabled) body["enabled"] = *enabled;
  if (permission) body["permission"] = jsonValue(*permission);
  return mapCall(std::move(api), QStringLiteral("PATCH"),
                 serverPath(id) + QStringLiteral("/tools/") + queryComponent(tool), std::move(body), "mcp tool");
}

QCoro::Task<Json> ToolsApi::mcpCheck(std::shared_ptr<Api> api, QString id) {
  return mapCall(std::move(api), QStringLiteral("POST"), serverPath(id) + QStringLiteral("/check"), std::nullopt,
                 "mcp check");
}

QCoro::Task<Json> ToolsApi::mcpCheckDraft(std::shared_ptr<Api> api, Json body, QString token) {
  return mapCall(std::move(api), QStringLiteral("POST"), QStringLiteral("/v1/mcp/check"), _withSecret(body, token),
                 "mcp check");
}

QCoro::Task<QString> ToolsApi::mcpOauthStart(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("POST"), serverPath(id) + QStringLiteral("/oauth/start"));
  const Json answer = co_await std::move(call);
  co_return answer.is_object() ? jsonMemberText(answer, "url") : QString();
}

QCoro::Task<Json> ToolsApi::mcpOauthLogout(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("DELETE"), serverPath(id) + QStringLiteral("/oauth"));
  co_return co_await std::move(call);
}

QCoro::Task<Json> ToolsApi::skillAddFile(std::shared_ptr<Api> api, QByteArray bytes, QString fileName, QString path) {
  auto post = filePost(std::move(api), _fileTarget(kSkills, fileName, path), std::move(bytes));
  Json answer = co_await std::move(post);
  bumpToolsRevision();
  co_return answer;
}

QCoro::Task<Json> ToolsApi::skillAddLink(std::shared_ptr<Api> api, QString url, QString path, QString vaultKey,
                                         QString token) {
  return changingCall(std::move(api), QStringLiteral("POST"), kSkills, _link(url, path, vaultKey, token), "skill");
}

QCoro::Task<Json> ToolsApi::skillPreviewFile(std::shared_ptr<Api> api, QByteArray bytes, QString fileName) {
  return filePost(std::move(api), _fileTarget(kSkills + QStringLiteral("/preview"), fileName, {}), std::move(bytes));
}

QCoro::Task<Json> ToolsApi::skillPreviewLink(std::shared_ptr<Api> api, QString url, QString vaultKey, QString token) {
  return mapCall(std::move(api), QStringLiteral("POST"), kSkills + QStringLiteral("/preview"),
                 _link(url, {}, vaultKey, token), "skill preview");
}

QCoro::Task<Json> ToolsApi::skillSetEnabled(std::shared_ptr<Api> api, QString id, bool enabled) {
  return changingCall(std::move(api), QStringLiteral("PATCH"), skillPath(id), Json{{"enabled", enabled}}, "skill");
}

QCoro::Task<> ToolsApi::skillDelete(std::shared_ptr<Api> api, QString id) {
  auto call = api->call(QStringLiteral("DELETE"), skillPath(id));
  co_await std::move(call);
  bumpToolsRevision();
}

QCoro::Task<Json> ToolsApi::skillCheckUpdate(std::shared_ptr<Api> api, QString id) {
  return mapCall(std::move(api), QStringLiteral("POST"), skillPath(id) + QStringLiteral("/check-update"),
                 std::nullopt, "skill update");
}

QCoro::Task<Json> ToolsApi::skillUpdate(std::shared_ptr<Api> api, QString id) {
  return changingCall(std::move(api), QStringLiteral("POST"), skillPath(id) + QStringLiteral("/update"), std::nullopt,
                      "skill");
}

QCoro::Task<Json> ToolsApi::vaultNames(std::shared_ptr<Api> api) {
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/vault"));
  Json answer = co_await std::move(call);
  co_return _maps(std::move(answer), "vault");
}

QCoro::Task<Json> ToolsApi::vaultAddToken(std::shared_ptr<Api> api, QString name, QString value, QString note) {
  auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault"),
                        Json{{"name", jsonValue(name)},
                             {"kind", "token"},
                             {"value", jsonValue(value)},
                             {"note", jsonValue(note)}});
  co_return co_await std::move(call);
}
