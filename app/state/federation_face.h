#pragma once

// What the federation pages hold: the client, the account and notice line,
// this server's federation status, the count of invitations not yet seen,
// and the reloads a federation change calls for. A guarded handle like
// SessionFace: once the session is gone it reads empty and does nothing.

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <memory>

#include "core/json.h"
#include "state/federation.h"
#include "state/session_face.h"

class Api;
class AppState;
class QObject;

class FederationFace {
 public:
  FederationFace() = default;
  // Implicit: a caller holding the state hands it on as it stands.
  FederationFace(AppState& state);
  FederationFace(AppState* state);
  FederationFace(const QPointer<AppState>& state);

  // False once the session is gone.
  explicit operator bool() const { return !_state.isNull(); }

  // The session's client; null once the session is gone.
  std::shared_ptr<Api> api() const;
  // The account record; null until identified and once gone.
  Json me() const;
  void say(const QString& text, bool bad = false) const;
  // The same session for what needs only it.
  SessionFace session() const { return SessionFace(_state); }

  // This server's federation status; all off once gone.
  const FedStatus& status() const;
  // Invitations from other servers not yet looked at.
  int incomingCount() const;
  void setIncomingCount(int count) const;

  // Reads the status again, and the chat lists that a share or a peer changes.
  QCoro::Task<> reload() const;
  QCoro::Task<> refreshLists() const;

  QMetaObject::Connection onChanged(QObject* context, std::function<void()> slot) const;

 private:
  QPointer<AppState> _state;
};
