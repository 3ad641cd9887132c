#pragma once

// The settings section "Инструменты": the user's skills with their switches
// and the MCP servers as tiles, each with an add button and a way into the
// item's own page. Shows what the page cache holds at once, then loads.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/machines_face.h"

class Api;
class AppButton;
class AppSwitch;
namespace settings {
class McpTile;
}
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

// The forms and pages the tools page opens.
struct ToolsScreens {
  // The add forms: the new record, or none when closed.
  std::function<QCoro::Task<std::optional<Json>>(QWidget*, std::shared_ptr<Api>)> addSkill;
  std::function<QCoro::Task<std::optional<Json>>(QWidget*, std::shared_ptr<Api>, Json machines)> addServer;
  // Push the item's page; complete when it is closed.
  std::function<QCoro::Task<>(QWidget*, AppState*, Json record)> openSkill;
  std::function<QCoro::Task<>(QWidget*, AppState*, Json record)> openServer;
};
ToolsScreens defaultToolsScreens();

// The subtitle of a skill row.
QString skillSubtitle(const Json& skill);

class ToolsPage : public QWidget {
  Q_OBJECT
 public:
  // `tab` 1 brings the MCP servers into view once they are laid out.
  explicit ToolsPage(AppState* state, int tab = 0, QWidget* parent = nullptr);
  ~ToolsPage() override;

  using Screens = ToolsScreens;
  // What the add buttons and rows open; the app's forms and pages unless set.
  Screens& screens() { return _screens; }

  const std::optional<QList<Json>>& skills() const { return _skills; }
  const std::optional<QList<Json>>& servers() const { return _servers; }
  const std::optional<QString>& skillsError() const { return _skillsError; }
  const std::optional<QString>& serversError() const { return _serversError; }
  bool addsDisabled() const { return _skillsUnsupported || _serversUnsupported; }
  QWidget* serversBlock() const { return _serversBox; }
  bool scrolled() const { return _scrolled; }
  // The last started load of both lists, for those who wait on it.
  std::shared_ptr<platform::Completion> work() const { return _work; }
  std::shared_ptr<platform::Completion> reload();

  QCoro::Task<> toggleSkill(Json skill, bool on);
  QCoro::Task<> addSkill();
  QCoro::Task<> addServer();
  QCoro::Task<> openSkill(Json skill);
  QCoro::Task<> openServer(Json server);

 private:
  QCoro::Task<> _loadSkills();
  QCoro::Task<> _loadServers();
  void _scrollToTab();
  void _rebuildSkills();
  void _rebuildServers();
  // The tiles follow a change of the state in place while the list stands.
  void _refreshServers();
  void _syncAdds();
  void _start(std::function<QCoro::Task<>()> make);

  MachinesFace _face;
  AppState* _state;
  int _tab;
  Screens _screens;
  std::optional<QList<Json>> _skills, _servers;
  std::optional<QString> _skillsError, _serversError;
  bool _skillsUnsupported = false, _serversUnsupported = false;
  bool _scrolled = false;
  QVBoxLayout* _skillsBox = nullptr;
  QVBoxLayout* _serversList = nullptr;
  QWidget* _serversBox = nullptr;
  AppButton* _skillAdd = nullptr;
  AppButton* _mcpAdd = nullptr;
  QHash<QString, QPointer<AppSwitch>> _switches;
  QList<QPointer<McpTile>> _tiles;
  QStringList _tileIds;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;
};

}  // namespace settings
