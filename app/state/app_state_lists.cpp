// Loading the chat, attention, archive, project, machine and model lists
// into the session, and the periodic refresh that drives them.

#include <QSet>
#include <vector>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "core/failures.h"
#include "state/session_prefs.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

// A list of maps, or none.
std::optional<Json> mapsOnly(const Json& answer) {
  if (!answer.is_array()) return std::nullopt;
  for (const auto& item : answer)
    if (!item.is_object()) return std::nullopt;
  return answer;
}

[[noreturn]] void badAnswer(const char* what) { throw FormatError(what); }

// The ids (texts) of the rows that are not local.
QSet<QString> serverIds(const Json& rows) {
  QSet<QString> out;
  for (const auto& row : rows)
    if (!jsonTrue(row, "local"))
      if (auto id = jsonString(row, "id")) out.insert(*id);
  return out;
}

QSet<QString> allIds(const Json& rows) {
  QSet<QString> out;
  for (const auto& row : rows)
    if (auto id = jsonString(row, "id")) out.insert(*id);
  return out;
}


// seq + 1 < next, without overflow.
bool behind(qint64 seq, qint64 next) { return seq < next && next - 1 > seq; }

// Single flight: joins the run held in `slot`, or starts `pass` there; the
// slot clears when the run ends. Never fails.
using Slot = std::shared_ptr<platform::Completion> AppState::*;
QCoro::Task<> joinOrStart(AppState* state, Slot slot, QCoro::Task<> (AppState::*pass)()) {
  auto running = state->*slot;
  if (!running) {
    auto run = [](QPointer<AppState> self, Slot slot, QCoro::Task<> pass) -> QCoro::Task<> {
      try {
        co_await std::move(pass);
      } catch (...) {
        logDropped(lcArea(), "a list pass");
      }
      if (self) (*self).*slot = nullptr;
    };
    running = platform::Completion::start(run(QPointer<AppState>(state), slot, (state->*pass)()));
    if (!running->finished()) state->*slot = running;
  }
  co_await running->settle();
}

// The outcome marks of the loads of one refresh.
struct LoadMarks {
  bool ok = false;
  bool offline = false;
};

QCoro::Task<> attemptLoad(QPointer<AppState> self, QCoro::Task<> (AppState::*load)(),
                          std::shared_ptr<LoadMarks> marks) {
  if (!self || self->disposed) co_return;  // counts as failed
  try {
    auto running = ((*self).*load)();
    co_await std::move(running);
    marks->ok = true;
  } catch (...) {
    if (isOffline(std::current_exception())) marks->offline = true;
  }
}

// The read mark of a reloaded chat; a changed unread state then reloads the
// projects so their counts follow.
QCoro::Task<> sendReadMark(QPointer<AppState> self, std::shared_ptr<Api> api, QString id,
                           quint64 revision, bool wasUnread) {
  try {
    auto post = api->call(QStringLiteral("POST"),
                          QStringLiteral("/v1/threads/") + pathSegment(id) + QStringLiteral("/read"));
    co_await std::move(post);
  } catch (...) {
    logDropped(lcArea(), "POST /v1/threads/…");
  }
  if (!self || self->disposed || self->readRevisions.value(id) != revision || !wasUnread) co_return;
  try {
    auto reload = self->loadProjects();
    co_await std::move(reload);
  } catch (...) {
    logDropped(lcArea(), "loadProjects");
  }
}

// One worker of the paged list load: takes the next task while the session
// lives and is the same.
struct ScopeRun {
  std::vector<std::optional<QString>> tasks;  // none: the attention list
  std::size_t next = 0;
  std::exception_ptr first;
};

QCoro::Task<> scopeWorker(QPointer<AppState> self, std::shared_ptr<ScopeRun> run, OwnerKey owner) {
  while (self && !self->disposed && self->ownerKey() == owner && run->next < run->tasks.size()) {
    const std::optional<QString> scope = run->tasks[run->next++];
    if (!scope) {
      auto attention = self->loadAttentionThreads();
      co_await std::move(attention);
      continue;
    }
    const ThreadListPage& page = self->threadLists().page(*scope);
    if (page.loading || page.loadingMore) continue;
    try {
      auto load = self->loadThreadScope(*scope, false, true);
      co_await std::move(load);
    } catch (...) {
      if (!run->first) run->first = std::current_exception();
    }
  }
}

}  // namespace

