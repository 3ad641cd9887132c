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
#include <variant>

#include "api/task_summary_api.h"
#include "core/failure_kind.h"
#include "core/json.h"
#include "core/ordered_map.h"
#include "platform/async.h"
#include "platform/file_shelf.h"
#include "platform/hand_out.h"
#include "platform/task_set.h"
#include "state/activity.h"
#include "state/activity_step.h"
#include "state/chat_bundles.h"
#include "state/federation.h"
#include "state/live_turn.h"
#include "state/media_send.h"
#include "state/outbox.h"
#include "state/outbox_file.h"
#include "state/session_companions.h"
#include "state/thread_lists.h"
#include "state/upload.h"

class Api;
class Notifier;
struct NoticePrefs;
namespace core {
class Wiring;
}
namespace platform {
class Prefs;
class AbortTrigger;
}
namespace net {
using AbortTrigger = platform::AbortTrigger;
}

struct AppStatePeer;

class AppState : public QObject {
  Q_OBJECT

 public:
  // `wiring`: the features the screens of this state call upward (none in
  // tests that build no screen: a face reached is then a soft check).
  explicit AppState(std::shared_ptr<Api> api, bool guest = false, std::shared_ptr<const core::Wiring> wiring = {});
  ~AppState() override;
  const std::shared_ptr<const core::Wiring>& wiring() const { return _wiring; }

  // ---- Session and account ------------------------------------------------
  std::shared_ptr<Api> api;
  const bool guest;

 private:
  std::shared_ptr<const core::Wiring> _wiring;
  // The session's store until one is given: in memory, this state's alone.
  std::shared_ptr<platform::Prefs> _ownPrefs;

 public:
  Json me;  // null until identified
  bool meFromKept = false;
  bool disposed = false;
  // The store every part of the session reads and writes (sessionPrefs): the
  // process's as the gate gives it, else the state's own. Never null.
  platform::Prefs* prefs = _ownPrefs.get();
  // What the session's screens hand to the desktop (save dialogs, outside
  // links); the system's unless a test hands its own.
  const platform::Desktop* desktop = &platform::systemDesktop();
  std::shared_ptr<FileShelf> shelf;
  // Makes the user's shelf when the session starts without one: under the
  // platform's folder unless a test hands its own; empty keeps nothing.
  using ShelfMaker =
      std::function<std::shared_ptr<FileShelf>(const QString& server, const QString& userId)>;
  ShelfMaker shelfFor = [](const QString& server, const QString& userId) {
    return FileShelf::of(server, userId);
  };
  bool linkIsDown = false;
  // A one-chat window hands other chats to its main window.
  std::function<void(const Json& chat)> openElsewhere;

  QCoro::Task<> start();
  QCoro::Task<Json> identify();
  static std::optional<Json> keptMe(const QString& server, const platform::Prefs& prefs);
  // The account record announces paged lists / chat bundles.
  bool threadPaging() const;
  QString userId() const { return jsonString(me, "id").value_or(QString()); }

  QCoro::Task<> saveSession();
  // Only the drafts' own file, in the same order as the session's writes:
  // the small write a pause in typing makes.
  QCoro::Task<> saveDrafts();
  quint64 draftsRestored = 0;
  // Forgets the kept session in `store`. Unless `keepOutboxes`, the unsent
  // messages and the drafts files of every server and user go too.
  static QCoro::Task<> forgetSession(platform::Prefs& store, bool keepOutboxes = false);
  // Every shelf under supportDir goes too.
  static QCoro::Task<> forgetKept(platform::Prefs& store, QString server, std::shared_ptr<FileShelf> shelf,
                                  QString supportDir = FileShelf::platformSupportDir());

  void leave();
  void dispose();
  void notifyListeners();

  // The push registrar of the session, once the home view made one (a child).
  QPointer<QObject> pushRegistrar;
  // The assistant's chat was opened from a notification.
  bool assistantOpenedByNotice = false;

  // Sets the one-line transient notice; a failure's is marked with its kind.
  // A bad offline one is dropped in the background and goes when the link is
  // back; an offline one, bad or not, goes when waiting messages went.
  void say(const QString& text, NoticeMark mark = {});
  // The bad notice of a thrown failure, of its kind.
  void say(const QString& text, const std::exception_ptr& why);
  QString notice;
  bool noticeBad = false;
  int noticeSerial = 0;
  std::function<void()> noticeUndo;  // the notice's undo; none for most
  // Notices that stay until the user reads them (a damaged waiting message
  // set aside, and where it went), newest last; kept in the preferences per
  // user and server, so a start that ends before they are read shows them
  // again.
  QStringList keptNotices;
  void readKeptNotice(const QString& text);

  // ---- View preferences ---------------------------------------------------
  ActivityView activityView;
  QSet<QString> sidebarCollapsed;
  bool sidebarHidden = false;
  // Each writes its preference without waiting and notifies.
  void setSidebarCollapsed(bool hidden);
  void toggleSidebar() { setSidebarCollapsed(!sidebarHidden); }
  // Keys beginning "day." are never kept.
  void toggleSection(const QString& key);

  // ---- Lists --------------------------------------------------------------
  // Lists are replaced whole through these setters; each replacement raises
  // its revision, which the lists snapshot uses as the list's identity.
  const Json& threads() const { return *_threads; }
  // The same list, shared: it stays as it is while the state moves on.
  std::shared_ptr<const Json> threadsShared() const { return _threads; }
  quint64 projectsRevision() const { return _projectsRev; }
  const Json& projects() const { return _projects; }
  void setThreads(Json rows);

  Json archivedProjects = Json::array();
  bool attentionSupported = true;
  const Json& machines() const { return _machines; }
  bool modelsMissing = false;
  QHash<QString, quint64> readRevisions;

  ThreadLists& threadLists();
  OwnerKey ownerKey() const;

  QCoro::Task<> loadThreads();
  QCoro::Task<> loadThreadScope(QString scope, bool more = false, bool preserve = false);
  QCoro::Task<> loadProjects();

  // Single flight: a call while one runs gets the running one. Never fails.
  QCoro::Task<> refreshLists();
  // Single flight; swallows every failure.
  QCoro::Task<> loadAttentionThreads();
  // Set once the first load of the lists (kept or from the server) ended.
  bool listsReady = false;
  // ---- Open chat (loaded parts) -------------------------------------------
  Json currentThread;  // null when no chat is open
  Json liveTurn;       // null while no reply is followed
  Json messages = Json::array();  // shown messages, oldest first
  bool loadingMessages = false;
  bool messagesFailed = false;  // the last load failed with nothing kept shown
  std::optional<QString> currentThreadId() const;
  // An empty new chat of the project; clears the notice line.
  void newChat(std::optional<QString> project = std::nullopt);
  // Brings the open chat up to date: one bundle (a tail or "unchanged" when
  // the shown state is known to the server) or the messages and their parts.
  // Fails with the message request's error (404 for a vanished chat).
  struct LoadOptions {
    bool clearLive;   // the end of a followed reply
    bool followLive;  // follow a reply found running
  };
  QCoro::Task<> loadMessages(LoadOptions options = {});
  QCoro::Task<> checkPendingInputs();
  quint64 loadGen = 0;
  bool loadingOlder = false, moreOlder = false;
  std::optional<QString> olderError;
  Json actionsByTurn = Json::object(), sourcesByTurn = Json::object(),
       recordedByTurn = Json::object(), spentByTurn = Json::object(),
       contextsByTurn = Json::object(), routeMetaByTurn = Json::object(),
       effortsByTurn = Json::object();
  OrderedMap<QString, std::pair<qint64, qint64>> actionCounts;
  OrderedMap<QString, qint64> tookByTurn;
  std::function<void()> draftFlush;
  // Awaits the next paint of the screen that shows the open chat.
  std::function<QCoro::Task<>()> chatPainted;

  // Makes the chat the open one: shows what is kept at once, loads it, marks
  // it read. Load errors other than connection problems reach the caller.
  QCoro::Task<> openThread(Json chat, std::optional<QString> at = std::nullopt, bool notified = false);
  // Single flight: a full reload of the open chat with the lists.
  QCoro::Task<> refreshChat();
  QCoro::Task<> loadOlder();
  std::optional<QString> projectId() const;
  // The sponsorship of a mirror chat (default: the open chat); never fails.
  QCoro::Task<> loadFedSponsor(std::optional<QString> chatId = std::nullopt);
  std::optional<QString> focusId;
  bool openedFromAssistantNotice = false;
  bool refreshingChat = false;
  Json unansweredTurn;  // the last turn when it ended without a reply
  // Model state of the open chat.
  std::optional<QString> composerModel;
  bool modelChosen = false;

