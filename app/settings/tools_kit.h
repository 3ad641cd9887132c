#pragma once

// How and where an MCP server runs, the icon of an outside service, and the
// MCP server's tile of the tools page.

#include <QString>
#include <functional>
#include <memory>

#include "state/machines_face.h"
#include "ui/kit/pressable.h"

#include "api/tools_api.h"
#include "core/json.h"
#include "settings_kit/tools_common.h"

class Api;
class AppState;
class KitLabel;

namespace settings {

// "Сервер Velmora" for the service's server, else the machine's name, or
// "ваша машина" when `machine` (its row) is none or has no name.
QString mcpWhere(const Json& server, const Json* machine);
QString mcpWhere(const Json& server, const AppState& state);
// "stdio · ваша машина", "HTTP · Сервер Velmora", or the shared server's line.
QString mcpHow(const Json& server, const AppState& state);
QString mcpHow(const Json& server, const Json* machine);

// The tone of a status pill of an MCP server.
Tone mcpTone(McpStatus status);

// Whether the server waits for a browser sign-in: its "oauth" map needs one
// and has none, or a check answered "oauth" true.
bool mcpWaitsForSignIn(const Json& server);
// The one status the tools pages show for a server: mcpStatus, except that
// "ok" without a test time is unchecked (nothing was tested), and a server
// that waits for its sign-in, untested or refused, needs the sign-in.
McpStatus mcpState(const Json& server, const Json& machine = Json());

// A kit icon name: "building-2" is shown as "mail", unknown names as "plug".
QString serviceIcon(const QString& name);

// The machine an MCP server runs on; none for the service's server.
std::optional<QString> mcpRunOn(const Json& server);

// The confirm step of a page's actions: title, message, the action's label.
using ToolsConfirm = std::function<QCoro::Task<bool>(QWidget*, QString title, QString message, QString action)>;
// The app's destructive confirm dialog with "Отмена".
ToolsConfirm toolsConfirm();

// Deleting a server or a skill from its page: asked first; once the server
// agrees the cached list `cacheKey` is dropped and `deleted` runs, a refusal
// hands its text to `failed`. Nothing runs once `page` is gone.
struct ToolRemoval {
  QString title, message;
  std::function<QCoro::Task<>(std::shared_ptr<Api>)> call;
  QString cacheKey;
  std::function<void()> deleted;
  std::function<void(QString)> failed;
};
QCoro::Task<> removeTool(QWidget* page, ToolsConfirm confirm, std::shared_ptr<Api> api, ToolRemoval removal);

// One MCP server of the tools page: icon, name ("Общий" for a shared one),
// how it runs and its tools, the status pill and a chevron; a tap runs `onTap`.
class McpTile : public Pressable {
  Q_OBJECT
 public:
  McpTile(const Json& server, const MachinesFace& machines, std::function<void()> onTap, QWidget* parent = nullptr);
  // Shows the record's status and subtitle again, changing only what differs.
  void refresh(const Json& server, const MachinesFace& machines);
  McpStatus status() const { return _status; }
  KitLabel* subtitleLabel() const { return _sub; }
  StatusPill* pill() const { return _pill; }

 private:
  McpStatus _status = McpStatus::unchecked;
  KitLabel* _sub;
  StatusPill* _pill;
};

}  // namespace settings
