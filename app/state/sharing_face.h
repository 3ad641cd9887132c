#pragma once

// What the share dialog of a chat or project holds: the federation's status
// and list reloads (of FederationFace), the open chat and the projects to
// tell whether the shared target is open, and what a change of its shares
// does to the open chat. Built on SessionFace: once the session is gone it
// reads empty and does nothing.
//
//   SharingFace sharing(state);          // from AppState& or AppState*
//   co_await sharing.refreshLists();
//   if (openedHere) sharing.ensureThreadLive();

#include <QPointer>

#include "core/json.h"
#include "state/federation_face.h"

class AppState;

class SharingFace : public FederationFace {
 public:
  using FederationFace::FederationFace;

  // The open chat (null when none is open) and the listed projects (an
  // empty list once gone).
  const Json& openChat() const;
  const Json& projects() const;

  // Runs the live stream of the open chat when it is shared, stops it when not.
  void ensureThreadLive() const;
  // Leaves the open chat for an empty new one.
  void newChat() const;
};