  // ---- Following a reply (app_state_watch.cpp) ----
  std::shared_ptr<LiveTurn> live;
  // Bumped by paints that concern only the live row.
  IntNotifier liveTick;

  // ---- The open chat's live stream, stop, closed shares (app_state_live.cpp) ----
  void scrollToBottom();
  void focusMessage(const QString& messageId);
  int focusSerial = 0, scrollSerial = 0;

  // ---- Turn actions and steps (app_state_turn_parts.cpp) ----
  // (failed, total).
  std::pair<qint64, qint64> actionCount(const QString& turnId) const;

  // ---- Model and effort choice (app_state_models.cpp) ----
  // The model in use is composerModel; the user's pick of this session is
  // chosenModel while modelChosen is set.
  std::optional<QString> chosenModel;
  // The models answer's "models"; an empty list without one.
  const Json& modelList() const;
  Json currentModel() const;  // null when none is in use
  std::optional<QString> currentEffort() const;
  bool consiliumOn() const { return !consilium().is_null(); }

  // ---- Waiting inputs and approvals (app_state_inputs.cpp) ----
  // The inputs that wait for this user in any chat, each with "thread_id"
  // and "thread_title" where known.
  Json pendingInputs() const { return _pendingInputs; }
  static bool isActionAwaitingDecision(const Json& action);
  static bool isActionQueued(const Json& action);

  // ---- Sending and the outbox (app_state_outbox.cpp, app_state_post.cpp) ----
  Outbox& outbox();
  // False for a waiting message the disk did not take: it is only in memory.
  bool outboxKept(const QString& itemId) const;
  qsizetype outboxUnkeptCount() const { return outboxUnkept.size(); }
  // Queues one more write of what the disk refused (at quit: the exit path
  // drains the disk worker).
  void keepOutboxNow();
  bool sending() const { return directSending || (flushing && !flushing->finished()); }
  Drafts drafts;
  Json composerAttachments = Json::array();
  std::vector<UploadPtr> composerUploads;

  // Single flight: callers share the running flush run.
  std::shared_ptr<platform::Completion> flushOutbox();
  // An unsent message's files in display order: attachment records and the
  // uploads still under way.
  using UnsentFile = std::variant<Json, UploadPtr>;
  std::vector<UnsentFile> filesOf(const OutboxItem& item) const;
  Json newTools = Json::object();  // kind → (name → bool)
  Json newIntegrationsOff;         // a list or null
  bool accessKnown() const;

  // The chat the message went to; none when nothing was posted. `typed` is
  // the composer's text when it differs from the message (a quote added):
  // the draft the send clears, written with the message's record.
  std::optional<QString> post(QString text, Json replyTo = Json(), std::optional<QString> replyToId = std::nullopt,
                              std::optional<bool> steer = std::nullopt, std::optional<QString> typed = std::nullopt);
  void retryOutboxItem(const QString& id);
  // Texts the composer takes once.
  std::optional<QString> composeText, insertedText;
  void compose(const QString& text);
  void restoreMediaAttachments(const Json& records);
  // The chat's media kind as the server keeps it: sets "media_mode" of the
  // open chat and of its rows, and notifies when something changed.
  void mediaModeSaved(const QString& chatId, const QString& mode);

  // ---- Uploads (app_state_uploads.cpp) ----
  // Bumped by progress reports, which do not notify.
  IntNotifier uploadProgress;

  // One file handed to the composer: bytes (with a name), a path, or a
  // picked file.
  struct PickedItem {
    std::optional<QByteArray> bytes;
    std::optional<QString> name, path;
    PickedFilePtr xfile;
  };
  // Each waits for the uploads it started.
  QCoro::Task<> attach(QString name, QByteArray bytes);
  QCoro::Task<> attachPicked(std::vector<PickedItem> items);
  QCoro::Task<> attachPaths(QStringList paths);
  QCoro::Task<> attachXFiles(std::vector<PickedFilePtr> files);
  // Runs a file-reading task with choosingCount raised.
  QCoro::Task<> choosing(std::function<QCoro::Task<>()> task);
  int uploading() const;
  void retryUpload(const UploadPtr& upload);
  void cancelUpload(const UploadPtr& upload);
  // The photo editor's result replaces an upload or an attachment record.
  QCoro::Task<> reattach(std::variant<UploadPtr, Json> old, QString name, QByteArray bytes);
  void unattach(const Json& record);

  // ---- Direct send, queue, steer; edit, regenerate, retry (app_state_direct.cpp, app_state_edit.cpp) ----
  struct SendOptions {
    // A media message: posted as the studio made it in place of the
    // messages request; its own `withFiles` counts.
    std::optional<MediaSend> media;
    Json replyTo;  // the message replied to, or null
    std::optional<QString> replyToId;
    // Called with the chat id once the local copy is on screen.
    std::function<void(const QString& chatId)> shown;
    bool withFiles = true;  // the composer's attachments go along
  };
  // Sends without the outbox first; the chat id, or none when refused or
  // nothing went. Errors not handled here reach the caller after the notice.
  QCoro::Task<std::optional<QString>> send(QString text);
  QCoro::Task<std::optional<QString>> send(QString text, SendOptions options);
  // Deletes the open chat's queued message; its text.
  QCoro::Task<std::optional<QString>> unqueue();
  // Stops the running reply so the queued message goes at once.
  QCoro::Task<> sendQueuedNow();
  // Lets the outbox item go without its failed uploads.
  void sendWithoutMissing(const QString& itemId);

  // True when the server took the edit and its new turn is followed.
  QCoro::Task<bool> edit(Json message, QString text);
  QCoro::Task<> regenerate();
  QCoro::Task<> retry();
  bool canRetry() const;

  // ---- Chat options; view preferences, access, chat patches (app_state_options.cpp, app_state_view.cpp) ----
  // Without an open chat these read and change the chat not yet made; with
  // one they ask the server and land its answer (nothing changes before).
  bool agentOn() const;
  bool autopilotOn() const;
  QCoro::Task<> setAgent(bool on);
  // Above 0 turns it on.
  QCoro::Task<> setAutopilot(double hours);
  // True when applied.
  QCoro::Task<bool> setChatIntegrations(QStringList off);
  // Kind "mcp" or "skills"; no chat id: the chat not yet made.
  QCoro::Task<bool> setChatTool(std::optional<QString> chatId, QString kind, QString name, bool on);
  // The chat menus' one way to change a chat's fields; says `success` once done.
  QCoro::Task<> patchThread(Json row, Json fields, QString success);

  // ---- Federated chats; picker facts, limits, pictures (app_state_federated.cpp, app_state_picker.cpp) ----
  // Federated chats. The per-chat rules look only at the open chat.
  FedStatus fedStatus;
  std::optional<FedBudgetPrompt> fedBudgetPrompt;
  const FedSponsorMirror* fedSponsor() const;
  std::optional<QString> fedHostModel() const;
  // None: the user's own models.
  void setFedHostModel(const std::optional<QString>& id);
  bool fedNoAi() const;
  void setFedNoAi(bool on);
  bool fedOwnAllowed() const;
  // Yes: go on with the user's own models.
  void fedBudgetAnswer(bool yes);

  bool limitsNeedRefresh() const;
  QCoro::Task<> freshLimits();
  bool chipFactsNeedRefresh(const QString& provider) const;
  QCoro::Task<> freshChipFacts(QString provider);

  // Attachment thumbnails and project pictures, least recently used first.
  // A picture result is null for none, or tooBigToShow (compare by identity).
  using PictureBytes = std::shared_ptr<const QByteArray>;
  template <typename T>
  struct SharedLoad {
    platform::Latch done;
    T value{};
    std::exception_ptr error;
  };
  std::optional<QByteArray> keptThumb(const QString& id);

  // ---- Voice messages and dictation (app_state_voice.cpp) ----
  // One dictation under way: its recording goes to speech recognition and
  // the text waits in `dictated` for the composer of its key.
  struct Dictation {
    QByteArray audio;
    QString key;
    std::optional<QString> attachmentId;  // the recording once uploaded
    std::optional<QString> error;         // the last failure's user text
    bool cancelled = false;
    std::shared_ptr<platform::Latch> pause;  // the poll wait under way
  };
  using DictationPtr = std::shared_ptr<Dictation>;
  // The chat the voice message went to; none when refused.
  std::optional<QString> postVoice(QByteArray audio, Json bars, Json replyTo = Json(),
                                   std::optional<QString> replyToId = std::nullopt, double seconds = 0);
  // The audio of a voice attachment; none after a bad notice.
  QCoro::Task<std::optional<QByteArray>> voice(QString attachmentId);
  // Completes when the dictation is done, failed or dropped; never fails.
  std::shared_ptr<platform::Completion> dictate(QByteArray audio, QString key);
  std::optional<QString> takeDictated(const QString& key);
  void dropDictation(const DictationPtr& dictation);
  // A finished completion when the dictation is not listed with an error.
  std::shared_ptr<platform::Completion> retryDictation(const DictationPtr& dictation);
  std::vector<DictationPtr> dictationsOf(const QString& key) const;

