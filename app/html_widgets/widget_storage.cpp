#include "html_widgets/widget_storage.h"

#include <QCoreApplication>
#include <algorithm>

#include "api/rich_state_api.h"
#include "core/failures.h"
#include "platform/async.h"
#include "reply/rich_hash.h"

namespace html_widgets {

WidgetStorage::WidgetStorage(QString pageSource, std::optional<QString> messageId, RichStateApi* states,
                             std::optional<QString> threadId, core::Clock& clock)
    : _source(std::move(pageSource)), _messageId(std::move(messageId)), _threadId(std::move(threadId)),
      _states(states), _clock(clock) {}

WidgetStorage::~WidgetStorage() { *_alive = false; }

QString WidgetStorage::key() const { return QStringLiteral("html#") + fnv1a32Hex(_source); }

qsizetype WidgetStorage::entryBytes(const Json& data) {
  Json entry = Json::object();
  entry["data"] = data;
  return qsizetype(entry.dump(-1, ' ', false, Json::error_handler_t::replace).size());
}

QString WidgetStorage::_key(const Json& key) const {
  if (key.is_string()) {
    const QString k = QString::fromStdString(key.get<std::string>());
    if (!k.isEmpty() && k.size() <= kMaxKeyChars) return k;
  }
  throw StorageError(QStringLiteral("bad key (1–64 characters)"), -32602);
}

QCoro::Task<Json*> WidgetStorage::_ready() {
  if (_threadId && _messageId && _states) {
    if (!_loaded) {
      auto alive = _alive;
      auto loading = _states->loadOk(*_threadId);
      const bool ok = co_await std::move(loading);
      if (!*alive) throw StorageError(QStringLiteral("storage unavailable"), -32000);
      if (!ok) throw StorageError(QStringLiteral("storage unavailable"), -32000);
      _loaded = true;
    }
    _refresh();
  }
  if (!_data) _data = Json::object();
  co_return &*_data;
}

std::optional<Json> WidgetStorage::_stored() const {
  if (!_states || !_threadId || !_messageId) return std::nullopt;
  const std::optional<Json> entry = _states->peek(*_threadId, *_messageId, key());
  if (!entry || !entry->is_object()) return std::nullopt;
  auto it = entry->find("data");
  if (it == entry->end() || !it->is_object()) return std::nullopt;
  return Json(*it);
}

void WidgetStorage::_refresh() {
  const std::optional<Json> entry = _states->peek(*_threadId, *_messageId, key());
  if (entry == _lastSeen && _data) return;
  _lastSeen = entry;
  Json next = _cleared ? Json::object() : _stored().value_or(Json::object());
  if (_data)
    for (const std::string& k : _changed)
      if (auto it = _data->find(k); it != _data->end()) next[k] = *it;
  _data = std::move(next);
}

QCoro::Task<Json> WidgetStorage::get(Json key) {
  const QString k = _key(key);
  auto ready = _ready();
  Json* data = co_await std::move(ready);
  auto it = data->find(k.toStdString());
  co_return it == data->end() ? Json() : Json(*it);
}

QCoro::Task<std::vector<QString>> WidgetStorage::keys() {
  auto ready = _ready();
  Json* data = co_await std::move(ready);
  std::vector<QString> out;
  for (auto it = data->begin(); it != data->end(); ++it) out.push_back(QString::fromStdString(it.key()));
  co_return out;
}

QCoro::Task<> WidgetStorage::set(Json key, Json value) {
  const QString k = _key(key);
  auto ready = _ready();
  co_await std::move(ready);
  Json plain;
  try {
    plain = jsonParse(value.dump());
  } catch (const Json::exception&) {
    throw StorageError(QStringLiteral("the value is not JSON"), -32602);
  }
  // The map as it is now: another call may have changed it while this one waited.
  Json next = *_data;
  next[k.toStdString()] = std::move(plain);
  if (int(next.size()) > kMaxKeys) throw StorageError(QStringLiteral("too many keys (up to 50)"), -32602);
  if (entryBytes(next) > kMaxBytes) throw StorageError(QStringLiteral("storage is full (16 KB)"), -32602);
  _data = std::move(next);
  const std::string ks = k.toStdString();
  if (std::find(_changed.begin(), _changed.end(), ks) == _changed.end()) _changed.push_back(ks);
  _plan();
}

QCoro::Task<> WidgetStorage::clear() {
  auto ready = _ready();
  co_await std::move(ready);
  _data = Json::object();
  _changed.clear();
  _cleared = true;
  _plan();
}

void WidgetStorage::_plan() {
  const quint64 gen = ++_gen;
  _timerGen = gen;
  std::weak_ptr<bool> alive = _alive;
  auto fire = [this, alive, gen] {
    if (alive.expired() || _timerGen != gen) return;
    _write();
  };
  _clock.later(kWriteDelayMs, QCoreApplication::instance(), fire);
}

void WidgetStorage::_write() {
  _timerGen = 0;
  if (!_threadId || !_messageId || !_data || !_states) return;
  Json result = _cleared ? Json::object() : _stored().value_or(Json::object());
  for (const std::string& k : _changed)
    if (auto it = _data->find(k); it != _data->end()) result[k] = *it;
  _data = result;
  _changed.clear();
  _cleared = false;
  Json entry = Json::object();
  entry["data"] = std::move(result);
  _lastSeen = entry;
  platform::quietly([](RichStateApi* states, QString thread, QString message, QString block,
                       Json entry) -> QCoro::Task<> {
    auto changing = states->change(thread, message, block, std::move(entry));
    auto flushing = states->flush();
    co_await std::move(flushing);
    co_await std::move(changing);
  }(_states, *_threadId, *_messageId, key(), std::move(entry)));
}

void WidgetStorage::dispose() {
  if (_timerGen != 0) _write();
}

}  // namespace html_widgets
