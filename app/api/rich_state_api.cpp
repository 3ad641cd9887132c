#include "api/rich_state_api.h"

#include <QLoggingCategory>
#include <QTimer>

#include "api/api.h"
#include "api/api_error.h"
#include "api/per_api.h"
#include "core/url_path.h"

Q_LOGGING_CATEGORY(lcRichState, "velmora.rich.state")

namespace {

// Only a 404 without a detail of its own tells of a server lacking the routes;
// a 404 with one (a deleted message) concerns that request alone.
bool missingRoute(const ApiError& e) { return e.status == 404 && e.message == QLatin1String("http_404"); }
bool notFound(const ApiError& e) { return e.status == 404 && e.message == QLatin1String("not_found"); }

QString blockPath(const QString& messageId, const QString& block) {
  return QStringLiteral("/v1/messages/") + pathSegment(messageId) + QStringLiteral("/rich-state/") +
         pathSegment(block);
}

}  // namespace

RichStateApi& RichStateApi::of(const std::shared_ptr<Api>& api) { return perApi<RichStateApi>(api); }

RichStateApi::RichStateApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

RichStateApi::~RichStateApi() {
  *_alive = false;
  dispose();
}

QString RichStateApi::keyOf(const QString& chatId, const QString& messageId, const QString& block) {
  return chatId + u'|' + messageId + u'|' + block;
}

void RichStateApi::_notify() {
  if (!_disposed) Q_EMIT changed();
}

std::optional<Json> RichStateApi::peek(const QString& chatId, const QString& messageId, const QString& block) const {
  if (chatId.isEmpty() || messageId.isEmpty()) return std::nullopt;
  auto it = _states.find(keyOf(chatId, messageId, block));
  if (it == _states.end()) return std::nullopt;
  return it->second;
}

QCoro::Task<bool> RichStateApi::remove(QString chatId, QString messageId, QString block) {
  auto changing = change(chatId, messageId, block, std::nullopt);
  const bool ok = co_await std::move(changing);
  co_return ok;
}

QCoro::Task<bool> RichStateApi::change(QString chatId, QString messageId, QString block, std::optional<Json> state) {
  if (chatId.isEmpty() || messageId.isEmpty() || _disposed) co_return true;
  const QString key = keyOf(chatId, messageId, block);
  if (!_timers.contains(key) && !_inFlight.contains(key) && !_base.count(key)) {
    auto it = _states.find(key);
    _base[key] = it == _states.end() ? std::nullopt : std::optional<Json>(it->second);
  }
  if (state) {
    _states[key] = *state;
  } else {
    _states.erase(key);
  }
  _pending[key] = state;
  auto waiter = std::make_shared<Waiter>();
  _waiters[key].push_back(waiter);

  QTimer* timer = _timers.find(key) ? *_timers.find(key) : nullptr;
  if (!timer) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, key] { platform::quietly(_flush(key)); });
    _timers.set(key, timer);  // a later change keeps the block's place
  }
  timer->start(debounce);
  _notify();
  co_await waiter->done.wait();
  co_return waiter->ok;
}

void RichStateApi::_stopTimer(const QString& key) {
  if (std::optional<QTimer*> timer = _timers.take(key)) {
    (*timer)->stop();
    (*timer)->deleteLater();
  }
}

