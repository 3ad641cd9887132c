// The background chat sync: fresh copies of the chats most likely opened
// next, kept in memory and on the shelf, with the chat index that tells
// which state of each chat is kept.

#include <QSet>
#include <algorithm>

#include "api/api.h"
#include "api/api_error.h"
#include "state/app_state.h"
#include "core/url_path.h"
#include "core/failures.h"
#include "platform/heap.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

// Freed by a chat's visit, from which leaving it hands freed memory back.
constexpr std::size_t kGiveBackFreed = 8u << 20;

// The part answer, or null when it failed for another reason than a lost
// connection; a lost connection rethrows.
QCoro::Task<Json> softPart(std::shared_ptr<Api> api, QString path) {
  try {
    Json answer = co_await api->call(QStringLiteral("GET"), path);
    co_return answer;
  } catch (...) {
    if (isOffline(std::current_exception())) throw;
  }
  co_return Json();
}

}  // namespace

bool AppState::_maySync() const { return !disposed && !left && shelf && !linkIsDown; }

bool AppState::_mayRunSync() const { return !sending() && liveTurn.is_null(); }

void AppState::_scheduleChatSync() {
  if (!chatSyncEnabled || !_maySync() || _chatSyncTimer || chatSyncRunning()) return;
  _chatSyncTimer = new QTimer(this);
  _chatSyncTimer->setSingleShot(true);
  connect(_chatSyncTimer, &QTimer::timeout, this, [this] {
    if (_chatSyncTimer) _chatSyncTimer->deleteLater();
    _chatSyncTimer = nullptr;
    quietly(_syncChatCache());
  });
  _chatSyncTimer->start(chatSyncDelay);
}

QCoro::Task<> AppState::_syncChatCache() {
  if (!_maySync() || !_mayRunSync()) co_return;
  if (!chatSyncRunning()) {
    QPointer<AppState> self(this);
    auto run = [](QPointer<AppState> self, QCoro::Task<> pass) -> QCoro::Task<> {
      try {
        co_await std::move(pass);
      } catch (...) {
        logDropped(lcArea(), "the chat sync pass");
      }
      if (self) self->_chatSync.reset();
    };
    auto pass = platform::Completion::start(run(self, _runChatSync()));
    if (!pass->finished()) _chatSync = pass;
  }
  if (auto pass = _chatSync) co_await pass->settle();
}

std::optional<Json> AppState::_getMemoryChat(const QString& id) {
  auto found = memoryChats.take(id);
  if (!found) return std::nullopt;
  memoryChats.set(id, *found);
  return found;
}

void AppState::_putMemoryChat(const QString& id, Json record) {
  memoryChats.erase(id);
  memoryChats.set(id, std::move(record));
  while (memoryChats.size() > std::size_t(kMemoryChats)) memoryChats.eraseFirst();
}

void AppState::_saveChatIndex() {
  if (!shelf || left || disposed) return;
  Json chats = Json::object();
  for (const auto& [id, entry] : chatIndex) {
    Json e = Json::object();
    e["next_seq"] = entry.nextSeq;
    e["updated_at"] = entry.updatedAt.toStdString();
    chats[id.toStdString()] = std::move(e);
  }
  Json doc = Json::object();
  doc["v"] = 1;
  doc["chats"] = std::move(chats);
  auto sh = shelf;
  quietly(sh->write(QStringLiteral("chat-index"), std::move(doc)));
}

void AppState::_dropCachedChat(const QString& id) {
  memoryChats.erase(id);
  bool indexed = chatIndex.erase(id);
  if (left) return;
  if (shelf) {
    auto sh = shelf;
    quietly(sh->write(QStringLiteral("chat-") + id, Json()));
  }
  if (indexed) _saveChatIndex();
}

