#pragma once

// The personal assistant's client state of one session: its info, tasks and
// their steps, the approval cards and the id of its own chat. Listeners are
// told of every change; the session state makes one hub and disposes it.

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/assistant_api.h"
#include "api/assistant_info.h"
#include "api/assistant_records.h"
#include "core/json.h"
#include "platform/async.h"

class Api;
class QTimer;

// The avatar kind the assistant wears ("frog" until an info says otherwise).
// Views without a kind of their own follow its `changed`.
class AvatarKindValue : public QObject {
  Q_OBJECT
 public:
  const QString& value() const { return _value; }
  // An equal value notifies nobody.
  void set(const QString& kind);

 Q_SIGNALS:
  void changed(const QString& kind);

 private:
  QString _value = QStringLiteral("frog");
};

AvatarKindValue& currentAvatarKind();

// The brief of an approval card from its summary.
QString approvalCardBrief(const QString& summary);

class AssistantHub {
 public:
  using Approval = AssistantApproval;
  static constexpr qint64 kSettledMs = 15000;
  static constexpr int kPollMs = 15000;

  explicit AssistantHub(std::shared_ptr<Api> api);
  ~AssistantHub();
  AssistantHub(const AssistantHub&) = delete;
  AssistantHub& operator=(const AssistantHub&) = delete;

  // Told after each finished load (none after a 404 or the disabled error)
  // and after a new chat id.
  std::function<void(const std::optional<AssistantInfo>& info)> onLoaded;
  std::function<void(const QString& id, bool allow, const Json& answer)> onApprovalDecided;
  // The assistant chat id the session keeps across starts.
  std::optional<QString> keptThreadId;
  // The present time; tests drive it.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

  AssistantApi client() const { return AssistantApi(_api); }

  // Single flight; errors never reach the caller.
  QCoro::Task<> load();
  void set(std::optional<AssistantInfo> info);
  // A record in the answer's form; anything else is ignored.
  void set(const Json& record);
  void markDisabled();
  void dispose();

  const std::optional<AssistantInfo>& info() const { return _info; }
  // The info in the answer's form (AssistantInfo::toJson); none without one.
  const std::optional<Json>& record() const { return _record; }
  bool loaded() const { return _loaded; }
  bool disabled() const { return _disabled; }
  bool isDisposed() const { return _disposed; }
  // True while the hub exists; views that outlive it check it.
  std::shared_ptr<const bool> lifetime() const { return _alive; }

  std::optional<QString> threadId() const;
  bool isThread(const std::optional<QString>& id) const { return id && threadId() == id; }
  std::optional<QString> tasksProjectId() const;
  bool isTasksProject(const std::optional<QString>& projectId) const {
    return projectId && tasksProjectId() == projectId;
  }
  QString name() const;
  bool enabled() const;
  // The state's "thread_running" / "thread_unread"; none without an info.
  std::optional<bool> threadRunning() const;
  std::optional<bool> threadUnread() const;
  void setLocalThreadUnread(bool unread, bool markedUnread);

  // Makes sure the assistant's chat exists (one shared request); errors pass on.
  QCoro::Task<QString> thread();

  const std::vector<AssistantTask>& tasks() const { return _tasks; }
  const std::map<QString, TaskProgress>& progress() const { return _progress; }
  QCoro::Task<> loadTasks();
  QCoro::Task<> loadApprovals();
  // Polls the tasks every 15 s while any watcher is registered; the function
  // given back unregisters (once).
  std::function<void()> watch();
  bool polling() const;
  int activeTasks() const;
  int waitingTasks() const;
  std::vector<AssistantTask> runningTasks() const;
  QCoro::Task<Json> stopAll();

  // Approval cards.
  const std::vector<Approval>& approvals() const { return _approvals; }
  const QSet<QString>& threadWaiting() const { return _threadWaiting; }
  static QString toolLabel(const QString& tool);
  void mergeApprovals(const std::vector<Approval>& server);
  void syncThreadActions(const Json& actions);
  void clearLocalThreadWaiting() { _threadWaiting.clear(); }
  // None on success and on an already decided action, else the card's error text.
  QCoro::Task<std::optional<QString>> decide(QString id, bool allow);
  void markExternalDecision(const QString& id, const QString& outcome);

  // The settings page's saves, sent one after another. They belong to the
  // session, so saves begun as the page closes still end.
  struct Saves {
    std::shared_ptr<platform::Completion> chain = platform::Completion::done();
    int pending = 0;
  };
  Saves& saves() { return _saves; }
  // One reload `ms` from now; a later call moves it. Dropped on dispose.
  void reloadIn(int ms);
  bool reloadPending() const;

  // Listeners, told on every change until disposed.
  int listen(std::function<void()> listener);
  void unlisten(int token);

  static bool isAssistantDisabled(std::exception_ptr error) { return ::isAssistantDisabled(error); }
  static QString assistantError(std::exception_ptr error) { return ::assistantError(error); }

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _ensure();
  QCoro::Task<> _loadProgress();
  void _notify();
  void _expire(const QDateTime& now);
  bool _young(const QString& id) const { return _decidedAt.contains(id); }
  void _syncLive();

  std::shared_ptr<Api> _api;
  std::optional<AssistantInfo> _info;
  std::optional<Json> _record;
  std::vector<AssistantTask> _tasks;
  // Task loads overlap (the poll, each watch, taps): only the newest asked is kept.
  quint64 _tasksAsked = 0;
  std::map<QString, TaskProgress> _progress;
  std::vector<Approval> _approvals;
  QHash<QString, QDateTime> _decidedAt;
  QSet<QString> _threadWaiting;
  bool _disabled = false;
  bool _loaded = false;
  bool _disposed = false;
  int _watchers = 0;
  std::unique_ptr<QTimer> _pollTimer;
  std::unique_ptr<QTimer> _reloadTimer;
  Saves _saves;
  std::shared_ptr<platform::Completion> _loading;
  std::shared_ptr<platform::Completion> _ensuring;
  std::optional<QString> _ensuredId;
  std::exception_ptr _ensureError;
  std::vector<std::pair<int, std::function<void()>>> _listeners;
  int _nextListener = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);  // false once destroyed
};
