// Opening a chat: the kept copy shown at once, the first load, the read
// mark; the kept-chat format in memory and on the shelf; refresh.

#include <QDateTime>
#include <QSet>
#include <limits>

#include "api/api.h"
#include "api/human_error.h"
#include "core/async_timeout.h"
#include "api/api_error.h"
#include "core/url_path.h"
#include "state/composed_ids.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "core/link_target.h"
#include "state/project_tree.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

std::optional<QString> AppState::currentThreadId() const { return jsonString(currentThread, "id"); }

bool AppState::_stillOpen(const QString& id, quint64 gen) const {
  return openGen == gen && currentThreadId() == id;
}

bool AppState::isRunning(const Json& row) const {
  if (jsonTrue(row, "running")) return true;
  auto id = jsonString(row, "id");
  if (!id || currentThreadId() != id) return false;
  return !liveTurn.is_null() || sending();
}

const Json* AppState::machine(const QString& id) const {
  for (const auto& row : _machines)
    if (jsonString(row, "id") == id) return &row;
  return nullptr;
}

// ---- Opening --------------------------------------------------------------

namespace {

using platform::quietly;

QCoro::Task<bool> finished(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

QCoro::Task<Json> asked(std::shared_ptr<Api> api, QString path) {
  auto call = api->call(QStringLiteral("GET"), path);
  Json answer = co_await std::move(call);
  co_return answer;
}

bool isTimeout(std::exception_ptr error) {
  if (failureAs<TimeoutError>(error)) {
    return true;
  } else if (const auto e = failureAs<ApiError>(error)) {
    return e->status == 408;
  }
  return false;
}

}  // namespace

QCoro::Task<> AppState::_sendReadMark(QString chatId, quint64 revision, bool projects) {
  QPointer<AppState> self(this);
  auto a = api;
  try {
    auto post = a->call(QStringLiteral("POST"),
                        QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/read"));
    co_await std::move(post);
  } catch (...) {
    logDropped(lcArea(), "POST /v1/threads/…");
  }
  if (!projects || !self || disposed || readRevisions.value(chatId) != revision) co_return;
  try {
    auto load = loadProjects();
    co_await std::move(load);
  } catch (...) {
    logDropped(lcArea(), "loadProjects");
  }
}

// One open of a chat: the chat and the generations that say the open is
// still current, with the kept file read for it (null when none).
struct AppState::ChatOpen {
  QPointer<AppState> self;
  QString id;
  quint64 gen = 0, serial = 0;
  Json kept;
  bool current() const {
    return self && !self->disposed && self->currentThreadId() == id && self->openGen == gen &&
           self->openSerial == serial;
  }
};

QCoro::Task<> AppState::openThread(Json chat, std::optional<QString> at, bool notified) {
  if (disposed) co_return;
  const auto chatId = jsonString(chat, "id");
  if (!chatId) co_return;
  const QString id = *chatId;
  if (!_bindGuestWindow(chat, id)) co_return;
  if (draftFlush) draftFlush();
  const quint64 request = ++openRequests;
  QPointer<AppState> self(this);
  const bool local = jsonTrue(chat, "local");

  AssistantHub& hub = assistant();
  if (!me.is_null() && !hub.record() && !hub.disabled() && !hub.threadId() && !local && !linkIsDown) {
    try {
      auto load = withTimeout(finished(hub.load()), assistantWait);
      co_await std::move(load);
    } catch (...) {
      logDropped(lcArea(), "loading the assistant");
    }
    if (!self || disposed || openRequests != request) co_return;
  }

  ChatOpen run{self, id, _switchOpenChat(chat, id, at, notified), 0, Json()};
  run.serial = ++openSerial;
  const bool fromMemory = _showMemoryChat(id, local);
  if (local) {
    ++messagesRevision;
    notifyListeners();
    co_return;
  }
  if (!fromMemory && shelf) {
    auto read = _keptChat(id);
    run.kept = co_await std::move(read);
  } else if (fromMemory && chatPainted) {
    // The copy in memory paints before the chat's bundle is asked.
    auto painted = chatPainted();
    co_await std::move(painted);
  }
  if (!run.current()) co_return;
  _showKeptChat(run);

  std::exception_ptr failure;
  try {
    LoadOptions options{};
    options.followLive = true;
    auto load = loadMessages(options);
    co_await std::move(load);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!run.current()) co_return;
  if (!failure) {
    _openLoaded(chat, id);
    co_return;
  }
  auto failed = _openLoadFailed(run, failure);
  co_await std::move(failed);
}

// A one-chat window is bound to its first chat; another one is handed to the
// window that opens it. False when this open ends here.
bool AppState::_bindGuestWindow(const Json& chat, const QString& id) {
  if (!guest) return true;
  if (!guestChatId) {
    guestChatId = id;
  } else if (*guestChatId != id) {
    if (openElsewhere) openElsewhere(chat);
    return false;
  }
  return true;
}

// Makes the chat the open one with a fresh model state; the new openGen.
quint64 AppState::_switchOpenChat(const Json& chat, const QString& id, const std::optional<QString>& at,
                                  bool notified) {
  _resetChatLoads();
  const quint64 gen = openGen;
  _stopWatching();
  _stopThreadLive();
  const bool fromNotice = notified && assistant().isThread(id);
  if (currentThreadId() != id) {
    _switchAttachments(id);
    unreadFromSeq.reset();
    const auto readSeq = jsonInteger(chat, "read_seq");
    if (!fromNotice && jsonTrue(chat, "unread") && readSeq && *readSeq < std::numeric_limits<qint64>::max())
      unreadFromSeq = *readSeq + 1;
  }
  openedFromAssistantNotice = fromNotice;
  if (fromNotice) {
    places.remove(id);
    if (forgetReadingPlace) forgetReadingPlace(id);
  }
  focusId = at;
  if (at) unreadFromSeq.reset();
  currentThread = chat;
  if (isMirrorChat(chat) && jsonIsMap(chat["federated"], "ai_sponsored"))
    quietly(loadFedSponsor());

  lastTurnModel.reset();
  lastTurnEffort.reset();
  unansweredTurn = Json();
  notice.clear();
  noticeBad = false;
  windowFrom.reset();
  modelChosen = false;
  _modelOnOpen();
  return gen;
}

// Shows the chat's copy in memory, or an empty chat loading (also when the
// copy holds no messages); true when the copy was shown.
bool AppState::_showMemoryChat(const QString& id, bool local) {
  std::optional<Json> memory;
  if (!local) memory = _getMemoryChat(id);
  if (!memory) {
    messages = Json::array();
    showingKept = messagesFailed = false;
    loadingMessages = !local;
  } else {
    _applyChat(*memory);
    // A copy without messages may be older than the chat: loading until the answer.
    loadingMessages = messages.empty();
    showingKept = true;
    messagesFailed = false;
    ++messagesRevision;
  }
  notifyListeners();
  return memory.has_value();
}

// The kept file, when one was read and nothing is shown yet.
void AppState::_showKeptChat(const ChatOpen& run) {
  if (run.kept.is_null() || !messages.empty() || !run.current()) return;
  _applyChat(run.kept);
  loadingMessages = messages.empty();
  showingKept = true;
  ++messagesRevision;
  notifyListeners();
}

// The first load went through: the read mark and the live stream.
void AppState::_openLoaded(const Json& chat, const QString& id) {
  const quint64 revision = ++readRevisions[id];
  const bool unread = jsonTrue(chat, "unread") || jsonTrue(currentThread, "unread") ||
                      (assistant().isThread(id) && assistantUnread());
  quietly(_sendReadMark(id, revision, unread));
  if (unread) _applyLocalReadState(id, false, false, Json(), chat);
  ensureThreadLive();
}

// The first load failed: a connection problem shows what is kept and marks
// the link; any other error reaches the caller.
QCoro::Task<> AppState::_openLoadFailed(ChatOpen& run, std::exception_ptr failure) {
  loadingMessages = false;
  if (auto status = apiStatus(failure); status == 403 || status == 404) _dropCachedChat(run.id);
  if (!isOffline(failure)) {
    notifyListeners();
    std::rethrow_exception(failure);
  }
  _showKeptChat(run);
  if (showingKept && isTimeout(failure) && !linkIsDown) {
    bool reached = false;
    try {
      auto probe = withTimeout(asked(api, QStringLiteral("/v1/me")), probeWait);
      co_await std::move(probe);
      reached = true;
    } catch (...) {
      logDropped(lcArea(), "the link probe");
    }
    if (!run.current()) co_return;
    if (!reached) _linkDown();
  } else {
    _linkDown();
  }
  if (!showingKept) messagesFailed = true;
  notifyListeners();
}

// ---- Kept chats -------------------------------------------------------------

QCoro::Task<Json> AppState::_keptChat(QString id) {
  if (!shelf) co_return Json();
  QPointer<AppState> self(this);
  auto sh = shelf;
  Json read;
  try {
    auto task = sh->read(QStringLiteral("chat-") + id);
    read = co_await std::move(task);
  } catch (...) {
    // No kept copy: the chat loads from the server.
    co_return Json();
  }
  if (!self || disposed || !ChatBundles::validRecord(read, id)) co_return Json();
  _putMemoryChat(id, read);
  co_return read;
}

void AppState::_applyChat(const Json& kept) {
  if (const Json* composed = jsonFind(kept, "composed")) ComposedIds::of(api.get()).take(*composed);
  if (auto id = jsonString(kept, "id"); id && jsonFind(kept, "next_seq") && jsonFind(kept, "next_seq")->is_number()) {
    const qint64 next = jsonWhole(kept, "next_seq").value_or(0);
    const ChatIndexEntry* old = chatIndex.find(*id);
    if (!old || next >= old->nextSeq) {
      ChatIndexEntry entry;
      entry.nextSeq = next;
      if (auto at = jsonNonEmpty(kept, "updated_at"))
        entry.updatedAt = *at;
      else if (old)
        entry.updatedAt = old->updatedAt;
      chatIndex.set(*id, entry);
    }
  }
  Json shown = Json::array();
  if (const Json* list = jsonFind(kept, "messages"); list && list->is_array())
    for (const Json& m : *list)
      if (m.is_object()) shown.push_back(m);
  messages = std::move(shown);
  windowFrom = jsonWhole(kept, "window_from");
  moreOlder = jsonTrue(kept, "more_older");

  const Json none;
  auto member = [&](const char* key) -> const Json& {
    const Json* v = jsonFind(kept, key);
    return v ? *v : none;
  };
  sourcesByTurn = ChatBundles::_groupsOf(member("sources"));
  recordedByTurn = ChatBundles::_groupsOf(member("recorded"));
  actionsByTurn = ChatBundles::_groupsOf(member("actions"));
  actionCounts = {};
  if (const Json& counts = member("action_counts"); counts.is_object())
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      const Json* total = jsonFind(it.value(), "total");
      if (!total || !total->is_number()) continue;
      actionCounts.set(QString::fromStdString(it.key()),
                       {jsonWhole(it.value(), "failed").value_or(0), jsonWhole(*total).value_or(0)});
    }
  stepsByTurn = {};
  if (const Json& steps = member("steps"); steps.is_object())
    for (auto it = steps.begin(); it != steps.end(); ++it) {
      if (!it.value().is_array()) continue;
      std::vector<ActivityStep> list;
      for (const Json& m : it.value())
        if (auto step = ActivityStep::fromJson(m)) list.push_back(std::move(*step));
      stepsByTurn.set(QString::fromStdString(it.key()), std::move(list));
    }
  spentByTurn = ChatBundles::_rowsOf(member("spent"));
  contextsByTurn = ChatBundles::_rowsOf(member("contexts"));
  routeMetaByTurn = ChatBundles::_rowsOf(member("route_meta"));
  effortsByTurn = Json::object();
  if (const Json& efforts = member("efforts"); efforts.is_object())
    for (auto it = efforts.begin(); it != efforts.end(); ++it)
      if (it.value().is_string()) effortsByTurn[it.key()] = it.value();
  tookByTurn = {};
  if (const Json& took = member("took"); took.is_object())
    for (auto it = took.begin(); it != took.end(); ++it)
      if (it.value().is_number_integer())
        if (auto ms = jsonWhole(it.value())) tookByTurn.set(QString::fromStdString(it.key()), *ms);
  if (const Json& taken = member("taken"); taken.is_array())
    for (const Json& mark : taken) {
      auto message = jsonString(mark, "message");
      auto turn = jsonString(mark, "turn");
      if (!message || !turn) continue;
      Json at;
      if (auto text = jsonString(mark, "at"))
        if (auto time = QDateTime::fromString(*text, Qt::ISODateWithMs); time.isValid()) at = jsonValue(*text);
      _setTaken(*message, *turn, at, jsonTrue(mark, "taken"));
    }
}

void AppState::_keepChat() {
  if (!shelf || left || disposed || !currentThread.is_object() || jsonTrue(currentThread, "local") ||
      showingKept || messagesFailed)
    return;
  const auto chatId = currentThreadId();
  if (!chatId) return;
  const QString id = *chatId;

  // The newest kept messages, found from the end so that a long chat's
  // older ones are not copied; the turns of those left out go with them.
  const auto keptOne = [](const Json& m) { return !jsonTrue(m, "local") && !jsonTrue(m, "sending"); };
  std::size_t first = messages.size(), count = 0;
  while (first > 0 && count < std::size_t(ChatBundles::kKeptMessages))
    if (keptOne(messages[--first])) ++count;
  bool cut = false;
  for (std::size_t i = 0; i < first && !cut; ++i) cut = keptOne(messages[i]);
  Json kept = Json::array();
  for (std::size_t i = first; i < messages.size(); ++i)
    if (keptOne(messages[i])) kept.push_back(messages[i]);
  QSet<QString> cutTurns;
  if (cut) {
    const auto turnsOf = [this](const Json& m, auto&& f) {
      if (auto turn = jsonString(m, "turn_id")) f(*turn);
      if (auto mid = jsonString(m, "id"))
        if (auto mark = takenTurns.constFind(*mid); mark != takenTurns.constEnd())
          if (auto turn = jsonString(*mark, "turn")) f(*turn);
    };
    for (std::size_t i = 0; i < first; ++i)
      if (keptOne(messages[i])) turnsOf(messages[i], [&](const QString& t) { cutTurns.insert(t); });
    for (const Json& m : kept) turnsOf(m, [&](const QString& t) { cutTurns.remove(t); });
  }
  const auto turnMap = [&cutTurns](const Json& map) {
    if (cutTurns.isEmpty() || !map.is_object()) return map;
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
      if (!cutTurns.contains(QString::fromStdString(it.key()))) out[it.key()] = it.value();
    return out;
  };

  qint64 next = 0;
  if (auto n = jsonInteger(currentThread, "next_seq")) next = std::max(next, *n);
  if (!kept.empty())
    if (auto seq = jsonInteger(kept.back(), "seq"); seq && *seq < std::numeric_limits<qint64>::max())
      next = std::max(next, *seq + 1);
  const QString updatedAt = jsonString(currentThread, "updated_at").value_or(QString());

  Json r = Json::object();
  r["v"] = 1;
  r["id"] = jsonValue(id);
  r["next_seq"] = next;
  r["updated_at"] = jsonValue(updatedAt);
  std::optional<qint64> from = windowFrom;
  if (cut) {
    if (auto seq = jsonInteger(kept.front(), "seq")) from = *seq;
  }
  r["window_from"] = from ? Json(*from) : Json(nullptr);
  r["more_older"] = cut || moreOlder;
  r["messages"] = std::move(kept);
  r["sources"] = turnMap(sourcesByTurn);
  r["recorded"] = turnMap(recordedByTurn);
  r["actions"] = turnMap(actionsByTurn);
  r["spent"] = turnMap(spentByTurn);
  r["contexts"] = turnMap(contextsByTurn);
  r["route_meta"] = turnMap(routeMetaByTurn);
  Json counts = Json::object();
  for (const auto& [turn, pair] : actionCounts)
    if (!cutTurns.contains(turn)) counts[jsonKey(turn)] = Json{{"total", pair.second}, {"failed", pair.first}};
  r["action_counts"] = std::move(counts);
  r["steps"] = turnMap(ChatBundles::_serializeStepsMap(stepsByTurn));
  r["efforts"] = turnMap(effortsByTurn);
  Json took = Json::object();
  for (const auto& [turn, ms] : tookByTurn)
    if (!cutTurns.contains(turn)) took[jsonKey(turn)] = ms;
  r["took"] = std::move(took);
  // In message order, so that equal states keep equal files.
  Json taken = Json::array();
  for (const Json& m : r["messages"]) {
    const auto mid = jsonString(m, "id");
    if (!mid || !takenTurns.contains(*mid)) continue;
    const Json mark = takenTurns.value(*mid);
    const Json* at = jsonFind(mark, "at");
    taken.push_back(Json{{"message", jsonKey(*mid)},
                         {"turn", mark.value("turn", "")},
                         {"at", at ? *at : Json(nullptr)},
                         {"taken", takenFlags.value(*mid, false)}});
  }
  r["taken"] = std::move(taken);
  r["composed"] = ComposedIds::of(api.get()).keptFor(r["messages"]);

  _putMemoryChat(id, r);
  chatIndex.set(id, ChatIndexEntry{next, updatedAt});
  auto sh = shelf;
  quietly(sh->write(QStringLiteral("chat-") + id, std::move(r)));
  _saveChatIndex();
}

void AppState::_knownUpToShown() {
  const auto chatId = currentThreadId();
  if (!chatId || jsonTrue(currentThread, "local")) return;
  const QString id = *chatId;
  qint64 next = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (jsonTrue(*it, "local") || jsonTrue(*it, "sending")) continue;
    if (auto seq = jsonInteger(*it, "seq"); seq && *seq < std::numeric_limits<qint64>::max()) {
      next = *seq + 1;
      break;
    }
  }
  // The time the chat was known at went with the replaced messages.
  currentThread["next_seq"] = next;
  currentThread.erase("updated_at");
  memoryChats.erase(id);
  if (shelf && !left && !disposed) {
    auto sh = shelf;
    quietly(sh->write(QStringLiteral("chat-") + id, Json()));
  }
  _keepChat();
  chatIndex.set(id, ChatIndexEntry{next, QString()});
  _saveChatIndex();
}