QCoro::Task<> AppState::_runChatSync() {
  if (!_maySync() || !_mayRunSync()) co_return;
  QPointer<AppState> self(this);

  auto usable = [](const Json& row) {
    return jsonNonEmpty(row, "id") && !jsonTrue(row, "local") && !jsonTrue(row, "archived");
  };
  OrderedMap<QString, Json> rows;
  auto consider = [&](const Json& row) {
    if (!usable(row)) return;
    QString id = *jsonString(row, "id");
    if (!rows.contains(id)) rows.set(id, row);
  };
  for (const auto& row : (*_threads)) consider(row);
  if (_threadLists)
    for (const auto& row : _threadLists->active()) consider(row);

  std::vector<std::pair<QString, Json>> candidates;
  QSet<QString> picked;
  auto pick = [&](const Json& row) {
    if (!usable(row)) return;
    QString id = *jsonString(row, "id");
    if (picked.contains(id)) return;
    picked.insert(id);
    candidates.emplace_back(id, row);
  };
  if (auto tid = assistant().threadId(); tid && !tid->isEmpty()) {
    if (const Json* row = rows.find(*tid)) {
      pick(*row);
    } else {
      Json bare = Json::object();
      bare["id"] = tid->toStdString();
      pick(bare);
    }
  }
  for (const auto& [id, row] : rows)
    if (jsonTrue(row, "pinned_top") || jsonPresent(row, "pinned_at")) pick(row);
  for (const auto& [id, row] : rows)
    if (jsonTrue(row, "shared") || jsonWhole(row, "share_count").value_or(0) >= 1) pick(row);
  std::vector<const Json*> recent;
  for (const auto& [id, row] : rows) recent.push_back(&row);
  auto updated = [](const Json* row) {
    const Json* v = jsonFind(*row, "updated_at");
    return v ? jsonTextForm(*v) : QString();
  };
  std::stable_sort(recent.begin(), recent.end(),
                   [&](const Json* a, const Json* b) { return updated(a) > updated(b); });
  for (std::size_t i = 0; i < recent.size() && i < std::size_t(kSyncRecent); ++i) pick(*recent[i]);

  for (auto& [id, row] : candidates) {
    if (!self || !_maySync() || !_mayRunSync()) co_return;
    bool endPass = false;
    co_await _syncOne(id, row, self, &endPass);
    if (!self || endPass) co_return;
  }
}

// One chat's pass of the background sync.
struct AppState::SyncRun {
  QPointer<AppState> self;
  std::shared_ptr<Api> api;
  QString id;
  Json row;
  bool* endPass = nullptr;
  QString base;  // the chat's path
  bool isOpen() const { return jsonString(self->currentThread, "id") == id; }
  bool lost() const { return !self || self->disposed || self->left || !self->shelf; }
  // After a wait: the session or its shelf went away (which ends the whole
  // pass), or the chat was opened meanwhile.
  bool stops() const {
    if (lost()) {
      *endPass = true;
      return true;
    }
    return isOpen();
  }
};

QCoro::Task<> AppState::_syncOne(QString id, Json row, QPointer<AppState> self, bool* endPass) {
  SyncRun run{self, api, id, row, endPass, QStringLiteral("/v1/threads/") + pathSegment(id)};
  if (run.isOpen() || !_syncDue(id, row)) co_return;
  try {
    Json kept;
    if (auto mem = _getMemoryChat(id)) {
      kept = std::move(*mem);
    } else {
      auto sh = shelf;
      Json read = co_await sh->read(QStringLiteral("chat-") + id);
      if (run.lost()) {
        *endPass = true;
        co_return;
      }
      if (ChatBundles::validRecord(read, id)) kept = std::move(read);
    }
    if (run.isOpen()) co_return;
    if (chatBundleSupported()) {
      auto bundle = _syncByBundle(run, kept);
      if (co_await std::move(bundle)) co_return;
    }
    auto parts = _syncByParts(run, std::move(kept));
    co_await std::move(parts);
  } catch (...) {
    auto error = std::current_exception();
    if (!self) co_return;
    if (const auto e = failureAs<ApiError>(error)) {
      if (e->status == 403 || e->status == 404) {
        _dropCachedChat(id);
        co_return;
      }
    }
    if (isOffline(error)) *endPass = true;
  }
}

// A chat the index knows is fetched only when the list row says it moved on.
bool AppState::_syncDue(const QString& id, const Json& row) const {
  const ChatIndexEntry* entry = chatIndex.find(id);
  if (!entry) return true;
  if (auto next = jsonInteger(row, "next_seq"); next && *next > entry->nextSeq) return true;
  if (auto updatedAt = jsonString(row, "updated_at"); updatedAt && *updatedAt != entry->updatedAt) return true;
  return false;
}

// The bundle request, telling the server what the kept copy shows.
QString AppState::_syncBundleQuery(const QString& id, const Json& kept) const {
  QString query = QStringLiteral("before=2147483647&limit=%1").arg(kSyncPage);
  const auto windowStart = jsonInteger(kept, "window_from");
  const Json* nextSeqValue = jsonFind(kept, "next_seq");
  if (!windowStart || !nextSeqValue || !nextSeqValue->is_number()) return query;
  const qint64 keptNext = jsonWhole(*nextSeqValue).value_or(0);
  std::vector<const Json*> visible;
  if (const Json* messages = jsonFind(kept, "messages"); messages && messages->is_array()) {
    for (const auto& m : *messages) {
      if (!m.is_object() || jsonTrue(m, "local") || jsonTrue(m, "sending")) continue;
      auto seq = jsonInteger(m, "seq");
      if (seq && *seq >= *windowStart && *seq < keptNext) visible.push_back(&m);
    }
  }
  if (visible.empty()) return query;
  query += QStringLiteral("&known_next_seq=%1").arg(keptNext);
  if (const auto* entry = chatIndex.find(id); entry && !entry->updatedAt.isEmpty())
    query += QStringLiteral("&known_updated_at=") + queryComponent(entry->updatedAt);
  query += QStringLiteral("&known_window_from=%1").arg(*windowStart);
  query += QStringLiteral("&known_visible_count=%1").arg(visible.size());
  if (auto last = jsonNonEmpty(*visible.back(), "id"))
    query += QStringLiteral("&known_last_msg_id=") + queryComponent(*last);
  return query;
}

