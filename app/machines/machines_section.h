#pragma once

// The settings section "Машины": this computer's card, the main server and
// the user's machines with their state; a details sheet per machine with
// trust, the agent's permissions, rename, reinstall and disconnect; adding
// a machine by hand with the one-line install command and its one-time
// token, or over SSH by the server. Reloads the machine list every 5 seconds while it is on screen.

#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/machines_face.h"

class AppIconButton;
class QVBoxLayout;

namespace machines {

// A framed text with a button that copies it to the clipboard.
class CopyBox : public QWidget {
  Q_OBJECT
 public:
  explicit CopyBox(QString copyText, QWidget* parent = nullptr);
  bool copied() const { return _copied; }
  const QString& copyText() const { return _text; }

 private:
  QString _text;
  bool _copied = false;
  AppIconButton* _button = nullptr;
};

// The manual install dialog: the command to run and, for a new machine,
// its one-time token.
QWidget* installDialog(const QString& machineLabel, const QString& platformId, const QString& command,
                       std::optional<QString> machineToken, std::function<void()> onDone);

class MachinesSection : public QWidget {
  Q_OBJECT
 public:
  explicit MachinesSection(MachinesFace state, QWidget* parent = nullptr);
  ~MachinesSection() override;

  bool loaded() const { return _loaded; }
  const std::optional<QString>& errorText() const { return _error; }
  // Whether the section is the one on screen; set by the settings window.
  void setOnScreen(bool on);

  QCoro::Task<> details(QString id);
  QCoro::Task<> rename(Json record);
  QCoro::Task<> trust(Json record, bool on);
  QCoro::Task<bool> revoke(Json record);
  QCoro::Task<> addManually(QString name);
  // The install page for a new machine (none) or one to install again.
  QCoro::Task<> install(std::optional<Json> record);
  // Asks first when the machine runs chats.
  QCoro::Task<> reinstall(Json record);

 private:
  void _rebuild();
  void _onState();
  void _tick();
  QCoro::Task<> _change(std::function<QCoro::Task<>()> action, QString failure);
  QWidget* _row(const Json& record, bool server);
  QString _stateLine(const Json& record) const;

  MachinesFace _state;
  bool _loaded = false;
  bool _refreshing = false;
  bool _onScreen = true;
  std::optional<QString> _error;
  std::string _seen;
  std::shared_ptr<void> _timer;
  QVBoxLayout* _outer = nullptr;
  QWidget* _body = nullptr;
  QWidget* _card = nullptr;
  platform::TaskSet _tasks;  // its machine list loads; they are aborted with it
};

}  // namespace machines
