#pragma once

// The state of one signed-in session: the account record, the lists, the
// kept data that makes an offline start possible, the background chat sync
// and, later, the open chat and sending. One object per sign-in; screens
// listen to changed(). Every operation runs on the one event loop and, after
// each wait, stops without effect once the state is disposed (and, before a
// disk write, once it is left).
//
//   auto state = std::make_unique<AppState>(api);
//   co_await state->identify();
//   co_await state->start();
//   ...
//   state->leave();
//   state->dispose();

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "state/file_shelf.h"
#include "core/json.h"
#include "core/ordered_map.h"
#include "platform/async.h"
#include "state/activity_step.h"
#include "state/chat_bundles.h"
#include "state/session_companions.h"
#include "state/thread_lists.h"

class Api;
namespace platform {
class Prefs;
}

class AppState : public QObject {
  Q_OBJECT

 public:
  explicit AppState(std::shared_ptr<Api> api, bool guest = false);
  ~AppState() override;

  // ---- Session and account ------------------------------------------------
  // The process-wide session epoch, raised by forgetSession; a state whose
  // copy differs no longer owns the kept session record.
  static inline quint64 sessionGeneration = 0;
  // Set by the test main: no shelf, no background chat sync by default.
  static inline bool underTestHarness = false;
  // The user's shelf; replaceable (tests). Null under the test harness.
  static std::function<std::shared_ptr<FileShelf>(const QString& server, const QString& userId)>
      shelfFor;

  std::shared_ptr<Api> api;
  const bool guest;
  Json me;  // null until identified
  bool meFromKept = false;
  std::shared_ptr<platform::Completion> starting;
  bool started = false;
  bool left = false;
  bool disposed = false;
  platform::Prefs* prefs = nullptr;
  std::shared_ptr<FileShelf> shelf;
  quint64 sessionGen;
  bool linkIsDown = false;
  bool catchingUp = false;
  bool catchUpPending = false;
  bool appPaused = false;
  // How long an offline start without kept lists waits for the catch-up.
  std::chrono::milliseconds catchUpWait{8000};
  // A one-chat window hands other chats to its main window.
  std::function<void(const Json& chat)> openElsewhere;

  QCoro::Task<> start();
  QCoro::Task<Json> identify();
  static std::optional<Json> keptMe(const QString& server, const platform::Prefs& prefs);
  static QString _meKey(const QString& server) { return QStringLiteral("kavri.me.") + server; }
  // The account record announces paged lists / chat bundles.
  bool threadPaging() const;
  bool chatBundleSupported() const;
  QString userId() const { return jsonString(me, "id").value_or(QString()); }

  QCoro::Task<> saveSession();
  bool _ownsSession() const;
  // Runs the task after every earlier queued session write; the chain goes
  // on whatever the task's outcome, the caller gets the task's own.
  static QCoro::Task<> _sessionWrite(std::function<QCoro::Task<>()> task);
  static QCoro::Task<> forgetSession();
  static QCoro::Task<> forgetKept(QString server, std::shared_ptr<FileShelf> shelf);
  static QString newId();

  void leave();
  void dispose();
  void notifyListeners();

  // Sets the one-line transient notice.
  void say(const QString& text, bool bad = false);
  static bool _isNetworkNotice(const QString& text);
  QString notice;
  bool noticeBad = false;
  int noticeSerial = 0;

  // ---- View preferences ---------------------------------------------------
  void _localPreferences(platform::Prefs& store);
  QString activityView = QStringLiteral("normal");
  QSet<QString> sidebarCollapsed;
  bool sidebarHidden = false;
  QString sidebarFilter = QStringLiteral("all");

  // ---- Link state and catch-up -------------------------------------------
  void _linkDown();
  void _linkUp(bool poll = false);
  QCoro::Task<> _catchUp();

  // ---- Lists --------------------------------------------------------------
  // Lists are replaced whole through these setters; each replacement raises
  // its revision, which the lists snapshot uses as the list's identity.
  const Json& threads() const { return _threads; }
  const Json& projects() const { return _projects; }
  void setThreads(Json rows);
  void setProjects(Json rows);
  void setMachines(Json rows, Json server, bool old);
  void setModelsData(Json data);

  Json archivedThreads = Json::array();
  Json archivedProjects = Json::array();
  Json attentionThreads = Json::array();
  bool attentionLoaded = false;
  bool attentionSupported = true;
  QStringList threadScopes{QStringLiteral("all"), QStringLiteral("unfiled"), QStringLiteral("top")};
  quint64 threadsGen = 0, projectsGen = 0, archiveGen = 0, machinesGen = 0;
  int machineLoads = 0;
  const Json& machines() const { return _machines; }
  const Json& serverMachine() const { return _serverMachine; }
  bool machinesOld() const { return _machinesOld; }
  std::optional<QDateTime> machinesAt;
  const Json& modelsData() const { return _modelsData; }
  bool modelsMissing = false;
  bool modelsLoading = false;
  std::optional<QDateTime> modelsAt;
  quint64 modelsGen = 0;
  QHash<QString, quint64> readRevisions;

