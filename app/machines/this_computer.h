#pragma once

// The agent on this computer as the settings show it: the install page that
// registers this computer and installs (or reinstalls) the agent with its
// progress lines, and the this-computer card with the agent's state and
// this machine's agent permissions.

#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/machines_face.h"

class AppButton;
class AppTextField;
class QPlainTextEdit;
class QVBoxLayout;

namespace machines {

class CatalogLoader;
class SystemAgentHost;

class LocalInstall : public QWidget {
  Q_OBJECT
 public:
  enum class Stage { form, run, done, failed };
  static constexpr int kKeptLines = 5000;

  LocalInstall(MachinesFace state, SystemAgentHost& host, std::optional<Json> status, std::optional<Json> machine,
               QWidget* parent = nullptr);

  Stage stage() const { return _stage; }
  const QStringList& lines() const { return _lines; }
  const QStringList& chosen() const { return _chosen; }
  const std::optional<QString>& installedId() const { return _installedId; }
  bool ready() const;
  // Closes the dialog it is shown in.
  std::function<void()> onClose;

 private:
  void _build();
  void _fillGrants();
  void _line(const QString& text);
  QCoro::Task<> _start();
  QString _name() const;

  MachinesFace _state;
  SystemAgentHost& _host;
  std::optional<Json> _status;
  std::optional<Json> _machine;
  std::optional<QString> _device;
  CatalogLoader* _loader = nullptr;
  QStringList _chosen;
  Stage _stage = Stage::form;
  QStringList _lines;
  std::optional<QString> _error;
  std::optional<QString> _installedId;
  QString _nameText;

  QVBoxLayout* _outer = nullptr;
  QWidget* _page = nullptr;
  AppTextField* _nameField = nullptr;
  QWidget* _grants = nullptr;
  AppButton* _install = nullptr;
  QPlainTextEdit* _log = nullptr;
};

// Opens the install page as a dialog a tap outside does not close; ends when
// it has closed.
QCoro::Task<> openLocalInstall(QWidget* context, MachinesFace state, SystemAgentHost& host,
                               std::optional<Json> status, std::optional<Json> machine);

class ThisComputerCard : public QWidget {
  Q_OBJECT
 public:
  // host: the shared agentHost() unless a test gives another.
  explicit ThisComputerCard(MachinesFace state, SystemAgentHost* host = nullptr, QWidget* parent = nullptr);

  bool loaded() const { return _loaded; }
  const std::optional<Json>& status() const { return _status; }
  QCoro::Task<> install();

 private:
  QCoro::Task<> _load();
  void _refresh();
  const Json* _machineRecord() const;
  // This computer among the listed machines while it is online without an
  // agent found here (its own link of the app): same name and platform.
  const Json* _onlineHere() const;

  MachinesFace _state;
  SystemAgentHost& _host;
  std::optional<Json> _status;
  bool _loaded = false;
  QVBoxLayout* _outer = nullptr;
  QWidget* _body = nullptr;
  std::string _shown;
  platform::TaskSet _tasks;  // its status load; it is aborted with the card
};

// The card as the settings register it.
QWidget* thisComputerCard(MachinesFace state, QWidget* parent = nullptr);

}  // namespace machines