void AppState::setThreads(Json rows) {
  _threads = std::make_shared<const Json>(std::move(rows));
  ++_threadsRev;
}

void AppState::setProjects(Json rows) {
  _projects = std::move(rows);
  ++_projectsRev;
}

void AppState::setMachines(Json rows, Json server, bool old) {
  _machines = std::move(rows);
  _serverMachine = std::move(server);
  _machinesOld = old;
  ++_machinesRev;
}

void AppState::setModelsData(Json data) {
  _modelsData = std::move(data);
  ++_modelsRev;
}

void AppState::_applyModelsData(const Json& data) {
  // A kept answer may come without its list: it then lists nothing.
  if (!data.is_object() || (jsonPresent(data, "models") && !jsonIsList(data, "models")))
    badAnswer("model list");
  setModelsData(data);
  modelsMissing = false;
  platform::Prefs& store = sessionPrefs(*this);
  if (!guest)
    for (const auto& key : store.keys(QStringLiteral("kavri.model")))
      if (key == QLatin1String("kavri.model") || key.startsWith(QLatin1String("kavri.model.")))
        store.remove(key);
  if (modelChosen) {
    const auto resolved = _resolveModelId(chosenModel);
    if (!resolved || (*resolved == QLatin1String("auto") && !_safeDefaultModel())) {
      modelChosen = false;
      chosenModel.reset();
    } else {
      chosenModel = resolved;
    }
  }
  composerModel = explicitModel();
  if (!composerModel) composerModel = _openChatModel();
  if (!composerModel) composerModel = _safeDefaultModel();
  for (const auto& m : modelList()) {
    const auto id = jsonString(m, "id");
    if (!id || efforts.contains(*id)) continue;
    if (auto kept = store.getString(QStringLiteral("kavri.effort.") + *id)) efforts.insert(*id, *kept);
  }
  notifyListeners();
}

// ---- Periodic refresh -------------------------------------------------------

QCoro::Task<> AppState::refreshLists() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  auto joined = joinOrStart(this, &AppState::_refreshing, &AppState::_refreshLists);
  co_await std::move(joined);
  if (self && !disposed && !listsReady) {
    listsReady = true;
    notifyListeners();
  }
}

QCoro::Task<> AppState::_refreshLists() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const std::optional<QString> openId = currentThreadId();
  const quint64 noted = openGen;
  const Json notedUpdated = jsonPresent(currentThread, "updated_at") ? currentThread["updated_at"] : Json();

  auto lists = _refreshListLoads();
  if (!co_await std::move(lists)) co_return;

  const bool exists = currentThread.is_object();
  const bool local = jsonTrue(currentThread, "local");
  if (openId && exists && !local && _stillOpen(*openId, noted) && liveTurn.is_null() && !sending()) {
    auto recheck = _recheckOpenChat(*openId, noted, notedUpdated, showingKept || messagesFailed);
    if (!co_await std::move(recheck)) co_return;
  }

  if (disposed) co_return;
  try {
    auto notices = checkNotices();
    co_await std::move(notices);
  } catch (...) {
    logDropped(lcArea(), "checkNotices");
  }
}

// The catch-up when one is due, else the lists (and the models and machines
// when due) side by side; they tell whether the link is up. False when the
// refresh ends here.
QCoro::Task<bool> AppState::_refreshListLoads() {
  QPointer<AppState> self(this);
  if (catchUpPending) {
    std::exception_ptr failure;
    try {
      auto catchUp = _catchUp();
      co_await std::move(catchUp);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self || disposed) co_return false;
    if (failure) {
      if (isOffline(failure)) _linkDown();
      co_return false;
    }
    _linkUp(true);
    co_return true;
  }
  if (!modelsLoading && (modelsMissing || !modelsAt || modelsAt->msecsTo(clock()) >= 60 * 1000))
    quietly(loadModels());
  const bool machinesDue = _machinesDue();
  auto marks = std::make_shared<LoadMarks>();
  std::vector<std::shared_ptr<platform::Completion>> loads;
  loads.push_back(platform::Completion::start(attemptLoad(self, &AppState::loadProjects, marks)));
  loads.push_back(platform::Completion::start(attemptLoad(self, &AppState::loadThreads, marks)));
  if (machinesDue) loads.push_back(platform::Completion::start(attemptLoad(self, &AppState::loadMachines, marks)));
  co_await platform::whenAll(std::move(loads));
  if (!self || disposed) co_return false;
  if (marks->ok && !marks->offline) {
    _linkUp(true);
  } else if (marks->offline && !marks->ok) {
    _linkDown();
    co_return false;
  }
  co_return true;
}