  // ---- Read marks (app_state_marks.cpp) -----------------------------------
  QCoro::Task<> markThreadRead(Json row);
  QCoro::Task<bool> markThreadUnread(Json row, bool leave = false);
  bool isThreadUnread(const Json& row) const;
  bool assistantUnread() const;

  // ---- Notification modes (app_state_notify_modes.cpp) --------------------
  // Of the row, or of the open chat when none is given.
  QString threadNotifyMode(const Json* row = nullptr) const;
  QCoro::Task<> setThreadNotifyMode(QString mode, Json row = Json());
  bool isThreadMuted(const Json* row = nullptr) const;
  QCoro::Task<> toggleThreadMute();

  // ---- Chat and project changes (app_state_changes.cpp) -------------------
  QCoro::Task<> deleteThread(Json row);
  void showThreadProjects(const QStringList& projectIds);
  // Takes an unsent message out of the outbox; none when it is unknown or
  // being sent.
  std::optional<OutboxItem> takeFromOutbox(const QString& itemId, bool edit = true);

  // ---- Notices pass and loop (app_state_notices.cpp) ----------------------
  // Shows the session's notices and reminders; the home shell sets its openers.
  const std::shared_ptr<Notifier> notifier;
  QCoro::Task<int> checkNotices();
  void startNotices();
  void stopNotices();
  void clearNotice();
  int fedIncomingCount = 0;

  // ---- Reminders check (app_state_reminders.cpp) --------------------------

  // ---- Lifecycle (app_state_lifecycle.cpp) --------------------------------
  void paused();
  QCoro::Task<> resumed();
  // Shown but not the active window: neither paused nor in the foreground.
  bool appInactive = false;

  // ---- Counts (app_state_counts.cpp) --------------------------------------
  bool projectUnread(const Json& project) const;
  bool projectRunning(const Json& project) const;
  int unreadThreadsCount() const;
  int runningThreadsCount() const;
  bool hasAnyUnread() const;
  bool hasAnyRunning() const;

  // ---- Task overview (app_state_overview.cpp) -----------------------------

  // ---- Reply versions and hidden messages (app_state_versions.cpp) -------
  QCoro::Task<bool> hideMessage(Json message);

  // ---- Assistant ----------------------------------------------------------
  AssistantHub& assistant();
  // The hub when made; const readers treat none as a disabled assistant.
  const AssistantHub* assistantIfMade() const { return _assistant.get(); }

 Q_SIGNALS:
  void changed();

 private:
  // ---- Kept by the state for itself ----
  // Notices: the kind of the shown one.
  FailureKind noticeKind = FailureKind::other;
  // Icon and colour set here and not yet settled with the server.
  struct ProjectLook {
    std::optional<QString> icon;
    QString color;
    bool operator==(const ProjectLook&) const = default;
  };
  // Kept chats and the background chat sync.
  struct ChatIndexEntry {
    qint64 nextSeq = 0;
    QString updatedAt;
  };
  // Open chat: the generations of its open, older page and followed reply.
  quint64 openGen = 0, olderGen = 0, watchGen = 0;
  // The model of the open chat's last turn.
  std::optional<QString> lastTurnModel;
  // Messages marked taken, and by which turn.
  QHash<QString, bool> takenFlags;
  QHash<QString, Json> takenTurns;
  // Reading places of the chats left during this session: the key of the top
  // row in view and its top in the feed list's coordinates.
  struct KeptPlace {
    QString key;
    qreal top = 0;
    bool operator==(const KeptPlace&) const = default;
  };
  struct WatchSeed {
    QString turnId;
    Json model, routeMeta;
  };
  struct FlushPass {
    std::optional<QString> followTurn, followChat, answered;
    bool reload = false;
    QSet<QString> queuedChats;
  };
  struct OutboxTarget {
    QString chatId;
    Json chat;  // to create first, or null
    bool existing = false;
  };
  static constexpr qint64 kInMemoryLimit = 20'000'000;   // larger files are streamed
  static constexpr qint64 kFileLimit = 4'294'967'296;
  struct ChipFact {
    QString key, path;
  };
  // The task overview's fetch in progress: callers share its outcome.
  struct OverviewLoad {
    std::shared_ptr<platform::Completion> done;
    std::optional<TasksOverview> result;
  };

  // ---- Reached by the state itself, its faces and its tests ----
  // The listening language: "ru", "en", "zh" or "auto".
  QString speechLang() const;
  // The notice with an «Отменить» that runs `undo` (once, and clears it).
  void sayUndoable(const QString& text, std::function<void()> undo);
  // Adds a notice that stays until read (keptNotices).
  void keepNotice(const QString& text);
  // Session and account:
  // The process-wide session epoch, raised by forgetSession; a state whose
  // copy differs no longer owns the kept session record.
  static inline quint64 sessionGeneration = 0;
  quint64 sessionGen;
  bool chatBundleSupported() const;
  static QString newId();
  std::shared_ptr<platform::Completion> starting;
  bool started = false;
  bool left = false;
  bool catchingUp = false;
  bool catchUpPending = false;
  bool appPaused = false;
  // How long an offline start without kept lists waits for the catch-up.
  std::chrono::milliseconds catchUpWait{8000};
  // View preferences:
  // Turns whose work log is expanded; not kept.
  QSet<QString> openActivities;
  void setActivityView(ActivityView view);
  // Expanding also loads the turn's full steps and actions.
  void toggleActivity(const QString& turnId);
  QString sidebarFilter = QStringLiteral("all");
  // Lists:
  Json archivedThreads = Json::array();
  Json attentionThreads = Json::array();
  quint64 threadsGen = 0, projectsGen = 0, archiveGen = 0, machinesGen = 0;
  const Json& serverMachine() const { return _serverMachine; }
  bool machinesOld() const { return _machinesOld; }
  bool modelsLoading = false;
  quint64 modelsGen = 0;
  QCoro::Task<> loadMachines();
  QCoro::Task<> loadModels();
  QCoro::Task<> loadArchived();
  bool archiveLoading = false;
  std::optional<QString> archiveError;
  bool watchesMachine() const;
  // The present time (UTC); tests drive it.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
  void setProjects(Json rows);
  void setMachines(Json rows, Json server, bool old);
  void setModelsData(Json data);
  bool attentionLoaded = false;
  QStringList threadScopes{QStringLiteral("all"), QStringLiteral("unfiled"), QStringLiteral("top")};
  int machineLoads = 0;
  std::optional<QDateTime> machinesAt;
  const Json& modelsData() const { return _modelsData; }
  std::optional<QDateTime> modelsAt;
  // Asks the next refresh to reload this open chat: (chat id, openGen).
  std::optional<std::pair<QString, quint64>> reloadMark;
  // Per-project read-mark counters, raised when the read overlay changes a
  // project's unread state.
  QHash<QString, quint64> projectReadRevisions;
  QHash<QString, ProjectLook> pendingLooks;
  // Kept chats and the background chat sync:
  static constexpr int kMemoryChats = 40;
  static constexpr int kSyncRecent = 25;
  static constexpr int kSyncPage = 40;

