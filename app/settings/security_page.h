#pragma once

// The security section: this device's key, the ways into two-factor codes,
// passkeys and the password; the active sessions, the connected agents and
// the sign-in history, with ending one or all sessions and agents.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/machines_face.h"

class QVBoxLayout;

namespace settings {

// The texts of the page, pure over their inputs.
namespace security {
// Seconds under 1e11 become milliseconds; ISO texts as written; else none.
std::optional<QDateTime> parseTime(const Json& v);
QString relativeTime(const std::optional<QDateTime>& moment, const QDateTime& now);
QString formatDateTime(const std::optional<QDateTime>& moment, const QDateTime& now);
QString platformLabel(const QString& platform);
QString sessionIcon(const QString& platform);
QString sessionTitle(const Json& session);
// Throw on a value of another type where a list belongs.
Json parseSessions(const Json& answer);
Json parseAgents(const Json& answer);
Json parseEvents(const Json& answer);
bool isAlert(const Json& event);
QString grantsText(const Json& agent);
}  // namespace security

class SecurityPage : public QWidget {
  Q_OBJECT
 public:
  SecurityPage(MachinesFace session, std::function<void()> signOut, QWidget* parent = nullptr);

  // The present time of the page's texts; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }

  bool loading() const { return _loading; }
  bool refreshing() const { return _refreshing; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<Json>& sessions() const { return _sessions; }
  const std::optional<Json>& agents() const { return _agents; }
  const std::optional<Json>& events() const { return _events; }

  void reload();

 private:
  bool _allPresent() const { return _sessions && _agents && _events; }
  bool _bulkBusy() const { return _revokingOthers || _revokingAllAgents; }
  static QCoro::Task<> _load(QPointer<SecurityPage> self, bool background);
  enum class Revoke { session, others, agent, allAgents };
  static QCoro::Task<> _revoke(QPointer<SecurityPage> self, Revoke kind, Json record);
  static QCoro::Task<> _changePassword(QPointer<SecurityPage> self);
  void _rebuild();
  void _buildProtection(QVBoxLayout* col, const Json& sessions, bool narrow);
  QWidget* _sessionRow(const Json& s, bool narrow);
  QWidget* _agentRow(const Json& a);
  QWidget* _eventRow(const Json& e);

  MachinesFace _session;
  std::function<void()> _signOut;
  core::Clock* _clock = &core::systemClock();
  std::optional<Json> _sessions, _agents, _events;
  bool _loading = true;
  bool _refreshing = false;
  std::optional<QString> _error;
  QSet<QString> _revokingSessions, _revokingAgents;
  bool _revokingOthers = false, _revokingAllAgents = false;
  bool _showAllEvents = false;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
  platform::TaskSet _tasks;  // the page's loads; they are aborted with it
};

}  // namespace settings
