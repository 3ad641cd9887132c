#include "thread_lists.h"

#include <QSet>
#include <utility>

#include "api/api.h"
#include "core/url_path.h"

namespace {

constexpr int kPageLimit = 50;
constexpr int kMaxRequests = 3;
const QString kProjectPrefix = QStringLiteral("project:");

QString idOf(const Json& row) { return jsonString(row, "id").value_or(QString()); }

Json fieldOrNull(const Json& row, const char* key) {
  const Json* v = jsonFind(row, key);
  return v ? *v : Json();
}

}  // namespace

ThreadLists::ThreadLists(Api* api, std::function<bool()> alive, std::function<void()> onChange,
                         std::function<OwnerKey()> owner)
    : api(api), owner(std::move(owner)), alive(std::move(alive)), onChange(std::move(onChange)) {}

ThreadLists::~ThreadLists() = default;

// ---- Reading ------------------------------------------------------------------

ThreadListPage& ThreadLists::page(const QString& scope) {
  if (auto* p = pages.find(scope)) return **p;
  return *pages.set(scope, std::make_unique<ThreadListPage>());
}

std::vector<QString> ThreadLists::scopes() const {
  std::vector<QString> out;
  out.reserve(pages.size());
  for (const auto& [scope, p] : pages) out.push_back(scope);
  return out;
}

std::vector<Json> ThreadLists::active() const {
  std::vector<Json> out;
  for (const auto& [scope, p] : pages) {
    if (scope == QLatin1String("archive")) continue;
    out.insert(out.end(), p->rows.begin(), p->rows.end());
  }
  return out;
}

quint64 ThreadLists::revision(const QString& chatId) const {
  auto it = known.constFind(chatId);
  return it == known.cend() ? 0 : it->revision;
}

bool ThreadLists::belongs(const QString& scope, const Json& row) {
  const bool archived = jsonTrue(row, "archived");
  if (scope == QLatin1String("archive")) return archived;
  if (archived) return false;
  if (scope == QLatin1String("all")) return true;
  if (scope == QLatin1String("top")) return jsonTrue(row, "pinned_top");
  if (scope == QLatin1String("unfiled")) return !jsonPresent(row, "project_id");
  // Any other key is a project scope.
  auto project = jsonString(row, "project_id");
  return project && *project == scope.mid(kProjectPrefix.size());
}

// ---- Requests -----------------------------------------------------------------

QString ThreadLists::_path(const QString& scope, const std::optional<QString>& cursor) {
  QString path = QStringLiteral("/v1/threads/page?limit=%1").arg(kPageLimit);
  if (scope == QLatin1String("all"))
    path += QStringLiteral("&all=true");
  else if (scope == QLatin1String("top"))
    path += QStringLiteral("&top=true");
  else if (scope == QLatin1String("archive"))
    path += QStringLiteral("&archived=true");
  else if (scope.startsWith(kProjectPrefix))
    path += QStringLiteral("&project_id=") + queryComponent(scope.mid(kProjectPrefix.size()));
  if (cursor) path += QStringLiteral("&cursor=") + queryComponent(*cursor);
  return path;
}

ThreadLists::Read ThreadLists::_read(const Json& answer) {
  const Json* items = jsonFind(answer, "items");
  if (!items || !items->is_array() || items->size() > std::size_t(kPageLimit))
    throw ThreadPageFormatError("Invalid thread page");
  Read out;
  if (const Json* next = jsonFind(answer, "next_cursor"); next && !next->is_null()) {
    if (!next->is_string() || next->get_ref<const std::string&>().empty())
      throw ThreadPageFormatError("Invalid thread page");
    out.cursor = QString::fromStdString(next->get<std::string>());
  }
  out.rows.reserve(items->size());
  for (const auto& item : *items) {
    if (!item.is_object() || !jsonNonEmpty(item, "id")) throw ThreadPageFormatError("Invalid thread row");
    out.rows.push_back(item);
  }
  if (out.rows.empty() && out.cursor)
    throw ThreadPageFormatError("Empty thread page with continuation");
  return out;
}

void ThreadLists::RequestSlots::release() {
  if (waiting.empty()) {
    --running;
    return;
  }
  // The slot passes straight to the first waiter.
  auto next = std::move(waiting.front());
  waiting.pop_front();
  next->set();
}

bool ThreadLists::_current(const ThreadListPage& p, const OwnerKey& key, quint64 generation) const {
  return alive() && owner() == key && p.generation == generation;
}

