#pragma once

// What the machine screens and chips hold: the client and notice line, the
// machines list and its reload, the open chat's machine and access level and
// their changes. A guarded handle like SessionFace: once the session is gone
// it reads empty and does nothing.

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "state/session_face.h"

class Api;
class AppState;
class QObject;

class MachinesFace {
 public:
  MachinesFace() = default;
  // Implicit: a caller holding the state hands it on as it stands.
  MachinesFace(AppState& state);
  MachinesFace(AppState* state);
  MachinesFace(const QPointer<AppState>& state);

  // False once the session is gone.
  explicit operator bool() const { return !_state.isNull(); }

  std::shared_ptr<Api> api() const;
  void say(const QString& text, bool bad = false) const;
  SessionFace session() const { return SessionFace(_state); }

  // The listed machines (null before the first load), this server's own
  // entry, and whether the list is an old one kept after a failed load.
  const Json& machines() const;
  const Json& serverMachine() const;
  bool machinesOld() const;
  const Json* machine(const QString& id) const;
  QCoro::Task<> loadMachines() const;
  // "online", "silent" or "offline" of a listed record.
  static QString statusOf(const Json* machine);

  // The open chat; null when none is open.
  const Json& openChat() const;
  // True when `chatId` is the assistant's own chat.
  bool isAssistantChat(const QString& chatId) const;

  // The open chat's machine (none: the main server), its name and status.
  std::optional<QString> executorId() const;
  QString machineName(const std::optional<QString>& id) const;
  QString machineStatus(const std::optional<QString>& id) const;
  QString serverLabel() const;
  QCoro::Task<> chooseExecutor(std::optional<QString> id) const;
  // "full" or "limited".
  QString access() const;
  QCoro::Task<> setAccess(QString level) const;

  QMetaObject::Connection onChanged(QObject* context, std::function<void()> slot) const;

 private:
  QPointer<AppState> _state;
};