  bool chatSyncRunning() const { return _chatSync && !_chatSync->finished(); }
  OrderedMap<QString, Json> memoryChats;
  OrderedMap<QString, ChatIndexEntry> chatIndex;
  bool chatSyncEnabled = true;
  std::chrono::milliseconds chatSyncDelay{2000};
  bool chatSyncPending() const { return _chatSyncTimer != nullptr; }
  // Open chat (loaded parts):
  quint64 messagesRevision = 0;
  // "running", or the open chat while a reply is followed or a send runs.
  bool isRunning(const Json& row) const;
  // The machine row with that id, or null.
  const Json* machine(const QString& id) const;
  StepsMap stepsByTurn;
  quint64 openSerial = 0, openRequests = 0;
  std::optional<qint64> unreadFromSeq;
  // The first chat a one-chat window opened.
  std::optional<QString> guestChatId;
  // The feed forgets its kept reading place of a chat.
  std::function<void(const QString& chatId)> forgetReadingPlace;
  QHash<QString, KeptPlace> places;
  std::chrono::milliseconds assistantWait{1500}, probeWait{4000};
  bool showingKept = false;  // shown from the caches; no server load since
  void retryUploadsNow();
  // Where a new chat runs: "server" or a machine id; none for the default.
  std::optional<QString> newExecutor;
  std::optional<qint64> windowFrom;
  // A followed reply given up after connection failures: (chat id, openGen).
  std::optional<std::pair<QString, quint64>> lostReplyMark;
  QHash<QString, Json> fullActions;
  QSet<QString> actionsLoading, stepsFull;
  bool forceFullLoad = false;
  // Absent: the last turn told nothing; a null: it had no effort.
  std::optional<Json> lastTurnEffort;
  // Following a reply (app_state_watch.cpp):
  std::optional<WatchSeed> watchSeed;
  // Follows one turn of the open chat until it ends, is given up or another
  // follow replaces it; the completion never fails. liveTurn holds the
  // followed turn's {"id"}; `live` its reply while liveTurn is set.
  std::shared_ptr<platform::Completion> watch(const QString& turnId,
                                              std::optional<QString> answers = std::nullopt);
  // The followed reply; null while none is followed.
  const LiveTurn* followedTurn() const;
  QTimer* paintTimer = nullptr;
  // The reconnection and reload pauses; tests replace it.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> watchWait;
  // The open chat's live stream, stop, closed shares (app_state_live.cpp):
  // Runs the live stream of a shared open chat, stops it for any other.
  void ensureThreadLive();
  static bool isSharedThread(const Json& chat);
  void removeClosedChat(const QString& chatId, bool tell = true);
  // Asks the server to stop the followed reply; says why when it cannot.
  QCoro::Task<> stop();
  quint64 threadLiveGen = 0;
  std::optional<QString> threadLiveId;
  // The reconnection pauses; tests replace it.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> liveWait;
  // Turn actions and steps (app_state_turn_parts.cpp):
  // The turn's actions to show: the full list once it is whole, else the
  // brief one from the chat load; empty for no turn.
  Json actionsOf(const std::optional<QString>& turnId) const;
  // The server cut the brief list and no whole list is held.
  bool actionsCut(const QString& turnId) const;
  // Fetch a cut turn's full actions / a turn's full step texts; never fail.
  QCoro::Task<> loadTurnActions(QString turnId);
  QCoro::Task<> loadTurnSteps(QString turnId);
  // A turn whose step texts are all there.
  static bool stepsComplete(const std::vector<ActivityStep>& steps);
  // Model and effort choice (app_state_models.cpp):
  std::optional<QString> modelsError;  // the last failed load, for the picker
  quint64 choiceSaves = 0;
  QCoro::Task<> chooseModel(QString id, std::optional<QString> effort = std::nullopt);
  QCoro::Task<> chooseSingleModel(QString id);
  QCoro::Task<bool> setConsilium(Json consilium);
  Json consilium() const;
  Json lastConsilium() const;
  bool pickerBillingError() const { return chipFactsFailed.contains(QStringLiteral("billing")); }
  static bool isHostModel(const std::optional<QString>& id);
  QHash<QString, QString> efforts;        // model id → the user's last effort
  Json newConsilium;                      // the new chat's consilium, or null
  QHash<QString, Json> pendingConsilium;  // chat id → consilium not yet sent
  QSet<QString> chipFactsFailed;
  QHash<QString, QDateTime> chipFactsFailedAt;  // a failed load waits a minute before the next
  std::optional<QString> explicitModel() const;
  // Waiting inputs and approvals (app_state_inputs.cpp):
  QSet<QString> decidingActionIds;
  // Answers (allow) or cancels an input; errors other than "not_waiting"
  // reach the caller.
  QCoro::Task<> submitInput(QString id, bool allow, std::optional<QString> value = std::nullopt);
  // Decides an approval of the open chat; true once the decision is settled.
  QCoro::Task<bool> decide(Json action, bool allow, bool chat = false);
  bool isActionDeciding(const QString& id) const { return decidingActionIds.contains(id); }
  bool canDecideAction(const Json& action) const;
  bool isMyInput(const Json& action) const;
  quint64 inputsGeneration = 0;
  std::shared_ptr<platform::Completion> inputsCheck;
  void syncAssistantThread(const Json& info);
  // Sending and the outbox (app_state_outbox.cpp, app_state_post.cpp):
  std::shared_ptr<platform::Completion> flushing;
  QHash<QString, std::vector<UploadPtr>> parkedUploads;  // composer key → uploads
  bool flushAgain = false;
  Json newChatOff() const;
  Json newChatTools() const;
  std::optional<QString> newChatAccess() const;
  // The access level of the open chat or of the chat about to be made.
  QString access() const;
  // The messages of another window's stored outbox; gives how many joined.
  int adoptWaiting(const std::optional<QString>& text, bool send = true);
  Json newThreadBody(const std::optional<QString>& projectId,
                     const std::optional<QString>& executor, const std::optional<QString>& access,
                     const std::optional<QString>& model, const Json& integrationsOff,
                     const Json& tools);
  static Json agentBody(bool autopilot);
  void insertText(const QString& text);
  qint64 uploadCounter = 0;
  bool directSending = false;
  QString composerKey = QStringLiteral("new:");
  Json parkedAttachments = Json::object();             // composer key → attachment records
  QHash<QString, std::vector<UploadPtr>> heldUploads;  // outbox item id → uploads
  QHash<QString, int> failedUploadCounts;
  int choosingCount = 0;  // files still being read into the composer
  QTimer* outboxTimer = nullptr;
  std::chrono::milliseconds outboxRetry{5000};
  // Waiting messages the outbox folder does not hold (a full disk, a file in
  // the folder's place): kept in memory and written again after
  // outboxDiskRetry and at every change until the disk takes them.
  QSet<QString> outboxUnkept;
  QTimer* outboxDiskTimer = nullptr;
  std::chrono::milliseconds outboxDiskRetry{5000};
  std::function<QCoro::Task<>(std::chrono::milliseconds)> queuePollWait;