// Whether the open chat moved on since the refresh began: unconfirmed,
// running, updated, messages missing at the end, or its reply lost.
bool AppState::_openChatBehind(const Json& notedUpdated, bool unconfirmed, const std::pair<QString, quint64>& mark) const {
  bool reload = unconfirmed || jsonTrue(currentThread, "running");
  if (!notedUpdated.is_null()) {
    const Json* now = jsonFind(currentThread, "updated_at");
    if (!now || *now != notedUpdated) reload = true;
  }
  if (auto next = jsonInteger(currentThread, "next_seq")) {
    if (messages.empty()) {
      if (*next > 1) reload = true;
    } else if (auto seq = jsonInteger(messages.back(), "seq"); seq && behind(*seq, *next)) {
      reload = true;
    }
  }
  if (lostReplyMark && *lostReplyMark == mark) reload = true;
  return reload;
}

// Reloads the open chat when it moved on (or a reload is still due), then
// marks it read; a chat deleted elsewhere is left. False when the refresh
// ends here.
QCoro::Task<bool> AppState::_recheckOpenChat(QString id, quint64 noted, Json notedUpdated, bool unconfirmed) {
  QPointer<AppState> self(this);
  const std::pair<QString, quint64> pair{id, noted};
  if (_openChatBehind(notedUpdated, unconfirmed, pair)) reloadMark = pair;
  if (!reloadMark || *reloadMark != pair) co_return true;

  std::exception_ptr failure;
  try {
    auto load = loadMessages();
    co_await std::move(load);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (!failure) {
    if (reloadMark && *reloadMark == pair) reloadMark.reset();
    if (_stillOpen(id, noted) && !disposed && !appPaused && !jsonTrue(currentThread, "marked_unread")) {
      const quint64 revision = ++readRevisions[id];
      const bool wasUnread = jsonTrue(currentThread, "unread");
      if (liveTurn.is_null() && wasUnread) _applyLocalReadState(id, false, false);
      quietly(sendReadMark(self, api, id, revision, wasUnread));
    }
    co_return true;
  }
  bool gone = false;
  if (const auto e = failureAs<ApiError>(failure)) gone = e->status == 404;
  if (gone && unconfirmed && _stillOpen(id, noted) && !disposed) {
    _dropCachedChat(id);
    newChat();
    say(QString::fromUtf8("Этот чат удалили на другом устройстве"));
    co_return false;
  }
  co_return true;
}

// ---- Chat list --------------------------------------------------------------

void AppState::_rebuildPagedThreads() {
  if (!_threadLists) return;
  auto& lists = *_threadLists;
  OrderedMap<QString, Json> indexed;
  for (const auto& row : lists.active())
    if (auto id = jsonString(row, "id")) indexed.set(*id, row);
  for (const auto& row : attentionThreads) {
    if (jsonTrue(row, "archived")) continue;
    auto id = jsonString(row, "id");
    if (id && !indexed.contains(*id)) indexed.set(*id, row);
  }
  Json next = Json::array();
  for (const auto& row : (*_threads)) {
    if (!jsonTrue(row, "local")) continue;
    auto id = jsonString(row, "id");
    if (id && indexed.contains(*id)) continue;
    next.push_back(row);
  }
  for (const auto& [id, row] : indexed) next.push_back(row);
  setThreads(std::move(next));

  Json archived = Json::array();
  for (const auto& scope : lists.scopes())
    if (scope == QLatin1String("archive"))
      for (const auto& row : lists.page(scope).rows) archived.push_back(row);
  archivedThreads = std::move(archived);
  notifyListeners();
}

QCoro::Task<> AppState::loadThreadScope(QString scope, bool more, bool preserve) {
  if (disposed || !threadPaging()) co_return;
  QPointer<AppState> self(this);
  const std::optional<QString> openId = currentThreadId();
  const quint64 gen = openGen;
  const quint64 revision = openId ? readRevisions.value(*openId) : 0;
  const OwnerKey owner = ownerKey();
  auto& lists = threadLists();
  if (more) {
    auto load = lists.more(scope);
    co_await std::move(load);
  } else {
    auto load = lists.refresh(scope, preserve);
    co_await std::move(load);
  }
  if (!self || disposed || !openId || !_stillOpen(*openId, gen) || !(ownerKey() == owner) ||
      readRevisions.value(*openId) != revision)
    co_return;
  if (const Json* row = jsonRowWithId((*_threads), *openId)) {
    currentThread = *row;
    notifyListeners();
    ensureThreadLive();
  }
}

QCoro::Task<> AppState::loadThreads() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const QSet<QString> before = serverIds((*_threads));
  const std::optional<QString> openId = currentThreadId();
  const quint64 gen = openGen;
  const OwnerKey owner = ownerKey();

  if (threadPaging()) {
    auto paged = _loadPagedThreads(before, openId, gen, owner);
    co_await std::move(paged);
    co_return;
  }

  const quint64 listGen = ++threadsGen;
  const auto revisions = readRevisions;
  auto a = api;
  auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/threads?all=true"));
  Json answer = co_await std::move(get);
  if (!self || disposed) co_return;
  auto rows = mapsOnly(answer);
  if (!rows) badAnswer("chat list");
  if (listGen != threadsGen || !(ownerKey() == owner)) co_return;

  setThreads(_mergedThreadRows(std::move(*rows), revisions));
  if (!left) _dropVanishedChats(before);
  _keepLists();
  _localChats();
  _scheduleChatSync();
  if (openId && _stillOpen(*openId, gen)) {
    if (const Json* row = jsonRowWithId((*_threads), *openId)) currentThread = *row;
    ensureThreadLive();
  }
  notifyListeners();
}

