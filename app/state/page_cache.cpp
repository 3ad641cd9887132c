#include "state/page_cache.h"

#include <exception>
#include <vector>

#include "api/api.h"
#include "platform/async.h"

// One request and its outcome, shared by every caller that joined it. It
// runs under a trigger of its own, fired once every caller that waits under
// a task's trigger was aborted (one outside any task keeps it going).
struct PageCache::Flight {
  std::shared_ptr<platform::Completion> done;
  Json value;
  std::shared_ptr<platform::AbortTrigger> abort = std::make_shared<platform::AbortTrigger>();
  int callers = 0;  // waiting under a task's trigger, not yet aborted
  int kept = 0;     // waiting outside any task
};

namespace {

// Awaits an answer for its outcome only.
QCoro::Task<> drop(QCoro::Task<Json> task) { co_await std::move(task); }

}  // namespace

Api* PageCache::_owner = nullptr;
quint64 PageCache::_ownerGen = 0;
std::map<QString, Json> PageCache::_data;
std::map<QString, QDateTime> PageCache::_at;
std::map<QString, std::shared_ptr<PageCache::Flight>> PageCache::_running;

void PageCache::_own(Api* client) {
  if (client == _owner) return;
  _owner = client;
  ++_ownerGen;
  _data.clear();
  _at.clear();
  _running.clear();
}

QCoro::Task<> PageCache::_fetch(Api* client, QString path, std::shared_ptr<Flight> flight) {
  const quint64 gen = _ownerGen;
  // Runs to its end even when it throws, so the entry is always let go.
  struct Release {
    const QString& path;
    const std::shared_ptr<Flight>& flight;
    ~Release() {
      auto it = _running.find(path);
      if (it != _running.end() && it->second == flight) _running.erase(it);
    }
  } release{path, flight};
  Json answer = co_await client->call(QStringLiteral("GET"), path);
  if (_ownerGen == gen && _owner == client) {
    _data[path] = answer;
    _at[path] = QDateTime::currentDateTime();
  }
  flight->value = std::move(answer);
}

QCoro::Task<Json> PageCache::get(Api* client, QString path) {
  _own(client);
  std::shared_ptr<Flight> flight;
  if (auto it = _running.find(path); it != _running.end()) {
    flight = it->second;
  } else {
    flight = std::make_shared<Flight>();
    // In the map before the request starts: a request that fails at once
    // removes its own entry.
    _running[path] = flight;
    // Shared by every page that asks: only all of their owners together
    // may abort it.
    platform::TaskScope shared(flight->abort);
    flight->done = platform::Completion::start(_fetch(client, path, flight));
  }
  const std::shared_ptr<platform::AbortTrigger> scope = platform::TaskScope::current();
  int listener = 0;
  if (!scope) {
    ++flight->kept;
  } else if (!flight->done->finished()) {
    ++flight->callers;
    listener = scope->listen([weak = std::weak_ptr<Flight>(flight), path] { _leave(weak, path); });
    if (scope->fired()) _leave(flight, path);
  }
  // Unlistens on every way out; the caller's trigger outlives its wait.
  struct Unlisten {
    const std::shared_ptr<platform::AbortTrigger>& scope;
    int id;
    ~Unlisten() {
      if (scope && id) scope->unlisten(id);
    }
  } unlisten{scope, listener};
  co_await flight->done->wait();
  co_return Json(flight->value);
}

void PageCache::_leave(const std::weak_ptr<Flight>& weak, const QString& path) {
  const auto flight = weak.lock();
  if (!flight || flight->done->finished() || --flight->callers > 0 || flight->kept > 0) return;
  // A new caller starts afresh.
  if (auto it = _running.find(path); it != _running.end() && it->second == flight) _running.erase(it);
  flight->abort->fire();
}

std::optional<Json> PageCache::peek(Api* client, const QString& path) {
  if (client != _owner || !_owner) return std::nullopt;
  auto it = _data.find(path);
  if (it == _data.end()) return std::nullopt;
  return it->second;
}

std::optional<QDateTime> PageCache::at(Api* client, const QString& path) {
  if (client != _owner || !_owner) return std::nullopt;
  auto it = _at.find(path);
  if (it == _at.end()) return std::nullopt;
  return it->second;
}

void PageCache::put(Api* client, const QString& path, Json value) {
  _own(client);
  _data[path] = std::move(value);
  _at[path] = QDateTime::currentDateTime();
}

void PageCache::forget(const QString& path) {
  _data.erase(path);
  _at.erase(path);
}

void PageCache::clear() {
  _owner = nullptr;
  ++_ownerGen;
  _data.clear();
  _at.clear();
  _running.clear();
}

QCoro::Task<> PageCache::warm(Api* client, QStringList paths) {
  _own(client);
  std::vector<std::shared_ptr<platform::Completion>> all;
  all.reserve(paths.size());
  for (const QString& path : paths) all.push_back(platform::Completion::start(drop(get(client, path))));
  for (const auto& c : all) co_await c->settle();
}

QCoro::Task<> PageCache::warm(Api* client, QSet<QString> paths) {
  QStringList list(paths.begin(), paths.end());
  co_await warm(client, std::move(list));
}
