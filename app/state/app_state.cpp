// Construction, start-up, the kept account record, the session record and
// disposal.

#include "state/composed_ids.h"
#include "state/app_state.h"

#include <QRandomGenerator>

#include "api/api.h"
#include "api/api_error.h"
#include "platform/first_frame.h"
#include "platform/notifier.h"
#include "platform/prefs.h"
#include "platform/state_error.h"
#include "state/drafts_file.h"
#include "state/page_cache.h"
#include "state/session_prefs.h"

using platform::quietly;

namespace {

// Waits for the completion, at most `limit`; a time-out is not an error.
QCoro::Task<> settleWithin(std::shared_ptr<platform::Completion> c, std::chrono::milliseconds limit) {
  if (c->finished()) co_return;
  auto latch = std::make_shared<platform::Latch>();
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [latch] { latch->set(); });
  timer.start(limit);
  auto watch = [](std::shared_ptr<platform::Completion> c,
                  std::shared_ptr<platform::Latch> l) -> QCoro::Task<> {
    co_await c->settle();
    l->set();
  };
  watch(c, latch);
  co_await latch->wait();
}

std::shared_ptr<platform::Completion>& sessionWrites() {
  static auto chain = platform::Completion::done();
  return chain;
}

}  // namespace

AppState::AppState(std::shared_ptr<Api> api_, bool guest_, std::shared_ptr<const core::Wiring> wiring)
    : api(std::move(api_)),
      guest(guest_),
      _wiring(std::move(wiring)),
      _ownPrefs(std::make_shared<platform::MemoryPrefs>()),
      notifier(std::make_shared<Notifier>()),
      sessionGen(sessionGeneration) {
  QPointer<AppState> self(this);
  api->onShareClosed = [self](const QString& path) {
    if (self && !self->disposed) self->_shareClosed(path);
  };
  notifier->prefs = [self]() -> const platform::Prefs* { return self ? self->prefs : nullptr; };
  std::weak_ptr<Api> weak = api;
  std::weak_ptr<const core::Wiring> wired = _wiring;
  drafts.onSent = [weak, wired](const QString& draftKey, const QString& chatKey, const QString& text) {
    const auto wiring = wired.lock();
    const auto* media = media_session::face(wiring.get());
    if (auto a = weak.lock(); a && media && media->textSent) media->textSent(a, draftKey, chatKey, text);
  };
}

AppState::~AppState() {
  if (!disposed) dispose();
}

void AppState::notifyListeners() {
  if (!disposed) Q_EMIT changed();
}

bool AppState::threadPaging() const {
  auto v = jsonWhole(me, "thread_pages");
  return v && *v == 1;
}

bool AppState::chatBundleSupported() const {
  auto v = jsonWhole(me, "chat_bundle");
  return v && *v == 1;
}

// ---- Companions -------------------------------------------------------------

ThreadLists& AppState::threadLists() {
  if (!_threadLists) {
    QPointer<AppState> self(this);
    _threadLists = std::make_unique<ThreadLists>(
        api.get(), [self] { return self && !self->disposed; },
        [self] {
          if (self) self->_rebuildPagedThreads();
        },
        [self] { return self ? self->ownerKey() : OwnerKey{}; });
  }
  return *_threadLists;
}

OwnerKey AppState::ownerKey() const {
  OwnerKey key;
  key.server = api->server;
  key.userId = jsonString(me, "id");
  key.epoch = sessionGeneration;
  return key;
}

AssistantHub& AppState::assistant() {
  if (!_assistant) {
    _assistant = std::make_unique<AssistantHub>(api);
    QPointer<AppState> self(this);
    _assistant->onLoaded = [self](const std::optional<AssistantInfo>& info) {
      if (self) self->_onAssistantInfo(info ? info->toJson() : Json());
    };
    _assistant->onApprovalDecided = [self](const QString& id, bool allow, const Json& answer) {
      if (self) self->_onAssistantApprovalDecided(id, allow, answer);
    };
  }
  return *_assistant;
}

void AppState::_onAssistantInfo(const Json& record) {
  if (left || disposed) return;
  if (shelf) {
    auto sh = shelf;
    quietly(sh->write(QStringLiteral("assistant"), record.is_null() ? Json() : record));
  }
  std::optional<QString> id;
  if (const Json* state = jsonFind(record, "state")) id = jsonString(*state, "thread_id");
  _keepAssistantThread(id);
  if (!record.is_null()) syncAssistantThread(record);
}

std::optional<QString> AppState::_assistantHintKey() const {
  auto id = jsonString(me, "id");
  if (!id) return std::nullopt;
  return QStringLiteral("kavri.assistant_thread.") + api->server + QLatin1Char('.') + *id;
}