// The list's rows with the read marks made here while the request ran (they
// beat the server's), then the attention rows the list lacks.
Json AppState::_mergedThreadRows(Json rows, const QHash<QString, quint64>& revisions) const {
  QHash<QString, const Json*> old;
  for (const auto& row : (*_threads))
    if (auto id = jsonString(row, "id")) old.insert(*id, &row);
  QSet<QString> seen;
  Json next = Json::array();
  for (auto& row : rows) {
    auto id = jsonString(row, "id");
    if (id) seen.insert(*id);
    if (id && readRevisions.value(*id) != revisions.value(*id)) {
      if (const Json* mine = old.value(*id)) {
        if (const Json* v = jsonFind(*mine, "unread"))
          row["unread"] = *v;
        else
          row.erase("unread");
        if (const Json* v = jsonFind(*mine, "marked_unread")) row["marked_unread"] = *v;
      }
    }
    next.push_back(std::move(row));
  }
  for (const auto& row : attentionThreads) {
    if (jsonTrue(row, "archived")) continue;
    auto id = jsonString(row, "id");
    if (!id || seen.contains(*id)) continue;
    seen.insert(*id);
    next.push_back(row);
  }
  return next;
}

// Cached chats that are neither in the new list nor the assistant's.
void AppState::_dropVanishedChats(const QSet<QString>& before) {
  std::optional<QString> assistantChat;
  if (const AssistantHub* hub = assistantIfMade()) assistantChat = hub->threadId();
  QSet<QString> candidates = before;
  for (const auto& [id, entry] : chatIndex)
    if (id != assistantChat) candidates.insert(id);
  const QSet<QString> present = allIds((*_threads));
  for (const auto& id : candidates)
    if (!present.contains(id)) _dropCachedChat(id);
}