  // The chat not yet made.
  bool newAgent = true, newAutopilot = false;
  std::optional<QString> newAccess;
  QString projectAccess(const std::optional<QString>& projectId) const;
  // Uploads (app_state_uploads.cpp):
  static constexpr int kUploadSlots = 4;
  static constexpr int kMaxAttachments = 20;
  static constexpr qint64 kSinglePostLimit = 850'000;       // larger bytes go resumably...
  static constexpr qint64 kRetrySinglePostLimit = 100'000;  // ...and on a retry, these
  static constexpr std::chrono::milliseconds kUploadRetryDelays[3]{
      std::chrono::seconds(2), std::chrono::seconds(6), std::chrono::seconds(18)};
  static OpenRange uploadFileOpenRead(const QString& path);
  int uploadsFailed() const;
  void retryFailedUploads();
  void clearAttachments();
  int uploadSlotsInUse = 0;
  std::deque<std::shared_ptr<platform::Latch>> uploadSlotWaiters;
  // When set, a back-off before an automatic retry starts no timer: the
  // hook gets its length and the action that ends it (tests).
  std::function<void(std::chrono::milliseconds, std::function<void()> end)> uploadPauseHook;
  // Stands in for the photo packer (tests).
  photo_pack::PhotoPacker uploadPacker;
  struct UploadRead {
    std::optional<QString> error;
    UploadPtr upload;
  };
  static QCoro::Task<UploadRead> readPathForUpload(QString path);
  // Direct send, queue, steer; edit, regenerate, retry (app_state_direct.cpp, app_state_edit.cpp):
  // Sends when no reply runs, else queues; true when something went.
  QCoro::Task<bool> sendFromBlock(QString text);
  // Into the open chat's queue behind the running reply.
  QCoro::Task<std::optional<QString>> queue(QString text);
  QHash<QString, Json> pendingAgent;  // chat id → agent settings not yet sent
  bool fedEditAllowed(const Json& message, bool own) const;
  bool fedRedoAllowed() const;
  bool retrying = false;
  // Chat options; view preferences, access, chat patches (app_state_options.cpp,
  // app_state_view.cpp): None for the main server.
  std::optional<QString> executorId() const;
  // "Основной сервер" for none, "машина" for an unknown or unnamed machine.
  QString machineName(const std::optional<QString>& id) const;
  QCoro::Task<> chooseExecutor(std::optional<QString> id);
  QCoro::Task<> cancelAuto();
  QCoro::Task<> closeAdminAuto();
  // "full" or "limited"; anything else is ignored.
  QCoro::Task<> setAccess(QString level);
  QString serverLabel() const;
  // "online", "silent" or "offline"; none: the main server.
  QString machineStatus(const std::optional<QString>& id) const;
  // Federated chats; picker facts, limits, pictures (app_state_federated.cpp,
  // app_state_picker.cpp): The status and the open invitation count; never fails.
  QCoro::Task<> loadFed();
  // Picker facts and usage limits. chipFacts is replaced, never changed in place.
  QHash<QString, Json> chipFacts;  // fact key → the last good answer
  QHash<QString, QDateTime> chipFactsAt;
  QHash<QString, std::shared_ptr<platform::Completion>> chipFactLoads;
  Json limits = Json::object();
  bool limitsFailed = false;
  std::optional<QDateTime> limitsFailedAt;  // a failed load waits a minute before the next
  std::shared_ptr<platform::Completion> limitsLoad;
  QCoro::Task<> loadPickerFacts();
  static inline const PictureBytes tooBigToShow = std::make_shared<const QByteArray>();
  // Never fail.
  QCoro::Task<std::optional<QByteArray>> thumb(QString id);
  // `automatic`: a load the view starts by itself, refused above 8 MiB.
  QCoro::Task<PictureBytes> projectPicture(QString path, QString turnId,
                                           std::optional<QString> chatId = std::nullopt,
                                           bool automatic = false);
  PictureBytes keptPicture(const QString& path, const QString& turnId,
                           const std::optional<QString>& chatId = std::nullopt);
  // The user text for the "error" of a failed reply.
  static QString reasonText(const Json& error);
  QSet<QString> fedNoAiChats;                    // mirror chats the user sends to without AI
  QHash<QString, FedSponsorMirror> fedSponsors;  // chat id → the last sponsorship loaded
  QHash<QString, QString> fedHostChoices;        // chat id → the host model the user picked
  std::optional<QDateTime> limitsAt;
  std::shared_ptr<platform::Completion> loadLimits();
  OrderedMap<QString, QByteArray> thumbs;
  QHash<QString, std::shared_ptr<SharedLoad<std::optional<QByteArray>>>> thumbLoads;
  OrderedMap<QString, QByteArray> pictures;
  QHash<QString, std::shared_ptr<SharedLoad<PictureBytes>>> pictureLoads;
  QStringList tooBigPictures;  // oldest first
  // Voice messages and dictation (app_state_voice.cpp):
  static constexpr std::size_t kVoiceClips = 8;
  static constexpr qint64 kVoiceLimit = 20'000'000;
  static constexpr qint64 kQuickHearLimit = 380'000;
  static constexpr int kTranscribeWaits = 600;
  QHash<QString, QString> transcripts;  // attachment id → transcript
  // None after a bad notice; an empty text when nothing was heard.
  QCoro::Task<std::optional<QString>> transcribe(QString attachmentId);
  OrderedMap<QString, QByteArray> voiceClips;  // attachment id → audio, most recently used last
  // The bad notice of the last voice that failed to load: the next voice asked replaces it.
  QString voiceFailedNotice;
  std::vector<DictationPtr> dictations;        // in the order they started
  QHash<QString, QString> dictated;            // composer key → text not yet taken
  // The waits between polls of a pending transcription; empty: a timer.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> transcribeWait;
  static bool isAudio(const QString& name);
  static bool isWebmAudio(const QByteArray& bytes);
  // Notification modes (app_state_notify_modes.cpp):
  QString projectNotifyMode(const Json* project) const;
  QCoro::Task<> setProjectNotifyMode(QString projectId, QString mode);
  void applyLocalProjectNotifyMode(const QString& projectId, const QString& mode);
  QHash<QString, quint64> threadNotifyRevisions, projectNotifyRevisions;
  QString projectNotifyModeById(const QString& id) const;
  QString threadNotifyModeById(const std::optional<QString>& id) const;
  QSet<QString> pendingNotifyThreads, pendingNotifyProjects;
  // Chat and project changes (app_state_changes.cpp):
  QCoro::Task<> setProjectLook(Json project, std::optional<QString> icon, QString color);
  std::optional<QString> projectExecutor(const QString& projectId) const;
  static QString statusOf(const Json* machine);
  std::chrono::milliseconds lookDelay{350};
  // Notices pass and loop (app_state_notices.cpp):
  quint64 noticeLoopGen = 0;
  bool noticeWoken = false;
  bool nativeNoticesSeen = false;
  int noticeWaitSeconds = 35;
  bool noticesRunning = false;
  bool noticesUnsupported = false;
  std::optional<qint64> lastNoticeSeq;
  // The loop's pause in progress: its timer and the waiter the loop awaits.
  QTimer* noticePauseTimer = nullptr;
  std::shared_ptr<platform::Latch> noticePause;
  // Fired by stopNotices: ends the loop's long poll in flight.
  std::shared_ptr<net::AbortTrigger> noticeCall;
  // When set, a pause starts no timer: the hook gets its length and the
  // action that ends it as the timer would (tests).
  std::function<void(std::chrono::milliseconds, std::function<void()> end)> noticePauseHook;
  // Counts (app_state_counts.cpp):
  // The rows of a sidebar scope; may be one of the state's own lists.
  Json threadRows(const QString& scope) const;
  bool isInArchivedProject(const std::optional<QString>& projectId) const;
  bool assistantRunning() const;
  // Task overview (app_state_overview.cpp):
  std::optional<QDateTime> tasksOverviewAt;
  std::optional<OwnerKey> tasksOverviewScope;
  // The overview to show; none when the answer could not be used. Failures
  // of the request other than a missing overview reach the caller.
  QCoro::Task<std::optional<TasksOverview>> fetchTasksOverview(bool force = false);
  void prefetchTasksOverview();
  bool hasTasksOverviewCache() const;
  // The client's own rows laid over the kept answer; built on every call.
  TasksOverview effectiveTasksOverview() const;
  // Keeps the answer and folds it into the chat rows and project summaries;
  // `revisions` is the copy of readRevisions taken when its fetch started.
  void applyTasksOverview(const TasksOverview& answer, const QHash<QString, quint64>& revisions);
  // The last applied server answer, when it was applied, and the owner key
  // of the last fetch started or applied.
  std::optional<TasksOverview> tasksOverview;
  std::shared_ptr<OverviewLoad> tasksOverviewLoad;
  // Reply versions and hidden messages (app_state_versions.cpp):
  // The versions of a reply of the open chat; none on any failure.
  QCoro::Task<std::optional<Json>> replyVersions(Json reply);
  // Makes a version current and reloads the chat; never while a reply streams.
  QCoro::Task<bool> useVersion(Json reply, QString versionId);
  bool canHideMessages() const;
  // Reminders check (app_state_reminders.cpp):
  QCoro::Task<int> checkReminders();
  bool remindersBusy = false;
  // Lifecycle (app_state_lifecycle.cpp):
  // The app's lifecycle state is resumed.
  bool appForeground() const { return !appPaused && !appInactive; }

  friend struct AppStatePeer;
  // The faces forward to members the screens no longer reach directly.
  friend class AccountFace;
  friend class FederationFace;
  friend class FilesFace;
  friend class ListsFace;
  friend class LiveFace;
  friend class MachinesFace;
  friend class ModelsFace;
  friend class OpenChatFace;
  friend class SendingFace;
  friend class SessionFace;
  friend class SharingFace;
  friend class TalkFace;
  friend class UploadsFace;

  // ---- Session and account ------------------------------------------------
  static QString _meKey(const QString& server) { return QStringLiteral("kavri.me.") + server; }
  bool _ownsSession() const;
  // The drafts of the kept session record of this user and server, put back
  // at start where no draft is held; raised each time some came back.
  void _keptDrafts(const platform::Prefs& store);
  // Reads the drafts' own file (beside a preference file) for _keptDrafts.
  QCoro::Task<> _loadDraftsFile();
  std::optional<Json> _draftsFileRecord;
  // Runs the task after every earlier queued session write; the chain goes
  // on whatever the task's outcome, the caller gets the task's own.
  static QCoro::Task<> _sessionWrite(std::function<QCoro::Task<>()> task);
  // Whether a save may go, after the composer's text was flushed into the drafts.
  bool _flushedForSave();

  // ---- View preferences ---------------------------------------------------
  void _localPreferences(platform::Prefs& store);

  // ---- Link state and catch-up -------------------------------------------
  void _linkDown();
  void _linkUp(bool poll = false);
  QCoro::Task<> _catchUp();

  // ---- Lists --------------------------------------------------------------
  void _rebuildPagedThreads();
  void _applyModelsData(const Json& data);
  bool _applyLists(const Json& value);
  QCoro::Task<> _refreshLists();
  std::shared_ptr<platform::Completion> _refreshing;
  QCoro::Task<> _loadAttentionThreads();
  std::shared_ptr<platform::Completion> _attentionLoading;
  bool _machinesDue() const;
  // Removes the chat's rows from the attention list; does not notify.
  void _forgetAttention(const QString& id);

