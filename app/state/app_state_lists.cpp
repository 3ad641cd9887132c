// Loading the chat, project, machine and model lists into the session.

#include <QSet>

#include "api/api.h"
#include "api/api_error.h"
#include "state/app_state.h"

namespace {

// A list of maps, or none.
std::optional<Json> mapsOnly(const Json& answer) {
  if (!answer.is_array()) return std::nullopt;
  for (const auto& item : answer)
    if (!item.is_object()) return std::nullopt;
  return answer;
}

[[noreturn]] void badAnswer() { throw ApiError(502, QStringLiteral("bad_answer")); }

}  // namespace

void AppState::setThreads(Json rows) {
  _threads = std::move(rows);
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
  setModelsData(data);
  modelsMissing = false;
  notifyListeners();
}

void AppState::_rebuildPagedThreads() {
  if (!_threadLists) return;
  auto& lists = *_threadLists;
  QSet<QString> onPages;
  OrderedMap<QString, Json> paged;
  for (const auto& scope : lists.scopes()) {
    if (scope == QLatin1String("archive")) continue;
    for (const auto& row : lists.page(scope).rows) {
      auto id = jsonString(row, "id");
      if (!id) continue;
      onPages.insert(*id);
      paged.set(*id, row);  // the last page's row, at the first place
    }
  }
  QSet<QString> attentionIds;
  for (const auto& row : attentionThreads)
    if (!jsonTrue(row, "archived"))
      if (auto id = jsonString(row, "id")) attentionIds.insert(*id);

  Json next = Json::array();
  for (const auto& row : _threads) {
    if (!jsonTrue(row, "local")) continue;
    auto id = jsonString(row, "id").value_or(QString());
    if (onPages.contains(id) || attentionIds.contains(id)) continue;
    next.push_back(row);
  }
  for (const auto& [id, row] : paged) next.push_back(row);
  for (const auto& row : attentionThreads) {
    if (jsonTrue(row, "archived")) continue;
    auto id = jsonString(row, "id");
    if (id && !onPages.contains(*id)) next.push_back(row);
  }
  setThreads(std::move(next));
  Json archived = Json::array();
  for (const auto& scope : lists.scopes())
    if (scope == QLatin1String("archive"))
      for (const auto& row : lists.page(scope).rows) archived.push_back(row);
  archivedThreads = std::move(archived);
  notifyListeners();
}

QCoro::Task<> AppState::loadProjects() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = ++projectsGen;
  const OwnerKey owner = ownerKey();
  auto a = api;
  Json answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/projects"));
  if (!self || disposed || gen != projectsGen || !(ownerKey() == owner)) co_return;
  auto rows = mapsOnly(answer);
  if (!rows) badAnswer();
  setProjects(std::move(*rows));
  _keepLists();
  notifyListeners();
}

QCoro::Task<> AppState::loadThreadScope(QString scope, bool more, bool preserve) {
  if (disposed || !threadPaging()) co_return;
  auto& lists = threadLists();
  if (more) {
    co_await lists.more(scope);
    co_return;
  }
  if (lists.page(scope).loading) co_return;
  co_await lists.refresh(scope, preserve);
}

QCoro::Task<> AppState::loadThreads() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  if (threadPaging()) {
    std::vector<std::shared_ptr<platform::Completion>> scopes;
    for (const auto& scope : threadScopes)
      scopes.push_back(platform::Completion::start(loadThreadScope(scope)));
    std::exception_ptr first;
    for (auto& c : scopes) {
      try {
        co_await c->wait();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (!self) co_return;
    if (first) std::rethrow_exception(first);
    if (disposed) co_return;
    _localChats();
    _keepLists();
    _scheduleChatSync();
    co_return;
  }

  const quint64 gen = ++threadsGen;
  const OwnerKey owner = ownerKey();
  const auto revisions = readRevisions;
  auto a = api;
  Json answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/threads?all=true"));
  if (!self || disposed) co_return;
  auto rows = mapsOnly(answer);
  if (!rows) badAnswer();
  if (gen != threadsGen || !(ownerKey() == owner)) co_return;

  // Read marks made here while the request ran beat the server's.
  QHash<QString, const Json*> old;
  for (const auto& row : _threads)
    if (auto id = jsonString(row, "id")) old.insert(*id, &row);
  for (auto& row : *rows) {
    auto id = jsonString(row, "id");
    if (!id || readRevisions.value(*id) == revisions.value(*id)) continue;
    if (const Json* mine = old.value(*id)) {
      for (const char* key : {"unread", "marked_unread"}) {
        if (const Json* v = jsonFind(*mine, key))
          row[key] = *v;
        else
          row.erase(key);
      }
    }
  }
  setThreads(std::move(*rows));
  _localChats();
  _keepLists();
  notifyListeners();
  _scheduleChatSync();
}

QCoro::Task<> AppState::loadMachines() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  ++machineLoads;
  const quint64 gen = ++machinesGen;
  auto a = api;
  Json answer;
  bool fallback = false;
  try {
    answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/machines"));
  } catch (const ApiError& e) {
    fallback = e.status == 404;
  } catch (...) {
  }
  if (!self) co_return;
  if (fallback && !disposed && gen == machinesGen) {
    try {
      answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/devices"));
      if (!answer.is_array()) answer = Json();
    } catch (...) {
      answer = Json();
    }
    if (!self) co_return;
  }
  --machineLoads;
  if (disposed || gen != machinesGen || answer.is_null()) co_return;

  Json rows = Json::array();
  Json server;
  bool old = false;
  if (answer.is_array()) {
    old = true;
    for (const auto& row : answer)
      if (row.is_object() && jsonString(row, "kind") == QLatin1String("executor")) rows.push_back(row);
  } else if (answer.is_object()) {
    if (const Json* list = jsonFind(answer, "machines"); list && list->is_array())
      for (const auto& row : *list)
        if (row.is_object()) rows.push_back(row);
    if (jsonIsMap(answer, "server")) server = answer["server"];
  } else {
    co_return;
  }
  setMachines(std::move(rows), std::move(server), old);
  machinesAt = QDateTime::currentDateTime();
  _keepLists();
  notifyListeners();
}

QCoro::Task<> AppState::loadModels() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = ++modelsGen;
  modelsLoading = true;
  auto a = api;
  Json answer;
  try {
    answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/models"));
  } catch (...) {
    if (self && gen == modelsGen) modelsLoading = false;
    throw;
  }
  if (!self) co_return;
  if (gen == modelsGen) modelsLoading = false;
  if (disposed || gen != modelsGen) co_return;
  if (!answer.is_object() || !jsonIsList(answer, "models")) badAnswer();
  _applyModelsData(answer);
  modelsAt = QDateTime::currentDateTime();
  _keepLists();
}