// The paged lists: every scope and the attention list by three workers,
// then the open chat's own row.
QCoro::Task<> AppState::_loadPagedThreads(QSet<QString> before, std::optional<QString> openId, quint64 gen,
                                          OwnerKey owner) {
  QPointer<AppState> self(this);
  const quint64 openRevision = openId ? threadLists().revision(*openId) : 0;
  auto run = std::make_shared<ScopeRun>();
  for (const auto& scope : threadScopes) run->tasks.emplace_back(scope);
  if (attentionSupported) run->tasks.emplace_back(std::nullopt);
  std::vector<std::shared_ptr<platform::Completion>> workers;
  for (int i = 0; i < 3; ++i) workers.push_back(platform::Completion::start(scopeWorker(self, run, owner)));
  co_await platform::whenAll(std::move(workers));
  if (!self || disposed) co_return;

  if (openId && _stillOpen(*openId, gen)) ensureThreadLive();
  if (openId && _stillOpen(*openId, gen) && ownerKey() == owner &&
      threadLists().revision(*openId) == openRevision) {
    auto reread = _rereadOpenRow(*openId, gen, owner);
    co_await std::move(reread);
    if (!self || disposed) co_return;
  }

  if (!left && !run->first) {
    const ThreadListPage& all = threadLists().page(QStringLiteral("all"));
    if (all.loaded && !all.nextCursor) _dropVanishedChats(before);
  }
  _localChats();
  if (!run->first) {
    _keepLists();
    _scheduleChatSync();
  }
  if (run->first) std::rethrow_exception(run->first);
}

// The open chat's row asked anew; an archived or gone chat is dropped from
// the caches.
QCoro::Task<> AppState::_rereadOpenRow(QString id, quint64 gen, OwnerKey owner) {
  QPointer<AppState> self(this);
  const quint64 readRevision = readRevisions.value(id);
  auto a = api;
  try {
    auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(id));
    Json row = co_await std::move(get);
    if (!self) co_return;
    if (!disposed && _stillOpen(id, gen) && ownerKey() == owner && row.is_object() && jsonString(row, "id") == id) {
      if (jsonTrue(row, "archived")) {
        _dropCachedChat(id);
      } else if (readRevisions.value(id) == readRevision) {
        threadLists().observe(row);
        currentThread = row;
        notifyListeners();
        ensureThreadLive();
      }
    }
  } catch (const ApiError& e) {
    if (self && !disposed && (e.status == 403 || e.status == 404)) _dropCachedChat(id);
  } catch (...) {
    logDropped(lcArea(), "GET /v1/threads/…");
  }
}

// ---- Attention list ---------------------------------------------------------

QCoro::Task<> AppState::loadAttentionThreads() {
  if (disposed || !attentionSupported) co_return;
  auto joined = joinOrStart(this, &AppState::_attentionLoading, &AppState::_loadAttentionThreads);
  co_await std::move(joined);
}

QCoro::Task<> AppState::_loadAttentionThreads() {
  QPointer<AppState> self(this);
  const OwnerKey owner = ownerKey();
  const std::optional<QString> openId = currentThreadId();
  const quint64 gen = openGen;
  const auto revisions = readRevisions;
  auto a = api;
  Json answer;
  try {
    auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/attention"));
    answer = co_await std::move(get);
  } catch (const ApiError& e) {
    if (self && (e.status == 404 || e.status == 405 || e.status == 422)) attentionSupported = false;
    co_return;
  } catch (...) {
    logDropped(lcArea(), "GET /v1/threads/attention");
    co_return;
  }
  if (!self || disposed || !(ownerKey() == owner) || !answer.is_array()) co_return;

  auto unchanged = [&](const QString& id) { return readRevisions.value(id) == revisions.value(id); };
  attentionThreads = _freshAttention(answer, unchanged);
  attentionLoaded = true;

  if (threadPaging()) {
    for (const auto& row : attentionThreads)
      if (unchanged(*jsonString(row, "id"))) threadLists().observe(row);
    _rebuildPagedThreads();
  } else if (!attentionThreads.empty()) {
    _mergeAttentionRows(unchanged);
  }

  if (openId && _stillOpen(*openId, gen) && unchanged(*openId)) {
    if (const Json* row = jsonRowWithId(attentionThreads, *openId)) {
      currentThread = *row;
      notifyListeners();
    }
  }
}

