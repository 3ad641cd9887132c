#pragma once

// What the settings pages and the assistant's section and cards hold: how
// the chat shows a reply at work, the assistant, and the open project with
// the project list. Built on SessionFace: once the session is gone it reads
// empty and its actions do nothing.
//
//   AccountFace account(state);          // from AppState& or AppState*
//   if (AssistantHub* hub = account.assistant()) platform::quietly(hub->load());

#include <QPointer>
#include <QString>
#include <optional>

#include "core/json.h"
#include "state/activity.h"
#include "state/session_face.h"

class AppState;
class AssistantHub;

class AccountFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // What the chat shows while a reply works; the default once gone.
  ActivityView activityView() const;
  void setActivityView(ActivityView view) const;

  // The assistant, made on first ask; null once the session is gone.
  AssistantHub* assistant() const;
  // The assistant if already made; null otherwise and once gone.
  const AssistantHub* assistantIfMade() const;
  // Brings the assistant's chat row in line with an info in the answer's form.
  void syncAssistantThread(const Json& info) const;

  // Whether the session polls for notices itself and shows them on the
  // desktop; false once gone.
  bool pollsNotices() const;

  // The open project (none outside one) and the listed projects (an empty
  // list once gone).
  std::optional<QString> projectId() const;
  const Json& projects() const;
};
