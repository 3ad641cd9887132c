#pragma once

// What the machine screens and chips hold: the machines list and its reload,
// the open chat's machine and access level and their changes. Built on
// SessionFace: once the session is gone it reads empty and does nothing.

#include <QPointer>
#include <QString>
#include <QCoroTask>
#include <optional>

#include "core/json.h"
#include "state/session_face.h"

class AppState;

class MachinesFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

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
};
