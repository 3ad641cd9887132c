#pragma once

// The server's tool settings as the composer reads them: skills, MCP
// servers, integrations and the tool switches of one chat.
//
//   const Json skills = co_await ToolsApi::skillList(api);
//   co_await ToolsApi::chatToolsSet(api, chatId, Json{{"github", true}});

#include <QCoroTask>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/json.h"

class Api;

// An answer of the wrong kind: no map where a map is due, no list where a
// list is due.
class ToolsTypeError : public FormatError {
 public:
  using FormatError::FormatError;
};

// What an MCP server's status is, for code to decide on; mcpStatusWords
// gives its words.
enum class McpStatus : std::uint8_t {
  unchecked,       // «Не проверен»
  off,             // switched off by the user
  machineOffline,  // its machine is not on line
  unsupported,
  ok,
  auth,  // the token was refused
  unreachable,
  protocol,  // it answered, but not as an MCP server
  timeout,
  attention,
  needsSignIn,  // waits for a browser sign-in
  needsToken,   // refused, and no token was given
};

// «Работает», «Не отвечает», …
QString mcpStatusWords(McpStatus status);

struct ToolsApi {
  // The most entries kept of one list answer; the rest is dropped.
  static constexpr std::size_t kMaxToolEntries = 5000;

  // GET /v1/skills: the skills as a list of maps (none for an empty body).
  // An answer that is no list is a ToolsTypeError; list elements that are
  // no map are skipped.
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

  // MCP servers. Ids go into paths as segments; `token` (may be empty) goes
  // out as "token_value".
  static QCoro::Task<Json> mcpGet(std::shared_ptr<Api> api, QString id);
  // The last 20 calls of a server.
  static QCoro::Task<Json> mcpCalls(std::shared_ptr<Api> api, QString id);
  static QCoro::Task<Json> mcpCreate(std::shared_ptr<Api> api, Json body, QString token = {});
  static QCoro::Task<Json> mcpPatch(std::shared_ptr<Api> api, QString id, Json body);
  static QCoro::Task<> mcpDelete(std::shared_ptr<Api> api, QString id);
  // Switches one tool or sets how it asks; only the given keys are sent.
  static QCoro::Task<Json> mcpToolPatch(std::shared_ptr<Api> api, QString id, QString tool,
                                        std::optional<bool> enabled, std::optional<QString> permission = std::nullopt);
  static QCoro::Task<Json> mcpCheck(std::shared_ptr<Api> api, QString id);
  // A check of a server not saved yet.
  static QCoro::Task<Json> mcpCheckDraft(std::shared_ptr<Api> api, Json body, QString token = {});
  // The address where the user signs the server in.
  static QCoro::Task<QString> mcpOauthStart(std::shared_ptr<Api> api, QString id);
  static QCoro::Task<Json> mcpOauthLogout(std::shared_ptr<Api> api, QString id);

  // Skills: from a file's bytes or from a repository link; `path` picks one
  // skill of the source, `vaultKey` names a stored token, `token` is a typed
  // one (each may be empty).
  static QCoro::Task<Json> skillAddFile(std::shared_ptr<Api> api, QByteArray bytes, QString fileName,
                                        QString path = {});
  static QCoro::Task<Json> skillAddLink(std::shared_ptr<Api> api, QString url, QString path = {},
                                        QString vaultKey = {}, QString token = {});
  static QCoro::Task<Json> skillPreviewFile(std::shared_ptr<Api> api, QByteArray bytes, QString fileName);
  static QCoro::Task<Json> skillPreviewLink(std::shared_ptr<Api> api, QString url, QString vaultKey = {},
                                            QString token = {});
  static QCoro::Task<Json> skillSetEnabled(std::shared_ptr<Api> api, QString id, bool enabled);
  static QCoro::Task<> skillDelete(std::shared_ptr<Api> api, QString id);
  static QCoro::Task<Json> skillCheckUpdate(std::shared_ptr<Api> api, QString id);
  static QCoro::Task<Json> skillUpdate(std::shared_ptr<Api> api, QString id);

  // The names and kinds of the vault's entries; adding a token.
  static QCoro::Task<Json> vaultNames(std::shared_ptr<Api> api);
  static QCoro::Task<Json> vaultAddToken(std::shared_ptr<Api> api, QString name, QString value, QString note = {});

  // Request pieces, open for tests.
  static Json _maps(Json list, const char* what);
  static Json _withSecret(const Json& body, const QString& token);
  static Json _link(const QString& url, const QString& path, const QString& vaultKey, const QString& token);
  // The path and query of a file post.
  static QString _fileTarget(const QString& base, const QString& fileName, const QString& path);
  // A file post's answer: strict UTF-8 JSON, an object.
  static Json _fileAnswer(const QByteArray& bytes);

  // Raised by every change this client makes to skills or MCP servers.
  static quint64 toolsRevision();
  static void bumpToolsRevision();

  // Line-icon names by keywords of the lower-cased name.
  static QString mcpIcon(const QString& serverName);
  static QString skillIcon(const QString& skillName, bool file = false);
  // The status of an MCP server as its record and its machine say;
  // `machine` is the status text of its machine, or the machine's record.
  static McpStatus mcpStatus(const Json& server, const Json& machine = Json());
};

struct IntegrationsApi {
  // GET /v1/integrations: the catalogue map ("categories" → "items"); an
  // answer that is no map is a format error.
  static QCoro::Task<Json> integrationCatalog(std::shared_ptr<Api> api);

  // One service; its id goes into paths as a segment. Map answers must be
  // maps (a format error otherwise).
  static QCoro::Task<Json> integrationCard(std::shared_ptr<Api> api, QString id);
  // The sign-in address ("url"), or the service record when there is none.
  static QCoro::Task<Json> integrationConnect(std::shared_ptr<Api> api, QString id);
  // The rights to change; only the given ones are sent, in this order.
  struct Changes {
    std::optional<bool> enabled;
    std::optional<QString> read;
    std::optional<qint64> dailyLimit;
    std::optional<bool> drafts, labels;
    std::optional<QString> mailFilter, filterLabel;
  };
  static Json _patchBody(const Changes& changes);
  static QCoro::Task<Json> integrationPatch(std::shared_ptr<Api> api, QString id, Changes changes);
  // The last 30 uses of the service, maps only.
  static QCoro::Task<Json> integrationEvents(std::shared_ptr<Api> api, QString id);
  static QCoro::Task<Json> integrationDisconnect(std::shared_ptr<Api> api, QString id);
  static QCoro::Task<Json> appleCalendarConnect(std::shared_ptr<Api> api, QString appleId, QString password);
  static QCoro::Task<Json> appleCalendarCalendars(std::shared_ptr<Api> api);
  // The maps of a list (a non-list gives an empty list).
  static Json _mapsOf(const Json& list);
};