// The answer's rows; a chat whose read state changed here meanwhile keeps
// the row held here, and held rows the answer lacks stay.
Json AppState::_freshAttention(const Json& answer, const std::function<bool(const QString&)>& unchanged) const {
  Json fresh = Json::array();
  QSet<QString> taken;
  for (const auto& item : answer) {
    auto id = jsonNonEmpty(item, "id");
    if (!id) continue;
    if (unchanged(*id)) {
      fresh.push_back(item);
      taken.insert(*id);
    } else if (const Json* mine = jsonRowWithId(attentionThreads, *id)) {
      fresh.push_back(*mine);
      taken.insert(*id);
    }
  }
  for (const auto& row : attentionThreads) {
    auto id = jsonString(row, "id");
    if (!id || unchanged(*id) || taken.contains(*id)) continue;
    taken.insert(*id);
    fresh.push_back(row);
  }
  return fresh;
}

// The unpaged list takes the attention rows: fresher rows in place, missing
// ones at the end.
void AppState::_mergeAttentionRows(const std::function<bool(const QString&)>& unchanged) {
  QHash<QString, const Json*> byId;
  for (const auto& row : attentionThreads) byId.insert(*jsonString(row, "id"), &row);
  bool touched = false;
  QSet<QString> present;
  Json next = Json::array();
  for (const auto& row : (*_threads)) {
    auto id = jsonString(row, "id");
    if (id) present.insert(*id);
    const Json* fresher = id ? byId.value(*id) : nullptr;
    if (fresher && unchanged(*id)) {
      next.push_back(*fresher);
      touched = true;
    } else {
      next.push_back(row);
    }
  }
  for (const auto& row : attentionThreads) {
    auto id = *jsonString(row, "id");
    if (present.contains(id)) continue;
    present.insert(id);
    next.push_back(row);
    touched = true;
  }
  if (touched) {
    setThreads(std::move(next));
    notifyListeners();
  }
}

// ---- Archive ----------------------------------------------------------------

QCoro::Task<> AppState::loadArchived() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = ++archiveGen;
  const OwnerKey owner = ownerKey();
  archiveLoading = true;
  archiveError.reset();
  notifyListeners();
  auto current = [&] { return self && !disposed && archiveGen == gen && ownerKey() == owner; };

  std::exception_ptr failure;
  try {
    auto a = api;
    if (threadPaging()) {
      auto load = loadThreadScope(QStringLiteral("archive"));
      co_await std::move(load);
    } else {
      auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/threads?archived=true"));
      Json answer = co_await std::move(get);
      auto rows = mapsOnly(answer);
      if (!rows) badAnswer("archived chats");
      if (current()) archivedThreads = std::move(*rows);
    }
    if (current()) {
      for (const auto& row : archivedThreads) {
        auto id = jsonString(row, "id");
        if (id && (chatIndex.contains(*id) || memoryChats.contains(*id))) _dropCachedChat(*id);
      }
      auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/projects?archived=true"));
      Json answer = co_await std::move(get);
      auto rows = mapsOnly(answer);
      if (!rows) badAnswer("archived projects");
      if (current()) {
        Json own = Json::array();
        for (const auto& p : *rows)
          if (jsonTrue(p, "archived") && !jsonPresent(p, "archived_with")) own.push_back(p);
        archivedProjects = std::move(own);
      }
    }
  } catch (...) {
    if (current()) {
      failure = std::current_exception();
      archiveError = humanError(failure);
    }
  }
  if (current()) {
    archiveLoading = false;
    notifyListeners();
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- Projects ---------------------------------------------------------------

QCoro::Task<> AppState::loadProjects() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = ++projectsGen;
  const auto revisions = projectReadRevisions;
  const OwnerKey owner = ownerKey();
  auto a = api;
  auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/projects"));
  Json answer = co_await std::move(get);
  if (!self || disposed) co_return;
  auto rows = mapsOnly(answer);
  if (!rows) badAnswer("project list");
  if (gen != projectsGen || !(ownerKey() == owner)) co_return;

  QHash<QString, const Json*> old;
  for (const auto& p : _projects)
    if (auto id = jsonString(p, "id")) old.insert(*id, &p);
  for (auto& p : *rows) {
    auto id = jsonString(p, "id");
    if (!id) continue;
    if (auto look = pendingLooks.constFind(*id); look != pendingLooks.constEnd()) {
      p["icon"] = look->icon ? jsonValue(*look->icon) : Json();
      p["color"] = jsonValue(look->color);
    }
    if (projectReadRevisions.value(*id) != revisions.value(*id)) {
      if (const Json* mine = old.value(*id)) {
        if (const Json* v = jsonFind(*mine, "unread"))
          p["unread"] = *v;
        else
          p.erase("unread");
        if (const Json* v = jsonFind(*mine, "unread_count")) p["unread_count"] = *v;
      }
    }
  }
  setProjects(std::move(*rows));
  _keepLists();
  notifyListeners();
}

