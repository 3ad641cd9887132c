#include "state/session_companions.h"

#include <QPointer>
#include <map>

#include "api/api.h"
#include "api/api_error.h"
#include "core/async_timeout.h"
#include "net/http_client.h"

bool isOffline(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    if (e.status == 408 || e.status == 502 || e.status == 503 || e.status == 504) return true;
    return e.status == 409 && e.message == QLatin1String("federation_unavailable");
  } catch (const net::HttpError&) {
    return true;
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// ---- AssistantHub ----------------------------------------------------------

AssistantHub::AssistantHub(std::shared_ptr<Api> api) : _api(std::move(api)) {}

std::optional<Json> AssistantHub::parse(const Json& value) {
  if (!value.is_object() || !jsonIsMap(value, "settings")) return std::nullopt;
  return value;
}

std::optional<QString> AssistantHub::threadId() const {
  if (_record) {
    const Json* state = jsonFind(*_record, "state");
    if (state) return jsonString(*state, "thread_id");
    return std::nullopt;
  }
  if (_disabled) return std::nullopt;
  return hint;
}

bool AssistantHub::enabled() const {
  if (!_record) return false;
  const Json* settings = jsonFind(*_record, "settings");
  return settings && jsonTrue(*settings, "enabled");
}

std::optional<QString> AssistantHub::tasksProjectId() const {
  if (!_record) return std::nullopt;
  const Json* settings = jsonFind(*_record, "settings");
  return settings ? jsonString(*settings, "tasks_project_id") : std::nullopt;
}

std::optional<bool> AssistantHub::threadRunning() const {
  if (!_record) return std::nullopt;
  const Json* state = jsonFind(*_record, "state");
  return state && jsonTrue(*state, "thread_running");
}

std::optional<bool> AssistantHub::threadUnread() const {
  if (!_record) return std::nullopt;
  const Json* state = jsonFind(*_record, "state");
  return state && jsonTrue(*state, "thread_unread");
}

void AssistantHub::setLocalThreadUnread(bool unread, bool markedUnread) {
  if (_disposed || !_record) return;
  Json record = *_record;
  Json state = jsonIsMap(record, "state") ? record["state"] : Json::object();
  state["thread_unread"] = unread;
  state["thread_marked_unread"] = markedUnread;
  record["state"] = std::move(state);
  _record = std::move(record);
}

void AssistantHub::set(const Json& record) {
  if (_disposed) return;
  if (auto r = parse(record)) _record = std::move(*r);
}

void AssistantHub::dispose() { _disposed = true; }

QCoro::Task<> AssistantHub::load() {
  if (_disposed) co_return;
  if (!_loading || _loading->finished()) _loading = platform::Completion::start(_load());
  auto loading = _loading;
  co_await loading->settle();
}

QCoro::Task<> AssistantHub::_load() {
  auto api = _api;
  auto alive = _alive;
  Json answer;
  try {
    answer = co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/assistant"));
  } catch (const ApiError& e) {
    if (!*alive || _disposed) co_return;
    if (e.status == 404) {
      if (onInfo) onInfo(Json());
    } else if (e.status == 403 && e.message == QLatin1String("assistant_disabled")) {
      _disabled = true;
      _record.reset();
      if (onInfo) onInfo(Json());
    }
    co_return;
  } catch (...) {
    co_return;
  }
  if (!*alive || _disposed) co_return;
  auto record = parse(answer);
  if (!record) co_return;
  _disabled = false;
  _record = *record;
  if (onInfo) onInfo(*record);
}

// ---- Outbox ----------------------------------------------------------------

void Outbox::load(const std::optional<QString>& encoded) {
  items = Json::array();
  if (!encoded || encoded->isEmpty()) return;
  Json value = jsonParseOrDiscarded(*encoded);
  if (!value.is_array()) return;
  for (const auto& item : value)
    if (item.is_object()) items.push_back(item);
}

QString Outbox::encode() const { return QString::fromStdString(items.dump()); }

void Outbox::touch() {
  if (onSave) onSave(encode());
  if (onChanged) onChanged();
}

bool Outbox::waiting() const {
  for (const auto& item : items)
    if (!jsonTrue(item, "failed")) return true;
  return false;
}

Json Outbox::of(const QString& chatId) const {
  Json out = Json::array();
  for (const auto& item : items)
    if (jsonString(item, "thread") == chatId) out.push_back(item);
  return out;
}

std::optional<Json> Outbox::take(const QString& id) {
  if (sendingId == id) return std::nullopt;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (jsonString(*it, "id") != id) continue;
    Json item = *it;
    items.erase(it);
    if (jsonIsMap(item, "chat")) {
      auto chat = jsonString(item, "thread");
      for (auto& next : items)
        if (jsonString(next, "thread") == chat) {
          next["chat"] = item["chat"];
          break;
        }
    }
    if (onSave) onSave(encode());
    return item;
  }
  return std::nullopt;
}

// ---- Drafts and the media composer -----------------------------------------

Json Drafts::saved() const {
  Json out = Json::object();
  for (auto it = texts.cbegin(); it != texts.cend(); ++it)
    if (!it.value().isEmpty()) out[it.key().toStdString()] = it.value().toStdString();
  return out;
}

namespace {
std::map<const Api*, std::unique_ptr<MediaComposer>>& composers() {
  static std::map<const Api*, std::unique_ptr<MediaComposer>> all;
  return all;
}
}  // namespace

MediaComposer& MediaComposer::of(const Api* api) {
  auto& slot = composers()[api];
  if (!slot) slot = std::make_unique<MediaComposer>();
  return *slot;
}

void MediaComposer::disposeOf(const Api* api) { composers().erase(api); }

void MediaComposer::textSent(const QString&, const QString&, const QString&) {}