QCoro::Task<std::optional<Json>> ThreadLists::_fetch(QString path, ThreadListPage* p, OwnerKey key,
                                                     quint64 generation) {
  std::weak_ptr<int> life = _life;
  auto gate = _slots;
  if (gate->running < kMaxRequests) {
    ++gate->running;
  } else {
    auto turn = std::make_shared<platform::Latch>();
    gate->waiting.push_back(turn);
    co_await turn->wait();
  }
  if (life.expired() || !_current(*p, key, generation)) {
    gate->release();
    co_return std::nullopt;
  }
  Api* client = api;
  std::optional<Json> answer;
  try {
    answer = co_await client->call(QStringLiteral("GET"), path);
  } catch (...) {
    gate->release();
    throw;
  }
  gate->release();
  co_return answer;
}

// ---- Rows ---------------------------------------------------------------------

std::vector<Json> ThreadLists::_unique(const std::vector<Json>& rows) {
  std::vector<Json> out;
  out.reserve(rows.size());
  QHash<QString, std::size_t> at;
  for (const auto& row : rows) {
    const QString id = idOf(row);
    auto it = at.constFind(id);
    if (it == at.cend()) {
      at.insert(id, out.size());
      out.push_back(row);
    } else {
      out[*it] = row;
    }
  }
  return out;
}

