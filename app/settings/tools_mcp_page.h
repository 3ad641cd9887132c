#pragma once

// The page of one MCP server: status and last test, the browser sign-in,
// the server's and each tool's switches, asking before changes, the details,
// the last calls and deletion; a shared server read-only.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings/tools_kit.h"
#include "settings/tools_mcp_oauth.h"
#include "state/machines_face.h"

class QVBoxLayout;

namespace settings {

class SubScreen;

// The kinds of an MCP tool.
bool mcpToolDangerous(const Json& tool);
bool mcpToolReadOnly(const Json& tool);
bool mcpToolWrites(const Json& tool);

class McpPage : public QWidget {
  Q_OBJECT
 public:
  using Confirm = ToolsConfirm;
  McpPage(AppState* state, Json server, QWidget* parent = nullptr, core::Clock& clock = core::systemClock());
  ~McpPage() override;

  const Json& record() const { return _record; }
  QList<Json> tools() const;
  const std::optional<QList<Json>>& calls() const { return _calls; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& note() const { return _note; }
  bool waiting() const { return _waiting; }
  bool busy() const { return _busy; }
  SignInWatch& watch() { return _watch; }
  // The question before sign-out and deletion; the app's danger dialog unless set.
  Confirm confirm;
  // Runs after a deletion, when the page is to close.
  std::function<void()> onDeleted;
  // Where the sign-in page opens.
  OpenUrl openUrl = openInSystemBrowser;

  std::shared_ptr<platform::Completion> loaded() const { return _loading; }
  QCoro::Task<> check();
  QCoro::Task<> signIn();
  QCoro::Task<> logout();
  QCoro::Task<> remove();
  QCoro::Task<> setServer(bool on);
  QCoro::Task<> setInChats(bool on);
  QCoro::Task<> askWrites(bool on);
  QCoro::Task<> setTool(QString name, std::optional<bool> enabled, std::optional<QString> permission);
  void showAllTools();

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _more(QWidget* anchor);
  void _redraw();
  void _ownerView(QVBoxLayout* col);
  void _sharedView(QVBoxLayout* col);
  void _signInBlock(QVBoxLayout* col);
  void _toolsBlock(QVBoxLayout* col, const QList<Json>& list);
  Json* _toolEntry(const QString& name);

  MachinesFace _face;
  core::Clock& _clock;
  Json _record;
  QString _id;
  std::optional<QList<Json>> _calls;
  bool _busy = false, _loadedOnce = false, _all = false, _waiting = false;
  std::optional<QString> _error, _note;
  SignInWatch _watch;
  SubScreen* _screen = nullptr;
  QWidget* _body = nullptr;
  QVBoxLayout* _column = nullptr;
  std::shared_ptr<platform::Completion> _loading;
  platform::TaskSet _tasks;
};

}  // namespace settings