  ThreadLists& threadLists();
  OwnerKey ownerKey() const;
  void _rebuildPagedThreads();

  QCoro::Task<> loadThreads();
  QCoro::Task<> loadThreadScope(QString scope, bool more = false, bool preserve = false);
  QCoro::Task<> loadProjects();
  QCoro::Task<> loadMachines();
  QCoro::Task<> loadModels();
  void _applyModelsData(const Json& data);
  bool _applyLists(const Json& value);

  // ---- Lists kept offline -------------------------------------------------
  void _keepLists();
  void _localChats();
  static Json _cloneJsonValue(const Json& value);
  static bool _jsonEqual(const Json& a, const Json& b);

  // ---- Kept chats and the background chat sync ----------------------------
  struct ChatIndexEntry {
    qint64 nextSeq = 0;
    QString updatedAt;
  };
  static constexpr int kMemoryChats = 40;
  static constexpr int kSyncRecent = 25;
  static constexpr int kSyncPage = 40;

  OrderedMap<QString, Json> memoryChats;
  OrderedMap<QString, ChatIndexEntry> chatIndex;
  bool chatSyncEnabled;
  std::chrono::milliseconds chatSyncDelay{2000};
  bool chatSyncPending() const { return _chatSyncTimer != nullptr; }
  bool chatSyncRunning() const { return _chatSync && !_chatSync->finished(); }

  QCoro::Task<> _loadChatIndex();
  void _scheduleChatSync();
  QCoro::Task<> _syncChatCache();
  QCoro::Task<> _runChatSync();
  std::optional<Json> _getMemoryChat(const QString& id);
  void _putMemoryChat(const QString& id, Json record);
  void _saveChatIndex();
  void _dropCachedChat(const QString& id);
  bool _maySync() const;
  bool _mayRunSync() const;

  // ---- Open chat (loaded parts) -------------------------------------------
  Json currentThread;  // null when no chat is open
  Json liveTurn;       // null while no reply is followed
  quint64 openGen = 0, loadGen = 0, olderGen = 0, watchGen = 0;
  bool loadingOlder = false, moreOlder = false;
  std::optional<QString> olderError;
  std::optional<qint64> windowFrom;
  Json lostReplyMark;
  Json actionsByTurn = Json::object(), sourcesByTurn = Json::object(),
       recordedByTurn = Json::object(), spentByTurn = Json::object(),
       contextsByTurn = Json::object(), routeMetaByTurn = Json::object(),
       effortsByTurn = Json::object();
  OrderedMap<QString, std::pair<qint64, qint64>> actionCounts;
  OrderedMap<QString, qint64> tookByTurn;
  StepsMap stepsByTurn;
  QHash<QString, bool> takenFlags;
  QHash<QString, Json> fullActions;
  QSet<QString> actionsLoading, stepsFull;
  QHash<QString, Json> takenTurns;
  std::function<void()> draftFlush;
  void _resetChatLoads();

  // ---- Sending and the outbox ---------------------------------------------
  Outbox& outbox();
  QString _outboxKey() const;
  bool directSending = false;
  std::shared_ptr<platform::Completion> flushing;
  bool sending() const { return directSending || (flushing && !flushing->finished()); }
  Drafts drafts;
  QString composerKey = QStringLiteral("new:");
  Json composerAttachments = Json::array();
  Json parkedAttachments = Json::object();  // composer key → attachment records
  QCoro::Task<> _retryOutbox();

  // ---- Assistant ----------------------------------------------------------
  AssistantHub& assistant();
  std::optional<QString> _assistantHintKey() const;
  QCoro::Task<> _applyKeptAssistant();
  void _keepAssistantThread(const std::optional<QString>& chatId);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> _start();
  QCoro::Task<> _runStart(quint64 attempt);
  QCoro::Task<> _catchUpThenLink();
  void _onAssistantInfo(const Json& record);

  Json _threads = Json::array();
  Json _projects = Json::array();
  Json _machines = Json::array();
  Json _serverMachine;
  bool _machinesOld = false;
  Json _modelsData;  // null until a models answer is known
  quint64 _threadsRev = 0, _projectsRev = 0, _modelsRev = 0, _machinesRev = 0;
  quint64 _startAttempt = 0;

  // Lists snapshot: the last written document and the revisions it was
  // written (or last found unchanged) from.
  std::optional<Json> _lastLists;
  struct ListRefs {
    quint64 projects = 0, threads = 0, models = 0, machines = 0;
  };
  std::optional<ListRefs> _lastListRefs;

  QTimer* _chatSyncTimer = nullptr;
  std::shared_ptr<platform::Completion> _chatSync;

  std::unique_ptr<ThreadLists> _threadLists;
  std::unique_ptr<AssistantHub> _assistant;
  std::unique_ptr<Outbox> _outbox;
  bool _prefsRead = false;

  QCoro::Task<> _syncOne(QString id, Json row, QPointer<AppState> self, bool* endPass);
};
