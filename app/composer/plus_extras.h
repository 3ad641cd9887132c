#pragma once

// What the plus popover shows besides its fixed rows: the chat's tool and
// integration switches and the rows that open the tool settings, made from
// one reading of the server.
//
//   const PlusFacts facts = co_await readPlusFacts(api, projectId, state->currentThread);
//   const PlusExtras extras = plusExtras(facts, chat, state->newIntegrationsOff, state->newTools, projectId);

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

class Api;

// What the popover answers with; the chat view carries it out.
enum class PlusAction { file, paste, media, tools, skills, mcp, integrations, gallery, camera, screen };

// "file", "paste", "mcp" …: the word in the rows' keys ("plus-" + word).
QString plusActionName(PlusAction action);

// One reading of the server; a fact that could not be read is none.
struct PlusFacts {
  std::optional<int> enabledSkills;
  std::optional<QStringList> mcpNames;  // the enabled servers, in server order
  std::optional<std::vector<std::pair<QString, QString>>> connectedIntegrations;  // (id, name)
  std::optional<Json> toolsAnswer;  // lists under "mcp" and "skills"
  QString chatKey;                  // plusChatKey of what it was read for
};

// A row that opens settings.
struct PlusRow {
  PlusAction action = PlusAction::tools;
  QString icon, title, subtitle;
  std::optional<QString> badge;
};

// One switch: "mcp:" + server id, "skill:" + skill id, or an integration key.
struct PlusToggle {
  QString id, icon, name;
  std::optional<QString> description;
  QString group;  // the heading it is shown under
  bool on = false;

  PlusToggle copyWith(bool value) const {
    PlusToggle t = *this;
    t.on = value;
    return t;
  }
};

struct PlusExtras {
  std::vector<PlusRow> rows;
  std::vector<PlusToggle> toggles;
};

// Reads skills, MCP servers, integrations and the chat tools at once; a
// failed request leaves only its fact unknown. Kept as the last facts.
QCoro::Task<PlusFacts> readPlusFacts(std::shared_ptr<Api> api, std::optional<QString> projectId, Json chat);

// The chat's "id", else "new:" + the project ("new:" without one).
QString plusChatKey(const Json& chat, const std::optional<QString>& projectId);

// The rows and switches of the facts for the chat (null: a chat not yet
// made, with its integrations off and tool choices).
PlusExtras plusExtras(const PlusFacts& facts, const Json& chat, const Json& newIntegrationsOff,
                      const Json& newTools, const std::optional<QString>& projectId);

// The chat's "integrations_off" after switching one key, sorted.
QStringList integrationsOffAfter(const Json& chat, const QString& key, bool on);

// "Не подключены", "1 подключён", "2 подключено" …
QString skillsWord(qint64 n);

namespace plus {

// The server's status label unless it is "ok", else its description; none when empty.
std::optional<QString> _mcpLine(const Json& server);
// The maps of a list (at most a few hundred); anything else counts as empty.
std::vector<Json> _items(const Json& value);
// The facts of the last completed reading, for the whole run.
inline std::optional<PlusFacts> _lastPlusFacts;

}  // namespace plus
