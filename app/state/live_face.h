#pragma once

// What the live reply and the agent's work hold as the chat screen shows
// them: the open chat, the followed turn and its stop, the auto line's
// switches, the actions waiting for a decision or an answer, and the work
// log's open turns. Built on SessionFace: once the session is gone it reads
// empty and its actions do nothing.
//
//   LiveFace live(state);                // from AppState& or AppState*
//   if (live.replying()) co_await live.stop();
//   co_await live.decide(action, true);

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>

#include <QCoroTask>
#include "core/json.h"
#include "state/activity.h"
#include "state/session_face.h"

struct LiveTurn;

class LiveFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // Tells one session from another while it lives; null once gone.
  const void* sessionKey() const;

  // The open chat (null when none), its id and its project.
  const Json& openChat() const;
  std::optional<QString> openChatId() const;
  std::optional<QString> projectId() const;
  // The projects list; null before it came and once gone.
  const Json& projects() const;
  // The shown messages, oldest first.
  const Json& messages() const;
  bool linkDown() const;
  QCoro::Task<> refreshChat() const;
  bool refreshingChat() const;

  // The followed turn's {"id"} (null while none), its reply, and whether a
  // reply runs or a message is being sent.
  const Json& liveTurn() const;
  const LiveTurn* live() const;
  bool replying() const;
  bool sending() const;
  QCoro::Task<> stop() const;
  // The agent is on for the open or new chat; whether its access level is
  // known yet.
  bool agentOn() const;
  bool accessKnown() const;
  // Puts text into the composer.
  void insertText(const QString& text) const;

  // What runs without the user: the autopilot, scheduled retries, admin mode.
  bool autopilotOn() const;
  QCoro::Task<> setAutopilot(double hours) const;
  QCoro::Task<> cancelAuto() const;
  QCoro::Task<> closeAdminAuto() const;

  // Actions of past turns by turn id, and the inputs waiting for an answer.
  const Json& actionsByTurn() const;
  Json pendingInputs() const;
  QCoro::Task<> checkPendingInputs() const;
  bool isMyInput(const Json& action) const;
  // Throws what the server refused; nothing once gone.
  QCoro::Task<> submitInput(QString id, bool allow,
                            std::optional<QString> value = std::nullopt) const;
  bool canDecide(const Json& action) const;
  bool deciding(const QString& id) const;
  // False when it was not decided (the session gone included).
  QCoro::Task<bool> decide(Json action, bool allow, bool chat = false) const;
  static bool awaitingDecision(const Json& action);
  static bool queued(const Json& action);

  // The work log: how much it shows, the turns opened, and whether a turn's
  // actions came cut (then its failed and total counts).
  ActivityView activityView() const;
  bool activityOpen(const QString& turnId) const;
  void toggleActivity(const QString& turnId) const;
  bool actionsCut(const QString& turnId) const;
  std::pair<qint64, qint64> actionCount(const QString& turnId) const;
  QCoro::Task<> loadTurnSteps(QString turnId) const;
  QCoro::Task<> loadTurnActions(QString turnId) const;

  // The session's present time (UTC); the wall clock once gone.
  QDateTime now() const;
};