QCoro::Task<> RichStateApi::_flush(QString key) {
  _stopTimer(key);
  auto pendingIt = _pending.find(key);
  if (pendingIt == _pending.end()) co_return;
  const std::optional<Json> state = pendingIt->second;
  _pending.erase(pendingIt);
  std::vector<std::shared_ptr<Waiter>> waiters = std::move(_waiters[key]);
  _waiters.erase(key);
  _inFlight.insert(key);

  // chat id | message id | the rest, which may hold "|" itself
  const qsizetype first = key.indexOf(u'|');
  const qsizetype second = key.indexOf(u'|', first + 1);
  const QString messageId = key.mid(first + 1, second - first - 1);
  const QString block = key.mid(second + 1);

  auto alive = _alive;
  bool ok = true;
  if (!_localOnly) {
    try {
      std::shared_ptr<Api> api = _api.lock();
      if (!api) throw ApiError(401, QStringLiteral("session_closed"));
      if (state) {
        Json body = Json::object();
        body["state"] = *state;
        auto calling = api->call(QStringLiteral("PUT"), blockPath(messageId, block), std::move(body));
        co_await std::move(calling);
      } else {
        auto calling = api->call(QStringLiteral("DELETE"), blockPath(messageId, block));
        co_await std::move(calling);
      }
    } catch (const ApiError& e) {
      if (missingRoute(e)) {
        if (*alive && state && !_localOnly) {
          qCInfo(lcRichState) << "no block-state routes on this server; states stay in memory";
          _localOnly = true;
        }
      } else if (!(notFound(e) && !state)) {
        qCWarning(lcRichState) << "block state not written:" << e.status << e.message;
        ok = false;
      }
    } catch (const std::exception& e) {
      qCWarning(lcRichState) << "block state not written:" << e.what();
      ok = false;
    }
  }
  if (!*alive) {
    for (auto& w : waiters) {
      w->ok = ok;
      w->done.set();
    }
    co_return;
  }
  const bool newer = _timers.contains(key);
  if (ok && !newer) _base[key] = state;
  _inFlight.remove(key);
  if (!ok && !newer) {
    auto base = _base.find(key);
    if (base != _base.end() && base->second) {
      _states[key] = *base->second;
    } else {
      _states.erase(key);
    }
  }
  for (auto& w : waiters) {
    w->ok = ok;
    w->done.set();
  }
  _notify();
}

QCoro::Task<> RichStateApi::flush() {
  auto alive = _alive;
  std::vector<QString> keys;
  for (const auto& entry : _timers) keys.push_back(entry.first);
  for (const QString& key : keys) {
    if (!*alive) co_return;
    auto writing = _flush(key);
    co_await std::move(writing);
  }
}

QCoro::Task<> RichStateApi::load(QString chatId) {
  if (_localOnly) co_return;
  auto it = _loads.find(chatId);
  if (it == _loads.end()) it = _loads.emplace(chatId, platform::Completion::start(_load(chatId))).first;
  std::shared_ptr<platform::Completion> loading = it->second;
  co_await loading->settle();
}

QCoro::Task<bool> RichStateApi::loadOk(QString chatId) {
  if (_localOnly) co_return true;
  auto alive = _alive;
  auto loading = load(chatId);
  co_await std::move(loading);
  if (!*alive) co_return false;
  co_return _localOnly || _loaded.contains(chatId);
}

QCoro::Task<> RichStateApi::_load(QString chatId) {
  auto alive = _alive;
  Json answer;
  try {
    std::shared_ptr<Api> api = _api.lock();
    if (!api) throw ApiError(401, QStringLiteral("session_closed"));
    auto calling =
        api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/rich-state"));
    answer = co_await std::move(calling);
  } catch (const ApiError& e) {
    if (!*alive) co_return;
    if (missingRoute(e)) {
      qCInfo(lcRichState) << "no block-state routes on this server; states stay in memory";
      _localOnly = true;
      _notify();
    } else if (notFound(e)) {
      _loaded.insert(chatId);
    } else {
      qCWarning(lcRichState) << "block states not loaded:" << e.status << e.message;
      _loads.erase(chatId);
    }
    co_return;
  } catch (const std::exception& e) {
    if (!*alive) co_return;
    qCWarning(lcRichState) << "block states not loaded:" << e.what();
    _loads.erase(chatId);
    co_return;
  }
  if (!*alive) co_return;
  if (const Json* states = jsonFind(answer, "states"); states && states->is_array()) {
    for (const Json& item : *states) {
      const std::optional<QString> messageId = jsonString(item, "message_id");
      const std::optional<QString> block = jsonString(item, "block");
      const Json* state = jsonFind(item, "state");
      if (!messageId || !block || !state || !state->is_object()) continue;
      const QString key = keyOf(chatId, *messageId, *block);
      _base[key] = *state;
      if (!_timers.contains(key) && !_inFlight.contains(key)) _states[key] = *state;
    }
  }
  _loaded.insert(chatId);
  _notify();
}

void RichStateApi::dispose() {
  std::vector<QString> keys;
  for (const auto& entry : _timers) keys.push_back(entry.first);
  for (const QString& key : keys) _stopTimer(key);
  _disposed = true;
  // Nobody writes these any more; their callers learn it.
  auto waiters = std::move(_waiters);
  _waiters.clear();
  _pending.clear();
  for (auto& [key, list] : waiters)
    for (auto& w : list) {
      w->ok = false;
      w->done.set();
    }
}