bool AppState::_setTaken(const QString& message, const QString& turn, const Json& at, bool taken) {
  Json time = at;
  bool flag = taken;
  if (auto kept = takenTurns.constFind(message); kept != takenTurns.constEnd()) {
    const Json keptAt = kept->value("at", Json());
    if (jsonString(*kept, "turn") == turn) {
      flag = taken || takenFlags.value(message, false);
      if (time.is_null()) time = keptAt;
    } else if (auto keptTime = parseServerTime(keptAt)) {
      const auto given = parseServerTime(time);
      if (!given || *given < *keptTime) return false;
    }
  }
  auto marks = takenTurns;
  marks.insert(message, Json{{"turn", jsonKey(turn)}, {"at", time}});
  takenTurns = std::move(marks);
  if (takenFlags.value(message, false) == flag) return false;
  auto flags = takenFlags;
  if (flag)
    flags.insert(message, true);
  else
    flags.remove(message);
  takenFlags = std::move(flags);
  return true;
}

void AppState::_mergeTaken(const std::vector<Json>& turns) {
  const auto read = ChatBundles::readTurns(Json(turns));
  for (const Json& entry : read.taken)
    _setTaken(*jsonString(entry, "message"), *jsonString(entry, "turn"), entry.value("at", Json()),
              jsonTrue(entry, "taken"));
}