QCoro::Task<> AppState::_applyKeptAssistant() {
  QPointer<AppState> self(this);
  auto& hub = assistant();
  if (auto key = _assistantHintKey(); key && !hub.keptThreadId) {
    if (auto hint = sessionPrefs(*this).getString(*key)) hub.keptThreadId = *hint;
  }
  if (!shelf || left || disposed || hub.record()) co_return;
  auto sh = shelf;
  Json kept = co_await sh->read(QStringLiteral("assistant"));
  if (!self || left || disposed || hub.record()) co_return;
  if (auto info = AssistantInfo::parse(kept)) hub.set(std::move(info));
}

void AppState::_keepAssistantThread(const std::optional<QString>& chatId) {
  auto key = _assistantHintKey();
  if (!key) return;
  assistant().keptThreadId = chatId;
  auto& store = sessionPrefs(*this);
  if (chatId)
    store.setString(*key, *chatId);
  else
    store.remove(*key);
}

// ---- Identify and start -----------------------------------------------------

std::optional<Json> AppState::keptMe(const QString& server, const platform::Prefs& store) {
  auto text = store.getString(_meKey(server));
  if (!text) return std::nullopt;
  Json value = jsonParseOrDiscarded(*text);
  if (value.is_discarded() || !value.is_object() || !jsonString(value, "id")) return std::nullopt;
  return value;
}

QCoro::Task<Json> AppState::identify() {
  if (!me.is_null()) co_return Json(me);
  auto& store = sessionPrefs(*this);
  if (disposed) throw ApiError(401, QStringLiteral("session_closed"));
  _localPreferences(store);
  std::optional<Json> kept;
  if (!api->accessToken) kept = keptMe(api->server, store);
  if (kept) {
    if (!disposed) {
      meFromKept = true;
      me = *kept;
    }
    co_return *kept;
  }
  QPointer<AppState> self(this);
  auto a = api;
  Json answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
  if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
  if (self && !disposed) {
    meFromKept = false;
    me = answer;
    if (!left) store.setString(_meKey(a->server), QString::fromStdString(answer.dump()));
  }
  co_return answer;
}

QCoro::Task<> AppState::start() {
  if (disposed || started) co_return;
  auto running = starting;
  if (!running) {
    auto attempt = ++_startAttempt;
    running = platform::Completion::start(_runStart(attempt));
    if (!running->finished()) starting = running;
  }
  co_await running->wait();
}