  // ---- Lists kept offline -------------------------------------------------
  void _keepLists();
  void _localChats();
  static Json _cloneJsonValue(const Json& value);
  static bool _jsonEqual(const Json& a, const Json& b);

  // ---- Kept chats and the background chat sync ----------------------------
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
  // The chat is still the open chat of that generation.
  bool _stillOpen(const QString& id, quint64 gen) const;
  void _resetChatLoads();
  std::optional<QString> _chatOf(const Json& attachment) const;
  QCoro::Task<Json> _keptChat(QString id);
  void _applyChat(const Json& kept);
  void _keepChat();
  // After shown messages were replaced (edit, regenerate): the known state
  // of the open chat ends with the last message still shown, so a delta
  // brings whatever the server put in place of the rest.
  void _knownUpToShown();
  // "?from_seq=" + windowFrom, or empty without a window.
  QString _window() const;
  void _switchAttachments(const QString& key);
  // Taken marks: message id → {"turn", "at"} and the flag.
  // True when the message's flag changed; an older turn never replaces a newer one.
  bool _setTaken(const QString& message, const QString& turn, const Json& at, bool taken);
  void _mergeTaken(const std::vector<Json>& turns);
  // Turns of a fresh load; `watch` is the watchGen the load started with.
  void _loadedTurns(const QString& id, const std::vector<Json>& turns, bool followLive, quint64 gen,
                    quint64 watch);
  void _openedTurns(const QString& id, const std::vector<Json>& turns);
  // Following a reply lives elsewhere; these are its entry points.
  std::optional<QString> _liveTurnId() const;
  void _stopWatching();
  void _followQueued();
  void _rewatch();
  void _seedWatchMeta(const QString& turnId, const Json& model, const Json& routeMeta);
  std::shared_ptr<platform::Completion> _refreshChatRun;

  // ---- Following a reply (app_state_watch.cpp) ----
  static bool _isTaken(const Json& turn);
  void _tookUp(LiveTurn& turn);
  bool _afterLast(const Json& turn) const;
  void _madeTurn(const Json& value);
  void _settleLocal(const Json& message);
  void _liveStep(LiveTurn& turn, const Json& data);
  QCoro::Task<> _follow(QString turnId, quint64 gen, std::optional<QString> chatId, quint64 opened,
                        std::shared_ptr<LiveTurn> turn);
  QCoro::Task<> _readTurnRecord(QString turnId, quint64 gen, std::shared_ptr<LiveTurn> turn);
  // Applies one event; true at the final end. Throws on data of the wrong shape.
  bool _watchEvent(LiveTurn& turn, const QString& name, const Json& data, bool& first,
                   const std::optional<QString>& chatId, quint64 opened, quint64 gen);
  // The same at a time already read: records received together share one.
  bool _watchEvent(LiveTurn& turn, const QString& name, const Json& data, bool& first,
                   const std::optional<QString>& chatId, quint64 opened, quint64 gen, const QDateTime& now);
  void _askPaint(bool full, bool immediate, const std::optional<QString>& chatId, quint64 opened, quint64 gen);
  void _askPaint(bool full, bool immediate, const std::optional<QString>& chatId, quint64 opened, quint64 gen,
                 const QDateTime& now);
  void _paint(const std::optional<QString>& chatId, quint64 opened, quint64 gen);
  void _cancelPaint();
  QCoro::Task<> _watchPause(std::chrono::milliseconds length);
  // A pause of that length through the hook when set, else a timer; setting
  // the latch left in `slot` ends it early.
  static QCoro::Task<> _pause(std::chrono::milliseconds length,
                              const std::function<QCoro::Task<>(std::chrono::milliseconds)>& hook,
                              std::shared_ptr<platform::Latch>& slot);
  QCoro::Task<> _markReadAfterReply(QString chatId);
  bool _paintFull = false;
  QDateTime _lastPaintAt;
  std::shared_ptr<platform::Latch> _watchPauseLatch;
  // Cancels the followed turn's open stream, if any.
  std::function<void()> _cancelStream;
  quint64 _streamSerial = 0;

  // ---- The open chat's live stream, stop, closed shares (app_state_live.cpp) ----
  // Completes when the loop has ended for good; never fails.
  QCoro::Task<> _watchThreadLive(QString chatId);
  void _stopThreadLive();
  void _closeRevokedThread();
  // Applies one live event; true when the stream must end.
  bool _threadLiveEvent(const QString& chatId, const QString& name, const Json& data);
  // The Api's hook for a 403 "share_inactive" on `path`.
  void _shareClosed(const QString& path);
  // Moves a finished reply's live steps and actions into the per-turn
  // maps; does not notify.
  void _handoffFinishingLive(const LiveTurn* turn);
  std::shared_ptr<platform::Latch> _livePauseLatch;
  std::function<void()> _cancelLive;
  // POSTs the read mark; with `projects` the project list follows unless
  // another read change of the chat came meanwhile.
  QCoro::Task<> _sendReadMark(QString chatId, quint64 revision, bool projects);

  // ---- Turn actions and steps (app_state_turn_parts.cpp) ----
  // The full list when fetched and not shorter than the server's total.
  const Json* _full(const QString& turnId) const;
  // Recomputes stepsFull after stepsByTurn changed.
  void _syncStepsFull();

  // ---- Model and effort choice (app_state_models.cpp) ----
  std::optional<QString> _sendModelFor(const QString& chatId) const;
  std::optional<QString> _sendEffortFor(const QString& chatId) const;
  // True when sending must stop; says why.
  bool _waitForModels();
  std::optional<QString> _openChatModel() const;
  std::optional<QString> _safeDefaultModel() const;
  static bool _routerModel(const std::optional<QString>& id);
  std::optional<QString> _resolveModelId(const std::optional<QString>& id) const;
  std::optional<QString> _firstSubscriptionModel() const;
  std::optional<QString> _assistantChatModel() const;
  QStringList _assistantKeepModels() const;
  // The open chat's own effort; "" when it explicitly has none.
  std::optional<QString> _chatEffort() const;
  QCoro::Task<> _saveChoice(QString chatId, std::optional<QString> model, std::optional<QString> effort);
  // The model in use after a chat was opened, the new-chat screen was shown,
  // the open chat's turns were loaded, the assistant's chat model changed.
  void _modelOnOpen();
  void _modelOnNewChat();
  void _modelOnTurns();
  void _modelOnAssistantSync();
  // Federated chats: a chat answered without a model; the host's model.
  bool _fedPlain(const QString& chatId) const;
  std::optional<QString> _fedHostFor(const QString& chatId) const;
  // Writes the model and effort into the open chat and its row; no notify.
  void _ownChoice(const QString& chatId, const std::optional<QString>& model, const Json& effort);
  static Json _consiliumBody(const Json& consilium);
  static QString _consiliumError(std::exception_ptr error);
  void _reloadModelsOnForbidden(std::exception_ptr error);
  // A chat record from the server: the open chat, its row and attention row.
  void _landed(const QString& chatId, const Json& record);

  // ---- Waiting inputs and approvals (app_state_inputs.cpp) ----
  Json _pendingInputs = Json::array();
  // These do not notify.
  bool _syncPendingInput(const Json& action, const std::optional<QString>& threadId = std::nullopt,
                         const std::optional<QString>& threadTitle = std::nullopt);
  void _syncPendingInputsForThread(const QString& threadId, const std::optional<QString>& threadTitle);
  // After a load replaced the open chat's actions.
  void _actionsChanged(const QString& id);
  void _resolvePendingInputLocally(const QString& id, const QString& status);
  void _resolveActionLocally(const QString& id, const QString& status,
                             const std::optional<QString>& decision = std::nullopt);
  void _syncAssistantThreadApprovals(const QString& threadId);
  void _onAssistantApprovalDecided(const QString& id, bool allow, const Json& answer);
  QCoro::Task<> _checkPendingInputs();
  // Follows a turn returned for a decision or an answer.
  void _followDecidedTurn(const Json& turn);
  static QCoro::Task<bool> _sendDecision(QPointer<AppState> self, QString id, bool allow, bool chat, QString chatId,
                                         quint64 opened, quint64 watched);