// ---- Refresh ----------------------------------------------------------------

QCoro::Task<> AppState::refreshChat() {
  if (disposed) co_return;
  if (!_refreshChatRun || _refreshChatRun->finished()) {
    auto run = [](QPointer<AppState> self) -> QCoro::Task<> {
      if (!self) co_return;
      self->refreshingChat = true;
      if (self->noticeBad) {
        self->notice.clear();
        self->noticeBad = false;
        ++self->noticeSerial;
      }
      self->notifyListeners();
      std::exception_ptr failure;
      try {
        self->retryUploadsNow();
        if (self->outbox().waiting()) quietly(self->_retryOutbox());
        std::vector<std::shared_ptr<platform::Completion>> all;
        auto ignoring = [](QCoro::Task<> task) -> QCoro::Task<> {
          try {
            co_await std::move(task);
          } catch (...) {
            logDropped(lcArea(), "a task of the return to the app");
          }
        };
        const bool open = self->currentThread.is_object() && !jsonTrue(self->currentThread, "local");
        if (open) {
          const bool following = !self->liveTurn.is_null();
          if (following) self->_rewatch();
          auto reload = [](QPointer<AppState> self, bool follow) -> QCoro::Task<> {
            const auto id = self->currentThreadId();
            const quint64 gen = self->openGen;
            self->forceFullLoad = true;
            try {
              LoadOptions options{};
              options.followLive = follow;
              auto load = self->loadMessages(options);
              co_await std::move(load);
            } catch (...) {
              if (self && !self->disposed && id && self->_stillOpen(*id, gen))
                self->say(humanError(std::current_exception()), std::current_exception());
            }
          };
          all.push_back(platform::Completion::start(reload(self, !following)));
        } else if (self->modelsData().is_null() || self->modelsMissing) {
          all.push_back(platform::Completion::start(ignoring(self->loadModels())));
        }
        all.push_back(platform::Completion::start(ignoring(self->refreshLists())));
        all.push_back(platform::Completion::start(ignoring(self->assistant().load())));
        co_await platform::whenAll(std::move(all));
      } catch (...) {
        failure = std::current_exception();
      }
      if (self && !self->disposed) {
        self->refreshingChat = false;
        self->notifyListeners();
      }
      if (failure) std::rethrow_exception(failure);
    };
    _refreshChatRun = platform::Completion::start(run(QPointer<AppState>(this)));
  }
  auto running = _refreshChatRun;
  co_await running->wait();
}