// ---- Machines ---------------------------------------------------------------

bool AppState::watchesMachine() const {
  return !liveTurn.is_null() && currentThread.is_object() && jsonPresent(currentThread, "executor_id");
}

bool AppState::_machinesDue() const {
  if (machineLoads > 0) return false;
  if (watchesMachine() || !machinesAt) return true;
  return machinesAt->msecsTo(clock()) >= 60 * 1000;
}

QCoro::Task<> AppState::loadMachines() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  ++machineLoads;
  const quint64 gen = ++machinesGen;
  auto a = api;
  // Counts the load back down on every way out.
  struct Done {
    QPointer<AppState> self;
    ~Done() {
      if (self) --self->machineLoads;
    }
  } done{self};

  Json answer;
  bool fallback = false;
  try {
    auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/machines"));
    answer = co_await std::move(get);
  } catch (const ApiError& e) {
    fallback = e.status == 404;
    if (!fallback) co_return;
  } catch (...) {
    logDropped(lcArea(), "GET /v1/machines");
    co_return;
  }
  if (!self) co_return;
  if (fallback) {
    if (disposed || gen != machinesGen) co_return;
    try {
      auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/devices"));
      answer = co_await std::move(get);
    } catch (...) {
      logDropped(lcArea(), "GET /v1/devices");
      co_return;
    }
    if (!self || !answer.is_array()) co_return;
  }
  if (disposed || gen != machinesGen) co_return;

  Json rows = Json::array();
  Json server;
  bool old = false;
  if (answer.is_array()) {
    old = true;
    for (const auto& row : answer)
      if (row.is_object() && jsonString(row, "kind") == QLatin1String("executor")) rows.push_back(row);
  } else if (answer.is_object()) {
    if (const Json* list = jsonFind(answer, "machines")) {
      if (!list->is_array()) co_return;
      for (const auto& row : *list)
        if (row.is_object()) rows.push_back(row);
    }
    if (jsonIsMap(answer, "server")) server = answer["server"];
  } else {
    co_return;
  }
  setMachines(std::move(rows), std::move(server), old);
  if (newExecutor && *newExecutor != QLatin1String("server") && !machine(*newExecutor))
    newExecutor.reset();
  machinesAt = clock();
  _keepLists();
  notifyListeners();
}

// ---- Models -----------------------------------------------------------------

QCoro::Task<> AppState::loadModels() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = ++modelsGen;
  modelsLoading = true;
  modelsError.reset();
  notifyListeners();
  _localPreferences(sessionPrefs(*this));
  QString path = QStringLiteral("/v1/models");
  QStringList keep;
  for (const auto& id : _assistantKeepModels()) keep << QStringLiteral("keep=") + queryComponent(id);
  if (!keep.isEmpty()) path += u'?' + keep.join(u'&');
  auto a = api;
  std::exception_ptr failure;
  try {
    auto get = a->call(QStringLiteral("GET"), path);
    Json answer = co_await std::move(get);
    if (self && !disposed && gen == modelsGen) {
      if (!answer.is_object() || !jsonIsList(answer, "models")) badAnswer("model list");
      _applyModelsData(answer);
      modelsAt = clock();
      _keepLists();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && !disposed && gen == modelsGen) {
    if (failure) modelsError = humanError(failure);
    modelsLoading = false;
    notifyListeners();
  }
  if (failure) std::rethrow_exception(failure);
}