  // ---- Sending and the outbox (app_state_outbox.cpp, app_state_post.cpp) ----
  // None while there is no account record.
  std::optional<QString> _outboxKey() const;
  // The kept notices of the session's user, read once from the preferences.
  std::optional<QString> _keptNoticesKey() const;
  void _loadKeptNotices();
  void _saveKeptNotices();
  bool _keptNoticesLoaded = false;
  // Fills the outbox from storage. Beside a preference file the outbox has
  // a folder of its own; this moves the one an older version kept in the
  // preferences into it. Records that cannot be read are kept aside, and
  // the user is told.
  QCoro::Task<> _loadOutbox();
  // Ends once the outbox as it is now is on the disk.
  QCoro::Task<bool> _outboxOnDisk();
  // The outbox's own folder; none in memory-only stores and child windows.
  std::shared_ptr<OutboxFile> _outboxFile;
  // After a save: waits for it, then updates outboxUnkept and the retry.
  void _checkOutboxDisk();
  QCoro::Task<> _outboxDiskPass();
  std::shared_ptr<platform::Completion> _outboxDiskCheck;
  bool _outboxDiskAgain = false;
  // Starts an upload again.
  void _upload(const UploadPtr& upload);
  // Stops an upload for good.
  void _stop(const UploadPtr& upload);
  // The one way to get waiting messages sent: a flush now, and every 5 s
  // while something waits.
  QCoro::Task<> _retryOutbox();
  QCoro::Task<> _flushRun();
  QCoro::Task<> _flushPass();
  QCoro::Task<> _sendItem(OutboxItem& item, std::shared_ptr<FlushPass> pass);
  QCoro::Task<> _queueItem(OutboxItem& item, std::shared_ptr<FlushPass> pass);
  QCoro::Task<> _createChat(OutboxItem& item);
  void _cancelOutboxTimer();
  // The created chat takes the place of the local one; no notify.
  void _chatMade(const Json& record);
  // The open chat record with the queue keys of a queue answer.
  static Json _queuedInto(const Json& chat, const Json& answer);
  // Polls the open chat's turns a few times for the reply that takes up
  // its queued message, and follows it.
  QCoro::Task<> _followQueuedLoop(QString chatId);
  std::shared_ptr<platform::Latch> _queuePollLatch;
  std::optional<QString> _validNewExecutor() const;
  void _newToolsUsed();
  OutboxTarget _prepareOutboxThread(const std::optional<QString>& model, const std::optional<QString>& effort);
  void _rekeyAttachments(const QString& from, const QString& to);
  Json _localMessage(const QString& id, const QString& chatId, const QString& text, const Json& attachments,
                     const Json& replyTo, const std::optional<QString>& replyToId) const;
  void _attachmentsSent(const QString& key, const Json& records);

  // ---- Uploads (app_state_uploads.cpp) ----
  QCoro::Task<> _attachBatch(std::vector<PickedItem> items, std::shared_ptr<std::vector<UploadPtr>> started);
  // None after a bad notice.
  QCoro::Task<UploadPtr> _readForUpload(QString path);
  QCoro::Task<UploadPtr> _readXFileForUpload(PickedFilePtr file);
  // Room for one more file; the limit is told once per batch.
  bool _room(bool& announced);
  QCoro::Task<> _uploadAttempts(UploadPtr upload, int retry);
  // The upload's way after a successful send; throws on a bad record.
  void _uploaded(const UploadPtr& upload, Json record);
  void _backoff(std::chrono::milliseconds length, const std::shared_ptr<platform::Latch>& wait);
  QCoro::Task<bool> _acquireUploadSlot(UploadPtr upload);
  void _releaseUploadSlot();
  static bool _transient(std::exception_ptr error);
  int _failedIn(const QString& key);
  // Takes a failed upload out of failedUploadCounts.
  void _unfailed(Upload& upload);
  static void _inOrder(Json& list, const Json& record);
  void _fileUp(OutboxItem& item, const UploadPtr& upload, Json record);
  void _leftItem(OutboxItem& item, const UploadPtr& upload);
  OutboxItem* _itemOf(const Upload& upload);
  void _discard(const QString& id);
  std::vector<UploadPtr> _everyUpload() const;
  // Stops every upload and wakes every slot waiter (dispose).
  void _endUploads();

  // ---- Direct send, queue, steer; edit, regenerate, retry (app_state_direct.cpp, app_state_edit.cpp) ----
  // One edit, regenerate or retry: what it started from and whether that still holds.
  struct RedoRun {
    QString chatId;
    quint64 opened = 0, watching = 0;
    std::optional<QString> model, effort;
  };
  RedoRun _redoBegin(const QString& chatId) const;
  bool _redoCurrent(const RedoRun& run) const;
  // The steps every refused request ends with.
  void _redoRefused(const RedoRun& run, std::exception_ptr error);
  // Hands the chat to the watcher of the new turn.
  void _redoFollow(const Json& turn);
  QCoro::Task<std::optional<QString>> _queueInto(std::optional<QString> chatId, QString text, Json attachments,
                                                 QString draftKey, std::optional<QString> model,
                                                 std::optional<QString> effort, Json replyTo,
                                                 std::optional<QString> replyToId,
                                                 std::optional<QString> id = std::nullopt);
  // Removes the unsent local copy of a message from the shown ones.
  void _dropLocal(const Json& local);
  // Keeps a message the link lost for the outbox; says so.
  void _keep(OutboxItem item);

  // ---- Chat options; view preferences, access, chat patches (app_state_options.cpp, app_state_view.cpp) ----
  // After a user message went into the open chat: mirrors the autopilot
  // window the server opens; does not notify.
  void _rearmLocalAutopilot();

  // ---- Federated chats; picker facts, limits, pictures (app_state_federated.cpp, app_state_picker.cpp) ----
  // A send with a host model was refused (item: the outbox item, if any).
  void _fedSendError(const OutboxItem* item, std::exception_ptr error, const QString& chatId, bool redo = false);
  // The facts of a provider; none for most.
  static std::vector<ChipFact> _chipFactPaths(const QString& provider);
  QCoro::Task<> _readLimits();
  std::shared_ptr<platform::Completion> _loadChipFact(const QString& key, const QString& path, bool force = false);
  QCoro::Task<> _readChipFact(QString key, QString path);
  void _keepThumb(const QString& id, QByteArray bytes);
  QString _pictureKey(const QString& path, const QString& turnId, const std::optional<QString>& chatId) const;
  void _keepPicture(const QString& key, QByteArray bytes);
  QCoro::Task<PictureBytes> _waitAutoPicture(QString key, QString path, QString turnId, std::optional<QString> chatId,
                                             std::shared_ptr<SharedLoad<PictureBytes>> automatic);

  // ---- Voice messages and dictation (app_state_voice.cpp) ----
  // "Голосовое 2026-05-04 09.07.03.m4a", "Диктовка 2026-05-04 09.07.03.webm"
  // at the local time of `clock`.
  QString _voiceName(const QByteArray& audio) const;
  QString _dictationName(const QByteArray& audio) const;
  void _keepVoice(const QString& id, QByteArray bytes);
  QCoro::Task<> _hear(DictationPtr dictation);
  QCoro::Task<std::optional<QString>> _hearQuick(DictationPtr dictation);
  QCoro::Task<Json> _uploadRecording(QString name, QByteArray bytes);
  // POSTs and polls while the answer is pending; none when `stop` answers
  // true after a wait. Fails with 408 "timeout" after 600 waits.
  QCoro::Task<std::optional<Json>> _transcription(QString path, std::function<bool()> stop,
                                                  std::shared_ptr<platform::Latch>* slot);
  void _forget(const DictationPtr& dictation);

  // ---- Read marks (app_state_marks.cpp) -----------------------------------
  void _applyLocalReadState(const QString& id, bool markedUnread, bool unread,
                            const Json& fromServer = Json(), const Json& seed = Json());
  // Keeps a changed row's attention entry in step; never adds one.
  void _syncAttentionRow(const Json& row);

  // ---- Notification modes (app_state_notify_modes.cpp) --------------------
  static std::optional<QString> _validNotifyMode(const Json& value);
  std::optional<QString> _knownThreadNotifyMode(const std::optional<QString>& id) const;
  bool _isThreadNotifyPending(const std::optional<QString>& id) const;
  void _applyThreadNotifyState(const QString& id, const QString& mode, const Json& row);

  // ---- Chat and project changes (app_state_changes.cpp) -------------------
  bool _changeLocal(const QString& id, const Json& changes);

  // ---- Notices pass and loop (app_state_notices.cpp) ----------------------
  QCoro::Task<int> _noticesPass(bool wait);
  QCoro::Task<bool> _nativeNow();
  void _wakeNoticeLoop();
  QCoro::Task<> _noticeLoop(quint64 gen);
  QCoro::Task<> _noticePause(std::chrono::milliseconds length, quint64 gen);

  // ---- Reminders check (app_state_reminders.cpp) --------------------------
  // The system id of one firing: FNV-1a of id and fire time, lowest 31 bits.
  static qint64 _reminderNoticeId(const QString& id, const QString& firedAt);

