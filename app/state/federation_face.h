#pragma once

// What the federation pages hold: this server's federation status, the count
// of invitations not yet seen, and the reloads a federation change calls
// for. Built on SessionFace: once the session is gone it reads empty and does
// nothing.

#include <QPointer>
#include <QString>
#include <QCoroTask>

#include "core/json.h"
#include "state/federation.h"
#include "state/session_face.h"

class AppState;

class FederationFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // This server's federation status; all off once gone.
  const FedStatus& status() const;
  // Invitations from other servers not yet looked at.
  int incomingCount() const;
  void setIncomingCount(int count) const;

  // Reads the status again, and the chat lists that a share or a peer changes.
  QCoro::Task<> reload() const;
  QCoro::Task<> refreshLists() const;
};