// ---- Getters and attachments -----------------------------------------------

std::optional<QString> AppState::projectId() const {
  if (currentThread.is_object()) return jsonNonEmpty(currentThread, "project_id");
  if (sidebarFilter.startsWith(QLatin1String("project:"))) return sidebarFilter.mid(8);
  return std::nullopt;
}

std::optional<QString> AppState::_chatOf(const Json& attachment) const {
  for (const Json& a : composerAttachments)
    if (a == attachment) return composerKey;
  for (auto it = parkedAttachments.begin(); it != parkedAttachments.end(); ++it)
    if (it.value().is_array())
      for (const Json& a : it.value())
        if (a == attachment) return QString::fromStdString(it.key());
  return std::nullopt;
}

// ---- Following a reply: entry points ----------------------------------------

std::optional<QString> AppState::_liveTurnId() const {
  if (auto id = jsonString(liveTurn, "turn_id")) return id;
  return jsonString(liveTurn, "id");
}

QString filesProjectOf(const AppState& state, const std::optional<QString>& chatId) {
  std::optional<QString> project;
  if (!chatId || chatId->isEmpty() || chatId == state.currentThreadId())
    project = state.projectId();
  else if (const Json* row = jsonRowWithId(state.threads(), *chatId)) {
    project = jsonNonEmpty(*row, "project_id");
  }
  return project && !project->isEmpty() ? *project : QStringLiteral("general");
}
