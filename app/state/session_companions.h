#pragma once

// The session's companions in the form the session start needs them: the
// assistant hub, the outbox and the media composer of an Api (the drafts
// are in drafts.h). Each grows with its own screens.

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/async.h"
#include "state/drafts.h"

class Api;

// True when the error means the server cannot be reached: a time-out, a
// transport failure or abort, 408/502/503/504, or 409 "federation_unavailable".
bool isOffline(std::exception_ptr error);

// The personal assistant's client state of one session.
class AssistantHub {
 public:
  explicit AssistantHub(std::shared_ptr<Api> api);
  ~AssistantHub() { *_alive = false; }
  AssistantHub(const AssistantHub&) = delete;
  AssistantHub& operator=(const AssistantHub&) = delete;

  // Called after each successful load with the record, with null when the
  // server reports the assistant disabled, and with the new record when a new
  // chat id is learnt.
  std::function<void(const Json& record)> onInfo;
  std::function<void(const QString& id, bool allow, const Json& answer)> onApprovalDecided;

  // Single flight; a failure marks the hub disabled only when the server says so.
  QCoro::Task<> load();
  void set(const Json& record);
  void dispose();

  // The assistant record as kept: any value to a record (a map) or none.
  static std::optional<Json> parse(const Json& value);

  const std::optional<Json>& record() const { return _record; }
  bool disabled() const { return _disabled; }
  bool isDisposed() const { return _disposed; }
  std::optional<QString> hint;  // chat id kept from an earlier session
  std::optional<QString> threadId() const;
  bool isThread(const std::optional<QString>& id) const { return id && threadId() == id; }
  bool enabled() const;
  // The project that holds the assistant's tasks ("tasks_project_id").
  std::optional<QString> tasksProjectId() const;
  bool isTasksProject(const std::optional<QString>& projectId) const {
    return projectId && tasksProjectId() == projectId;
  }
  int activeTasks() const { return 0; }  // the hub's task list is not kept yet
  // Whether a record is loaded; the name ("Помощник" when none).
  bool loaded() const { return _record.has_value(); }
  QString name() const;
  // Makes sure the assistant's chat exists (one shared request) and gives its
  // id; a 403 "assistant_disabled" marks the hub disabled and fails.
  QCoro::Task<QString> thread();
  static bool isAssistantDisabled(std::exception_ptr error);
  static QString assistantError(std::exception_ptr error);
  // The loaded state's "thread_running" / "thread_unread"; none before a load.
  std::optional<bool> threadRunning() const;
  std::optional<bool> threadUnread() const;
  // Records the chat's read state in the loaded state; nothing before a load.
  void setLocalThreadUnread(bool unread, bool markedUnread);

  // An approval card of the hub.
  struct Approval {
    QString id;
    QString tool;
    QString what;     // the tool's label
    QString summary;  // white space folded, trimmed
    std::optional<QString> outcome;  // "allowed", "declined" or "gone"
    bool busy = false;
  };
  const std::vector<Approval>& approvals() const { return _approvals; }
  // Ids taken as waiting from the assistant's chat.
  const QSet<QString>& threadWaiting() const { return _threadWaiting; }
  // The last failed decision's text, or empty.
  QString decideError;
  // The present time (UTC); tests drive it.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
  // Told whenever the approvals change.
  void listen(std::function<void()> listener) { _listeners.push_back(std::move(listener)); }

  static QString toolLabel(const QString& tool);
  // The assistant chat's actions: waiting ones become approvals, the others
  // settle the hub's undecided approvals as "gone".
  void syncThreadActions(const Json& actions);
  void clearLocalThreadWaiting() { _threadWaiting.clear(); }
  void markExternalDecision(const QString& id, const QString& outcome);
  QCoro::Task<> decide(QString id, bool allow);

 private:
  QCoro::Task<> _load();
  void _notify();
  Approval* _approval(const QString& id);
  // Drops approvals decided more than 15 s ago; true when any went.
  bool _dropSettled(const QDateTime& now);

  QCoro::Task<> _ensureThread();
  std::shared_ptr<platform::Completion> _threadMaking;
  std::exception_ptr _threadError;
  std::vector<Approval> _approvals;
  QHash<QString, QDateTime> _decidedAt;
  QSet<QString> _threadWaiting;
  std::vector<std::function<void()>> _listeners;

  std::shared_ptr<Api> _api;
  std::optional<Json> _record;
  bool _disabled = false;
  bool _disposed = false;
  std::shared_ptr<platform::Completion> _loading;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);  // false once destroyed
};

// The media composer of one Api.
class MediaComposer {
 public:
  static MediaComposer& of(const Api* api);
  static void disposeOf(const Api* api);
  void textSent(const QString& draftKey, const QString& chatKey, const QString& text);
  Json saved() const { return Json(); }
  // Drops the chat's media draft; none is kept yet.
  void forget(const QString&) {}
  // Moves the media space of one key to another; none is kept yet, so
  // nothing moves.
  void rekey(const QString&, const QString&) {}
  bool disposed = false;
};
