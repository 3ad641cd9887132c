#pragma once

// The updates section: the versions block for everyone; for administrators the agents' branch
// checks (with the approval devices) and the server's own updates with the deploy button.

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "project/version_info.h"
#include "state/session_face.h"

class SessionUpdater;
class ApprovalSigner;
class QTimer;
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

struct CiBrief {
  QStringList areas;
  QString feature;
};
CiBrief ciBrief(const Json& run);
// The first 7 characters when there are 8 or more.
QString short7(const QString& text);
// The server is still on its first look at the main line.
bool updatesUnknown(const Json& answer);
// "изменение", "изменения" or "изменений" for n.
QString changesWord(qint64 n);
// "Файлы (13): a, b, … l…": the first 12 files; empty without files.
QString ciFilesLine(const Json& run);
// The last `n` lines of the trimmed log, in order.
QStringList lastLogLines(const QString& log, int n = 8);
// "compare_url" when it is a page of the GitHub website, else none.
std::optional<QString> githubCompare(const Json& run);

struct CiLists {
  QList<Json> waiting;  // "owner" and "ready", in the server's order
  QList<Json> recent;   // the first 5 of the rest that are not "superseded"
  bool error = false;   // a recent run failed
};
CiLists ciLists(const Json& answer);
QString decisionNotice(bool allow, const Json& answer);

// The approval devices of the account: listed, this one marked, removal with the password.
class ApprovalDevices : public QWidget {
  Q_OBJECT
 public:
  ApprovalDevices(SessionFace session, std::shared_ptr<ApprovalSigner> signer, QWidget* parent = nullptr);
  const std::optional<QList<Json>>& keys() const { return _keys; }
  std::shared_ptr<platform::Completion> work() const { return _work; }
  QCoro::Task<> load();

 private:
  void _rebuild();
  SessionFace _session;
  std::shared_ptr<ApprovalSigner> _signer;
  std::optional<QList<Json>> _keys;
  std::optional<QString> _keyId;
  bool _canSign = false;
  QVBoxLayout* _box;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;  // its loads; they are aborted with it
};

class CiRuns : public QWidget {
  Q_OBJECT
 public:
  explicit CiRuns(SessionFace session, QWidget* parent = nullptr);
  const Json& answer() const { return _answer; }
  bool deciding() const { return _deciding.has_value(); }
  std::shared_ptr<platform::Completion> work() const { return _work; }
  QCoro::Task<> load();
  QCoro::Task<> decide(Json run, bool allow);
  ApprovalDevices* devices() const { return _devices; }

 private:
  void _rebuild();
  SessionFace _session;
  Json _answer;
  std::optional<QString> _deciding;
  std::shared_ptr<ApprovalSigner> _signer;
  ApprovalDevices* _devices = nullptr;
  QVBoxLayout* _box;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;  // its loads; they are aborted with it
};

class ServerUpdates : public QWidget {
  Q_OBJECT
 public:
  explicit ServerUpdates(SessionFace session, QWidget* parent = nullptr);
  ~ServerUpdates() override;
  // The clock of the pause after a deploy before the reload; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }

  const Json& answer() const { return _answer; }
  bool reloadPending() const;
  // Runs the pending reload now, as its timer would.
  void fireReload();
  std::shared_ptr<platform::Completion> work() const { return _work; }
  QCoro::Task<> load();
  QCoro::Task<> deploy();

 private:
  void _rebuild();
  SessionFace _session;
  core::Clock* _clock = &core::systemClock();
  Json _answer;
  bool _deploying = false;
  QTimer* _reload = nullptr;
  QVBoxLayout* _box;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;  // its loads; they are aborted with it
};

class UpdatesPage : public QWidget {
  Q_OBJECT
 public:
  UpdatesPage(SessionFace session, SessionUpdater* updater, QWidget* parent = nullptr);
  project::VersionInfo* versionInfo() const { return _version; }
  CiRuns* ciRuns() const { return _ci; }
  ServerUpdates* serverUpdates() const { return _updates; }

 private:
  project::VersionInfo* _version = nullptr;
  CiRuns* _ci = nullptr;
  ServerUpdates* _updates = nullptr;
};

// The account record's "role" is "admin".
bool isAdmin(const SessionFace& session);

}  // namespace settings