QString ThreadLists::_signature(const std::optional<QString>& cursor, const std::vector<Json>& rows) {
  Json sig = Json::array();
  sig.push_back(cursor ? jsonValue(*cursor) : Json());
  for (const auto& row : rows) {
    Json activity = fieldOrNull(row, "last_user_at");
    if (activity.is_null()) activity = fieldOrNull(row, "updated_at");
    sig.push_back(Json::array(
        {fieldOrNull(row, "id"), fieldOrNull(row, "pinned_at"), fieldOrNull(row, "pinned_top"), activity}));
  }
  return QString::fromStdString(sig.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::vector<Json> ThreadLists::_accept(const QString& scope, const std::vector<Json>& rows,
                                       quint64 token) {
  std::vector<Json> out;
  for (const auto& row : rows) {
    const QString id = idOf(row);
    auto it = known.find(id);
    if (it == known.end())
      it = known.insert(id, Known{token, row});
    else if (it->revision <= token)
      *it = Known{token, row};
    // A newer local version wins; a chat deleted here stays away.
    if (!it->row) continue;
    if (belongs(scope, *it->row)) out.push_back(*it->row);
  }
  return out;
}

void ThreadLists::_reconcile(const QString& scope, const std::vector<Json>& rows) {
  QHash<QString, const Json*> byId;
  for (const auto& row : rows) byId.insert(idOf(row), &row);
  for (auto& [key, p] : pages) {
    if (key == scope) continue;
    std::vector<Json> next;
    next.reserve(p->rows.size());
    for (const auto& row : p->rows) {
      const Json* fresh = byId.value(idOf(row));
      const Json& r = fresh ? *fresh : row;
      if (belongs(key, r)) next.push_back(r);
    }
    p->rows = std::move(next);
  }
}

// ---- Loads --------------------------------------------------------------------

void ThreadLists::_applyFirst(const QString& scope, ThreadListPage& p, const Json& answer,
                              quint64 token, bool preserve) {
  Read read = _read(answer);
  std::vector<Json> accepted = _accept(scope, read.rows, token);
  const QString sig = _signature(read.cursor, accepted);
  std::vector<Json> rows = accepted;
  if (preserve && p.extended) {
    p.changed = p.changed || p.firstPageSignature != sig;
    QSet<QString> fresh;
    for (const auto& row : accepted) fresh.insert(idOf(row));
    for (const auto& row : p.rows)
      if (!fresh.contains(idOf(row))) rows.push_back(row);
  } else {
    p.nextCursor = read.cursor;
    p.extended = false;
    p.changed = false;
  }
  p.rows = _unique(rows);
  p.firstPageSignature = sig;
  p.loaded = true;
  _reconcile(scope, accepted);
}

void ThreadLists::_applyMore(const QString& scope, ThreadListPage& p, const Json& answer,
                             quint64 token, const QString& cursor) {
  Read read = _read(answer);
  if (read.cursor == cursor) throw ThreadPageFormatError("Repeated thread cursor");
  std::vector<Json> accepted = _accept(scope, read.rows, token);
  std::vector<Json> rows = p.rows;
  rows.insert(rows.end(), accepted.begin(), accepted.end());
  p.rows = _unique(rows);
  p.nextCursor = read.cursor;
  p.extended = true;
  _reconcile(scope, accepted);
}

QCoro::Task<ThreadLists::Fetched> ThreadLists::_tryFetch(QString path, ThreadListPage* page,
                                                         OwnerKey key, quint64 generation) {
  Fetched got;
  try {
    got.answer = co_await _fetch(path, page, key, generation);
  } catch (...) {
    got.failure = std::current_exception();
  }
  co_return got;
}

void ThreadLists::_settle(ThreadListPage& p, bool ThreadListPage::*busy, const Fetched& got,
                          const std::function<void(const Json&)>& apply) {
  if (!got.failure && !got.answer) return;
  std::exception_ptr failure = got.failure;
  if (!failure) {
    try {
      apply(*got.answer);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) p.error = failure;
  p.*busy = false;
  onChange();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ThreadLists::refresh(QString scope, bool preserve) {
  if (!alive()) co_return;
  std::weak_ptr<int> life = _life;
  ThreadListPage& p = page(scope);
  const OwnerKey key = owner();
  const quint64 generation = ++p.generation;
  const quint64 token = ++changeCount;
  p.loadingMore = false;
  p.moreTask.reset();
  p.loading = true;
  p.lastWasMore = false;
  p.error = nullptr;
  onChange();

  const QString path = _path(scope, std::nullopt);
  Fetched got = co_await _tryFetch(path, &p, key, generation);
  if (life.expired() || !_current(p, key, generation)) co_return;
  _settle(p, &ThreadListPage::loading, got,
          [&](const Json& answer) { _applyFirst(scope, p, answer, token, preserve); });
}

QCoro::Task<> ThreadLists::more(QString scope) {
  if (!alive()) co_return;
  ThreadListPage& p = page(scope);
  if (auto running = p.moreTask) {
    co_await running->wait();
    co_return;
  }
  if (!p.loaded || !p.nextCursor || p.loading) co_return;
  const quint64 generation = ++p.generation;
  auto task = platform::Completion::start(_more(scope, generation));
  if (!task->finished()) p.moreTask = task;
  co_await task->wait();
}

QCoro::Task<> ThreadLists::_more(QString scope, quint64 generation) {
  std::weak_ptr<int> life = _life;
  ThreadListPage& p = page(scope);
  const OwnerKey key = owner();
  const QString cursor = p.nextCursor.value_or(QString());
  const quint64 token = ++changeCount;
  p.loadingMore = true;
  p.lastWasMore = true;
  p.error = nullptr;
  onChange();

  const QString path = _path(scope, cursor);
  Fetched got = co_await _tryFetch(path, &p, key, generation);
  if (life.expired()) co_return;
  if (p.generation == generation) p.moreTask.reset();
  if (!_current(p, key, generation)) co_return;
  _settle(p, &ThreadListPage::loadingMore, got,
          [&](const Json& answer) { _applyMore(scope, p, answer, token, cursor); });
}

// ---- Local changes ------------------------------------------------------------

void ThreadLists::observe(const Json& row) {
  if (!alive()) return;
  auto id = jsonString(row, "id");
  if (!id) return;
  known.insert(*id, Known{++changeCount, row});
  const std::vector<Json> rows{row};
  _reconcile(QString(), rows);
  onChange();
}

void ThreadLists::forget(const QString& chatId) {
  if (!alive()) return;
  known.insert(chatId, Known{++changeCount, std::nullopt});
  for (auto& [scope, p] : pages) {
    ++p->generation;
    p->moreTask.reset();
    p->loading = false;
    p->loadingMore = false;
    std::erase_if(p->rows, [&](const Json& row) { return idOf(row) == chatId; });
  }
  onChange();
}

void ThreadLists::seed(const std::vector<Json>& rows, const QStringList& projectIds) {
  if (!alive()) return;
  const quint64 rev = ++changeCount;
  std::vector<QString> ids;  // of the stored rows, in row order
  for (const auto& row : rows) {
    auto id = jsonNonEmpty(row, "id");
    if (!id) continue;
    known.insert(*id, Known{rev, row});
    ids.push_back(*id);
  }

  OrderedMap<QString, bool> fill;
  for (const char* scope : {"all", "top", "unfiled"}) fill.set(QString::fromLatin1(scope), true);
  for (const auto& project : projectIds) fill.set(kProjectPrefix + project, true);
  for (const auto& row : rows)
    if (!jsonTrue(row, "archived"))
      if (auto project = jsonString(row, "project_id")) fill.set(kProjectPrefix + *project, true);

  for (const auto& [scope, unused] : fill) {
    ThreadListPage& p = page(scope);
    std::vector<Json> members;
    for (const auto& id : ids) {
      const Known& k = known[id];
      if (k.row && belongs(scope, *k.row)) members.push_back(*k.row);
    }
    p.rows = _unique(members);
    p.loaded = true;
    p.error = nullptr;
  }
  onChange();
}