  // ---- Lifecycle (app_state_lifecycle.cpp) --------------------------------
  QCoro::Task<> _waitResumed();
  void _wakeResumed();
  bool _clearNetworkNotice();
  void _savePref(const QString& key, const std::optional<QString>& value);
  std::shared_ptr<platform::Latch> _resumeWaiter;

  // ---- Assistant ----------------------------------------------------------
  std::optional<QString> _assistantHintKey() const;
  QCoro::Task<> _applyKeptAssistant();
  void _keepAssistantThread(const std::optional<QString>& chatId);

  QCoro::Task<> _start();
  QCoro::Task<> _runStart(quint64 attempt);
  QCoro::Task<> _catchUpThenLink();
  void _onAssistantInfo(const Json& record);

  std::shared_ptr<const Json> _threads = std::make_shared<const Json>(Json::array());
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
  // The state's own reads nobody waits for (message loads, the task
  // overview's flight): dispose aborts them, so none outlives the state.
  platform::TaskSet _reads;

  QCoro::Task<> _syncOne(QString id, Json row, QPointer<AppState> self, bool* endPass);

  // One run of loadMessages: the chat, its generations and the guard that
  // says the run still owns the open chat.
  struct MessageLoad {
    QString id, base;
    std::shared_ptr<Api> api;
    quint64 gen = 0, watch = 0;
    LoadOptions options;
    std::function<bool()> current;
  };
  // The shown messages split into server ones and sends in flight, with
  // the bundle request that tells the server what is known.
  struct KnownShown {
    Json server = Json::array(), pending = Json::array();
    QString query, updated;
    bool tail = false;
  };
  MessageLoad _startMessageLoad(const QString& id, LoadOptions options);
  QSet<QString> _endOfReply(const MessageLoad& run, const Json& shown);
  // True when the bundle settled the load (or the run was overtaken).
  QCoro::Task<bool> _loadBundle(const MessageLoad& run, bool forceFull);
  KnownShown _knownShown(const QString& id, bool forceFull);
  void _keepUnchangedBundle(const MessageLoad& run, std::optional<qint64> next, const QString& updated);
  void _applyBundle(const MessageLoad& run, const Json& answer, const KnownShown& known);
  QCoro::Task<> _loadMessageList(const MessageLoad& run);
  void _applyWindowParts(const QString& id, ChatParts& parts, std::optional<qint64> from,
                         const QSet<QString>& preserved);

  // One direct send from the composer to its answer.
  struct DirectSend {
    QPointer<AppState> self;
    std::shared_ptr<Api> api;
    SendOptions options;
    bool media = false;
    QString text, messageId, draftKey;
    Json attachments, replyTo;
    std::optional<QString> chatId, model, effort;
    quint64 opened = 0;
    OutboxItem item;
    bool shownLocal = false;
    // The session went away during the last wait; then nothing more happens.
    bool gone() const;
  };
  bool _sendRefused(const QString& text, const Json& attachments, bool media, bool withFiles);
  DirectSend _startDirectSend(QString text, const Json& attachments, SendOptions options);
  QCoro::Task<bool> _createChatFor(DirectSend& run);
  QCoro::Task<bool> _sendHeldSettings(DirectSend& run);
  void _settleChatRecord(const QString& id, const Json& record);
  QCoro::Task<std::optional<QString>> _postDirect(DirectSend& run);
  bool _joinChatOutbox(DirectSend& run);
  void _showLocalSend(DirectSend& run);
  void _directSent(const DirectSend& run, const Json& answer);
  QCoro::Task<std::optional<QString>> _directSendFailed(DirectSend& run, std::exception_ptr failure);
  void _giveBackAttachments(const Json& attachments);

  // ---- Steps of the longer runs --------------------------------------------
  // Following a reply (app_state_watch.cpp).
  struct FollowRun;
  struct StreamPass;
  QCoro::Task<StreamPass> _followStream(FollowRun& run);
  bool _followEnds(FollowRun& run, const StreamPass& pass);
  QCoro::Task<bool> _reloadEndedReply(FollowRun& run);
  void _finishEndedReply(FollowRun& run);
  QCoro::Task<> _replyLost(FollowRun& run);
  // Opening a chat (app_state_open_chat.cpp).
  struct ChatOpen;
  bool _bindGuestWindow(const Json& chat, const QString& id);
  quint64 _switchOpenChat(const Json& chat, const QString& id, const std::optional<QString>& at, bool notified);
  bool _showMemoryChat(const QString& id, bool local);
  void _showKeptChat(const ChatOpen& run);
  void _openLoaded(const Json& chat, const QString& id);
  QCoro::Task<> _openLoadFailed(ChatOpen& run, std::exception_ptr failure);
  // One chat of the background sync (app_state_chat_sync.cpp).
  struct SyncRun;
  bool _syncDue(const QString& id, const Json& row) const;
  QString _syncBundleQuery(const QString& id, const Json& kept) const;
  QCoro::Task<bool> _syncByBundle(SyncRun& run, const Json& kept);
  QCoro::Task<> _syncByParts(SyncRun& run, Json kept);
  // One pass over the notices feed (app_state_notices.cpp).
  struct NoticesPass;
  std::optional<qint64> _noticesSince(platform::Prefs& store, const QString& key);
  void _noteNoticeKind(NoticesPass& pass, const QString& kind, const std::optional<QString>& threadId);
  bool _noticeWanted(const Json& notice, const QString& kind, const std::optional<QString>& threadId,
                     const NoticePrefs& switches) const;
  bool _noticeQuiet(const Json& notice, const QString& kind, const std::optional<QString>& threadId,
                    const QString& urgency) const;
  void _afterNotices(const NoticesPass& pass);
  // One upload's attempts (app_state_uploads.cpp).
  void _beginUploadAttempt(const UploadPtr& u);
  QCoro::Task<bool> _shrinkForUpload(UploadPtr u);
  QCoro::Task<Json> _sendUpload(UploadPtr u, int retry);
  bool _uploadSettled(const UploadPtr& u, std::exception_ptr& error, Json record);
  QCoro::Task<bool> _uploadBackoff(UploadPtr u, int retry);
  void _uploadFailed(const UploadPtr& u, std::exception_ptr error);
  // The lists (app_state_lists.cpp).
  QCoro::Task<bool> _refreshListLoads();
  bool _openChatBehind(const Json& notedUpdated, bool unconfirmed, const std::pair<QString, quint64>& mark) const;
  QCoro::Task<bool> _recheckOpenChat(QString id, quint64 noted, Json notedUpdated, bool unconfirmed);
  Json _mergedThreadRows(Json rows, const QHash<QString, quint64>& revisions) const;
  void _dropVanishedChats(const QSet<QString>& before);
  QCoro::Task<> _loadPagedThreads(QSet<QString> before, std::optional<QString> openId, quint64 gen, OwnerKey owner);
  QCoro::Task<> _rereadOpenRow(QString id, quint64 gen, OwnerKey owner);
  Json _freshAttention(const Json& answer, const std::function<bool(const QString&)>& unchanged) const;
  void _mergeAttentionRows(const std::function<bool(const QString&)>& unchanged);
  // Older pages (app_state_messages.cpp).
  struct OlderLoad;
  QCoro::Task<bool> _olderByBundle(OlderLoad& run);
  QCoro::Task<> _olderByParts(OlderLoad& run);
  Json _unseenMessages(const Json& list) const;
  void _prependOlder(Json fresh, ChatParts& page);
  // Sending from the outbox (app_state_outbox.cpp).
  void _showSentItem(const Json& answer, bool first, const QString& chatId, FlushPass& pass);
  // Making an unsent chat on the server.
  QCoro::Task<std::optional<Json>> _postChatRecord(std::shared_ptr<Api> a, Json c, QString chatId, QString path);
  QCoro::Task<std::optional<Json>> _patchChatSettings(std::shared_ptr<Api> a, Json c, QString path, Json r);
  QCoro::Task<std::optional<Json>> _putChatConsilium(std::shared_ptr<Api> a, Json c, QString path, Json r);
  void _sendChatNotifyMode(std::shared_ptr<Api> a, const Json& c, const QString& chatId, Json& r);
  // A project picture's load (app_state_picker.cpp).
  static QCoro::Task<> _readProjectPicture(QPointer<AppState> self, QString key, QString loadKey, QString route,
                                           bool automatic, std::shared_ptr<SharedLoad<PictureBytes>> load);
};

// The project whose files a chat uses ("general" outside a project); the
// open chat for none or an empty id.
QString filesProjectOf(const AppState& state, const std::optional<QString>& chatId = std::nullopt);