QCoro::Task<> AppState::_runStart(quint64 attempt) {
  QPointer<AppState> self(this);
  std::exception_ptr error;
  try {
    co_await _start();
  } catch (...) {
    error = std::current_exception();
  }
  if (self && _startAttempt == attempt) starting.reset();
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> AppState::_start() {
  QPointer<AppState> self(this);
  auto& store = sessionPrefs(*this);
  _localPreferences(store);
  if (disposed) co_return;

  co_await identify();
  if (!self || disposed) co_return;
  if (jsonTrue(me, "password_change_required"))
    throw ApiError(403, QStringLiteral("password_change_required"));

  if (!shelf && !guest) {
    if (auto id = jsonString(me, "id"); id && shelfFor) shelf = shelfFor(api->server, *id);
  }
  // What the session kept is read side by side; each part applies its own.
  std::optional<QCoro::Task<Json>> keptLists;
  if (meFromKept && shelf) keptLists.emplace(shelf->read(QStringLiteral("lists")));
  std::vector<std::shared_ptr<platform::Completion>> keptParts{platform::Completion::start(_applyKeptAssistant()),
                                                               platform::Completion::start(_loadChatIndex()),
                                                               platform::Completion::start(_loadOutbox()),
                                                               platform::Completion::start(_loadDraftsFile())};
  co_await platform::whenAll(std::move(keptParts));
  if (!self || disposed) co_return;
  _keptDrafts(store);
  _localChats();
  modelsMissing = true;

  if (meFromKept) {
    Json kept;
    if (keptLists) {
      kept = co_await std::move(*keptLists);
      if (!self || disposed) co_return;
    }
    bool applied = _applyLists(kept);
    _localChats();
    notifyListeners();
    catchUpPending = true;
    if (applied) {
      // The kept lists draw the home; the server is asked once it shows,
      // unless a refresh has asked already.
      platform::FirstFrame::after(this, [this] {
        if (!disposed && !left && catchUpPending && !catchingUp) quietly(_catchUpThenLink());
      });
    } else {
      auto catchUp = platform::Completion::start(_catchUpThenLink());
      co_await settleWithin(catchUp, catchUpWait);
      if (!self || disposed) co_return;
    }
  } else {
    if (!modelsLoading) quietly(loadModels());
    if (machineLoads == 0) quietly(loadMachines());
    quietly(assistant().load());
    std::vector<std::shared_ptr<platform::Completion>> loads{
        platform::Completion::start(loadProjects()), platform::Completion::start(loadThreads())};
    co_await platform::whenAll(std::move(loads));
    if (!self) co_return;
  }

  if (disposed) co_return;
  started = true;
  listsReady = true;
  notifyListeners();
  _scheduleChatSync();
  platform::FirstFrame::after(this, [this] {
    if (disposed || left) return;
    quietly(loadFed());
    if (outbox().waiting()) quietly(_retryOutbox());
    if (auto sh = shelf) quietly(sh->prune());
  });
}

QCoro::Task<> AppState::_catchUpThenLink() {
  QPointer<AppState> self(this);
  std::exception_ptr error;
  try {
    co_await _catchUp();
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (!error) {
    if (!disposed && !left) _linkUp(true);
  } else if (!disposed && isOffline(error)) {
    _linkDown();
  }
}

// ---- Kept lists and the chat index ------------------------------------------

bool AppState::_applyLists(const Json& value) {
  if (!value.is_object() || !jsonIsList(value, "threads") || !jsonIsList(value, "projects") ||
      !jsonIsMap(value, "models"))
    return false;
  try {
    Json projectRows = Json::array();
    for (const auto& p : value["projects"]) {
      if (!p.is_object()) return false;
      projectRows.push_back(p);
    }
    setProjects(std::move(projectRows));
    Json chatRows = Json::array();
    for (const auto& t : value["threads"]) {
      if (!t.is_object()) return false;
      chatRows.push_back(t);
    }
    setThreads(std::move(chatRows));
    _applyModelsData(value["models"]);
    if (const Json* m = jsonFind(value, "machines"); m && m->is_object()) {
      Json rows = Json::array();
      if (const Json* r = jsonFind(*m, "rows"); r && r->is_array())
        for (const auto& row : *r)
          if (row.is_object()) rows.push_back(row);
      Json server = jsonIsMap(*m, "server") ? (*m)["server"] : Json();
      setMachines(std::move(rows), std::move(server), jsonTrue(*m, "old"));
    }
    if (threadPaging()) {
      std::vector<Json> rows((*_threads).begin(), (*_threads).end());
      QStringList ids;
      for (const auto& p : _projects)
        if (auto id = jsonString(p, "id")) ids << *id;
      threadLists().seed(rows, ids);
    }
    listsReady = true;
    return true;
  } catch (...) {
    // Kept lists that do not fit are skipped: the server's follow.
    return false;
  }
}

QCoro::Task<> AppState::_loadChatIndex() {
  if (!shelf || left || disposed) co_return;
  QPointer<AppState> self(this);
  auto sh = shelf;
  Json value = co_await sh->read(QStringLiteral("chat-index"));
  if (!self || left || disposed) co_return;
  const Json* chats = jsonFind(value, "chats");
  if (!chats || !chats->is_object()) co_return;
  for (auto it = chats->begin(); it != chats->end(); ++it) {
    if (!it.value().is_object()) continue;
    QString id = QString::fromStdString(it.key());
    if (chatIndex.contains(id)) continue;
    ChatIndexEntry entry;
    entry.nextSeq = jsonWhole(it.value(), "next_seq").value_or(0);
    if (const Json* u = jsonFind(it.value(), "updated_at")) entry.updatedAt = jsonTextForm(*u);
    chatIndex.set(id, entry);
  }
}

// ---- Session record ---------------------------------------------------------

bool AppState::_ownsSession() const {
  return !guest && !left && !disposed && sessionGen == sessionGeneration &&
         jsonString(me, "id").has_value();
}

QCoro::Task<> AppState::_sessionWrite(std::function<QCoro::Task<>()> task) {
  auto before = sessionWrites();
  auto run = [](std::shared_ptr<platform::Completion> before,
                std::function<QCoro::Task<>()> task) -> QCoro::Task<> {
    co_await before->settle();
    auto step = task();
    co_await std::move(step);
  };
  auto mine = platform::Completion::start(run(std::move(before), std::move(task)));
  sessionWrites() = mine;
  co_await mine->wait();
}

void AppState::_keptDrafts(const platform::Prefs& store) {
  if (!_ownsSession()) return;
  std::optional<Json> fromFile = std::exchange(_draftsFileRecord, std::nullopt);
  int taken = 0;
  auto take = [&](const Json& record) {
    if (!record.is_object() || jsonString(record, "user") != userId() || jsonString(record, "server") != api->server)
      return;
    const Json* kept = jsonFind(record, "drafts");
    if (!kept || !kept->is_object()) return;
    taken += drafts.restore(*kept, jsonFind(record, "draft_revisions"), jsonFind(record, "drafts_sent"));
  };
  const auto text = store.getString(QStringLiteral("kavri.session"));
  Json record;
  if (text && text->size() <= 64 * 1024 * 1024) {
    record = Json::parse(text->toStdString(), nullptr, false);
    take(record);
    // The submissions whose outcome the last run did not learn stay marked.
    if (record.is_object() && jsonString(record, "user") == userId() && jsonString(record, "server") == api->server)
      if (const Json* media = jsonFind(record, "media_workspace"); media && media->is_object())
        media_session::restore(_wiring.get(), api, *media);
  }
  // The drafts' own file, for a preference file that was lost or set aside.
  if (fromFile) take(*fromFile);
  // A studio prompt whose job was never armed was never posted; the drafts'
  // file is never older than the session record.
  const Json& latest = fromFile ? *fromFile : record;
  if (latest.is_object() && jsonString(latest, "user") == userId() && jsonString(latest, "server") == api->server)
    drafts.restoreHeld(jsonFind(latest, "drafts_held"));
  // A send's record holds the clear it made: a kill before the session
  // record was written does not bring the sent text back.
  for (const OutboxItem& item : outbox().unsent)
    if (item.draftKey && item.draftRevision != 0) drafts.settleSent(*item.draftKey, item.draftRevision, item.draftText);
  if (taken) ++draftsRestored;
  // Notices of the last run that were never read.
  _loadKeptNotices();
}

QCoro::Task<> AppState::_loadDraftsFile() {
  QPointer<AppState> self(this);
  auto* file = dynamic_cast<platform::FilePrefs*>(&sessionPrefs(*this));
  if (!file || !_ownsSession()) co_return;
  auto reading = DraftsFile::read(DraftsFile::pathFor(file->path(), api->server, userId()));
  std::optional<Json> record = co_await std::move(reading);
  if (!self || disposed) co_return;
  _draftsFileRecord = std::move(record);
}

bool AppState::_flushedForSave() {
  if (!_ownsSession()) return false;
  // The composer's text first: the flush may end the session.
  if (draftFlush) draftFlush();
  return _ownsSession();
}

QCoro::Task<> AppState::saveSession() {
  if (!_flushedForSave()) co_return;
  const QString user = userId();
  const QString server = api->server;

  Json attachments = Json::object();
  for (auto it = parkedAttachments.begin(); it != parkedAttachments.end(); ++it)
    if (it.value().is_array() && !it.value().empty()) attachments[it.key()] = it.value();
  if (composerAttachments.is_array() && !composerAttachments.empty())
    attachments[composerKey.toStdString()] = composerAttachments;

  Json record = Json::object();
  record["user"] = user.toStdString();
  record["server"] = server.toStdString();
  record["at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  record["thread"] = jsonString(currentThread, "id") ? currentThread["id"] : Json();
  record["filter"] = sidebarFilter.toStdString();
  record["drafts"] = drafts.saved();
  record["draft_revisions"] = drafts.savedRevisions();
  record["drafts_sent"] = drafts.savedSent();
  record["drafts_held"] = drafts.savedHeld();
  record["media_workspace"] = media_session::saved(_wiring.get(), api);
  record["attachments"] = attachments;
  record["expanded"] = Json::array();
  const QString text = QString::fromStdString(record.dump());

  QPointer<AppState> self(this);
  auto owned = [self, user, server] {
    return self && self->_ownsSession() && self->userId() == user && self->api->server == server;
  };
  Json kept{{"user", user.toStdString()},
            {"server", server.toStdString()},
            {"drafts", record["drafts"]},
            {"draft_revisions", record["draft_revisions"]},
            {"drafts_sent", record["drafts_sent"]},
            {"drafts_held", record["drafts_held"]}};
  auto write = [self, owned, text, kept, user, server]() -> QCoro::Task<> {
    if (!owned()) co_return;
    auto& store = sessionPrefs(*self);
    if (auto* file = dynamic_cast<platform::FilePrefs*>(&store))
      DraftsFile::write(DraftsFile::pathFor(file->path(), server, user), kept);
    if (!store.setString(QStringLiteral("kavri.session"), text))
      throw platform::StateError(QStringLiteral("Could not save session"));
    // The store writes later; the session counts as saved once it is on disk.
    auto flushing = store.flush();
    if (!co_await std::move(flushing))
      throw platform::StateError(QStringLiteral("Could not save session"));
  };
  std::function<QCoro::Task<>()> task = write;
  co_await _sessionWrite(std::move(task));
}

QCoro::Task<> AppState::saveDrafts() {
  if (!_flushedForSave()) co_return;
  const QString user = userId();
  const QString server = api->server;
  Json kept{{"user", user.toStdString()},
            {"server", server.toStdString()},
            {"drafts", drafts.saved()},
            {"draft_revisions", drafts.savedRevisions()},
            {"drafts_sent", drafts.savedSent()},
            {"drafts_held", drafts.savedHeld()}};
  QPointer<AppState> self(this);
  std::function<QCoro::Task<>()> task = [self, kept, user, server]() -> QCoro::Task<> {
    if (!self || !self->_ownsSession() || self->userId() != user || self->api->server != server) co_return;
    if (auto* file = dynamic_cast<platform::FilePrefs*>(&sessionPrefs(*self)))
      DraftsFile::write(DraftsFile::pathFor(file->path(), server, user), kept);
    co_return;
  };
  co_await _sessionWrite(std::move(task));
}

QCoro::Task<> AppState::forgetSession(platform::Prefs& kept, bool keepOutboxes) {
  ++sessionGeneration;
  PageCache::clear();
  std::function<QCoro::Task<>()> task = [keepOutboxes, at = &kept]() -> QCoro::Task<> {
    platform::Prefs& store = *at;
    bool ok = store.remove(QStringLiteral("kavri.session"));
    // A session that ended without the user (a refused renewal) keeps what
    // the user wrote, unsent messages and drafts, for the next sign-in.
    if (ok && !keepOutboxes) {
      for (const auto& key : store.keys(QStringLiteral("kavri.outbox."))) ok = store.remove(key) && ok;
      if (auto* file = dynamic_cast<platform::FilePrefs*>(&store)) {
        auto removing = OutboxFile::removeAll(file->path());
        ok = co_await std::move(removing) && ok;
        auto removingDrafts = DraftsFile::removeAll(file->path());
        ok = co_await std::move(removingDrafts) && ok;
      }
    }
    if (ok) {
      auto flushing = store.flush();
      ok = co_await std::move(flushing);
    }
    if (!ok) throw platform::StateError(QStringLiteral("Could not forget session"));
  };
  co_await _sessionWrite(std::move(task));
}

QCoro::Task<> AppState::forgetKept(platform::Prefs& store, QString server, std::shared_ptr<FileShelf> userShelf,
                                    QString supportDir) {
  store.remove(_meKey(server));
  for (const auto& key : store.keys(QStringLiteral("kavri.me."))) store.remove(key);
  if (userShelf) co_await userShelf->clear();
  co_await FileShelf::wipeAll(supportDir);
}

QString AppState::newId() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  auto* b = reinterpret_cast<unsigned char*>(words);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char hex[] = "0123456789abcdef";
  QString out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += QLatin1Char('-');
    out += QLatin1Char(hex[b[i] >> 4]);
    out += QLatin1Char(hex[b[i] & 0x0f]);
  }
  return out;
}

// ---- Leave and dispose ------------------------------------------------------

void AppState::leave() {
  left = true;
  _cancelOutboxTimer();
  _stopWatching();
  _stopThreadLive();
  ++watchGen;
  _wakeResumed();
  if (_chatSyncTimer) {
    _chatSyncTimer->stop();
    _chatSyncTimer->deleteLater();
    _chatSyncTimer = nullptr;
  }
  memoryChats.clear();
  chatIndex.clear();
}

void AppState::dispose() {
  if (disposed) return;
  media_session::disposeOf(_wiring.get(), api.get());
  ComposedIds::disposeOf(api.get());
  assistant().dispose();
  stopNotices();
  _stopThreadLive();
  _cancelOutboxTimer();
  keepOutboxNow();
  if (outboxDiskTimer) outboxDiskTimer->stop();
  disposed = true;
  _reads.clear();
  _endUploads();
  _wakeResumed();
  _resetChatLoads();
  if (_chatSyncTimer) {
    _chatSyncTimer->stop();
    _chatSyncTimer->deleteLater();
    _chatSyncTimer = nullptr;
  }
  memoryChats.clear();
  chatIndex.clear();
  ++watchGen;
  composerAttachments = Json::array();
  _pendingInputs = Json::array();
  inputsCheck.reset();
  decidingActionIds.clear();
  disconnect(this, &AppState::changed, nullptr, nullptr);
}