// The chat in one bundle; false when the answer is no bundle and the parts
// are asked for instead.
QCoro::Task<bool> AppState::_syncByBundle(SyncRun& run, const Json& kept) {
  const QString& id = run.id;
  Json answer = co_await run.api->call(QStringLiteral("GET"),
                                       run.base + QStringLiteral("/bundle?") + _syncBundleQuery(id, kept));
  if (run.stops()) co_return true;
  if (!answer.is_object() || jsonWhole(answer, "bundle") != 1 || !jsonFind(answer, "bundle")->is_number())
    co_return false;
  ChatIndexEntry entry;
  entry.nextSeq = jsonWhole(answer, "next_seq").value_or(jsonInteger(run.row, "next_seq").value_or(0));
  // An empty time tells nothing: it would set every later pass asking again.
  entry.updatedAt =
      jsonNonEmpty(answer, "updated_at").value_or(jsonString(run.row, "updated_at").value_or(QString()));
  if (jsonTrue(answer, "unchanged") && !kept.is_null()) {
    chatIndex.set(id, entry);
    _saveChatIndex();
    co_return true;
  }
  Json record = ChatBundles::fromBundle(kept, answer, id, entry.nextSeq, entry.updatedAt);
  _putMemoryChat(id, record);
  chatIndex.set(id, entry);
  auto sh = shelf;
  co_await sh->write(QStringLiteral("chat-") + id, std::move(record));
  if (!run.self) co_return true;
  _saveChatIndex();
  co_return true;
}

// The chat part by part: messages, then the turns, actions and steps of
// their window.
QCoro::Task<> AppState::_syncByParts(SyncRun& run, Json kept) {
  const QString& id = run.id;
  auto a = run.api;
  const QString& base = run.base;
  Json messages = co_await a->call(
      QStringLiteral("GET"),
      base + QStringLiteral("/messages?before=2147483647&limit=%1").arg(kSyncPage));
  if (!messages.is_array()) throw std::runtime_error("messages: not a list");
  if (run.stops()) co_return;
  const qint64 windowStart = ChatBundles::pageWindowStart(messages);
  const QString from = QStringLiteral("?from_seq=%1").arg(windowStart);

  Json turns = co_await softPart(a, base + QStringLiteral("/turns") + from);
  if (run.stops()) co_return;
  Json actions = co_await softPart(a, base + QStringLiteral("/actions") + from + QStringLiteral("&brief=1"));
  if (run.stops()) co_return;
  QString stepsPath = base + QStringLiteral("/steps") + from;
  if (chatBundleSupported()) stepsPath += QStringLiteral("&preview_chars=1600");
  Json steps = co_await softPart(a, stepsPath);
  if (run.stops()) co_return;

  const qint64 nextSeq = ChatBundles::pageNextSeq(run.row, messages);
  Json record = ChatBundles::fromParts(kept, id, run.row, messages, turns, actions, steps, nextSeq);
  _putMemoryChat(id, record);
  ChatIndexEntry entry;
  entry.nextSeq = nextSeq;
  entry.updatedAt = jsonString(run.row, "updated_at").value_or(QString());
  chatIndex.set(id, entry);
  auto sh = shelf;
  co_await sh->write(QStringLiteral("chat-") + id, std::move(record));
  if (!run.self) co_return;
  _saveChatIndex();
}

void AppState::_resetChatLoads() {
  // A chat whose visit freed much (a long one, or a few large replies) hands
  // it back to the system once the views let go of it.
  platform::giveBackFreedHeapLater(kGiveBackFreed);
  ++openGen;
  ++loadGen;
  ++olderGen;
  lostReplyMark.reset();
  loadingOlder = false;
  moreOlder = false;
  olderError.reset();
  windowFrom.reset();
  actionsByTurn = Json::object();
  actionCounts = {};
  sourcesByTurn = Json::object();
  recordedByTurn = Json::object();
  spentByTurn = Json::object();
  contextsByTurn = Json::object();
  routeMetaByTurn = Json::object();
  effortsByTurn = Json::object();
  tookByTurn = {};
  stepsByTurn = {};
  takenFlags = {};
  fullActions.clear();
  actionsLoading.clear();
  stepsFull.clear();
  takenTurns.clear();
}
