#include "state/session_companions.h"

#include <QPointer>
#include <map>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/async_timeout.h"
#include "core/url_path.h"
#include "net/http_client.h"
#include "core/failures.h"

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

QString AssistantHub::name() const {
  if (_record) {
    const Json* settings = jsonFind(*_record, "settings");
    if (settings)
      if (auto n = jsonString(*settings, "name"); n && !jsTrim(*n).isEmpty()) return jsTrim(*n);
    if (auto n = jsonString(*_record, "name"); n && !jsTrim(*n).isEmpty()) return jsTrim(*n);
  }
  return QStringLiteral("Помощник");
}

QCoro::Task<QString> AssistantHub::thread() {
  if (!_threadMaking || _threadMaking->finished()) {
    _threadError = nullptr;
    _threadMaking = platform::Completion::start(_ensureThread());
  }
  auto making = _threadMaking;
  auto alive = _alive;
  co_await making->settle();
  if (!*alive) throw ApiError(0, QStringLiteral("cancelled"));
  if (_threadError) std::rethrow_exception(_threadError);
  auto id = threadId();
  if (!id || id->isEmpty()) throw ApiError(502, QStringLiteral("bad_answer"));
  co_return *id;
}

QCoro::Task<> AssistantHub::_ensureThread() {
  auto api = _api;
  auto alive = _alive;
  try {
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/assistant/thread"), Json::object());
    Json answer = co_await std::move(post);
    if (!*alive) co_return;
    auto id = jsonString(answer, "thread_id");
    if (!id || id->isEmpty()) throw ApiError(502, QStringLiteral("bad_answer"));
    if (_record) {
      Json& record = *_record;
      if (!record.is_object()) record = Json::object();
      if (!jsonIsMap(record, "state")) record["state"] = Json::object();
      record["state"]["thread_id"] = id->toStdString();
      if (onInfo) onInfo(record);
    } else {
      hint = *id;
    }
  } catch (...) {
    if (!*alive) co_return;
    _threadError = std::current_exception();
    if (isAssistantDisabled(_threadError)) {
      _disabled = true;
      _record.reset();
      if (onInfo) onInfo(Json());
    }
  }
}

bool AssistantHub::isAssistantDisabled(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    return e->status == 403 && e->message == QLatin1String("assistant_disabled");
  }
  return false;
}

QString AssistantHub::assistantError(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    if (e->status == 403 && e->message == QLatin1String("assistant_disabled"))
      return QStringLiteral("Помощник выключен администратором");
    if (e->status == 404) return QStringLiteral("Этого уже нет. Обновите страницу");
  }
  return humanError(error);
}

// ---- AssistantHub: approvals ---------------------------------------------------

namespace {
constexpr qint64 kSettledMs = 15000;

bool isDecided(const AssistantHub::Approval& a) { return a.outcome.has_value(); }
}  // namespace

QString AssistantHub::toolLabel(const QString& tool) {
  static const QHash<QString, QString> labels{
      {QStringLiteral("run"), QStringLiteral("Команда на компьютере")},
      {QStringLiteral("server_run"), QStringLiteral("Команда на сервере")},
      {QStringLiteral("device_run"), QStringLiteral("Команда на компьютере")},
      {QStringLiteral("device_open"), QStringLiteral("Открытие программы или файла")},
      {QStringLiteral("write_file"), QStringLiteral("Запись файла")},
      {QStringLiteral("edit_file"), QStringLiteral("Изменение файла")},
      {QStringLiteral("gmail_send"), QStringLiteral("Отправка письма")},
      {QStringLiteral("google_delete"), QStringLiteral("Удаление файла в Google")},
      {QStringLiteral("share_link"), QStringLiteral("Публичная ссылка")},
      {QStringLiteral("calendar_create"), QStringLiteral("Событие в календаре")},
      {QStringLiteral("calendar_update"), QStringLiteral("Изменение события")},
      {QStringLiteral("calendar_delete"), QStringLiteral("Удаление события")},
      {QStringLiteral("mcp"), QStringLiteral("Внешний инструмент")},
  };
  return labels.value(tool, QStringLiteral("Действие"));
}

void AssistantHub::_notify() {
  if (_disposed) return;
  auto listeners = _listeners;
  for (auto& l : listeners)
    if (l) l();
}

AssistantHub::Approval* AssistantHub::_approval(const QString& id) {
  for (auto& a : _approvals)
    if (a.id == id) return &a;
  return nullptr;
}

bool AssistantHub::_dropSettled(const QDateTime& now) {
  const auto old = [&](const QString& id) {
    auto it = _decidedAt.constFind(id);
    return it != _decidedAt.constEnd() && it.value().msecsTo(now) >= kSettledMs;
  };
  const auto before = _approvals.size();
  std::erase_if(_approvals, [&](const Approval& a) { return isDecided(a) && old(a.id); });
  for (auto it = _decidedAt.begin(); it != _decidedAt.end();)
    it = it.value().msecsTo(now) >= kSettledMs ? _decidedAt.erase(it) : std::next(it);
  return _approvals.size() != before;
}

void AssistantHub::syncThreadActions(const Json& actions) {
  if (_disposed) return;
  const QDateTime now = clock();
  bool changed = _dropSettled(now);
  QHash<QString, bool> present;  // id → still waiting
  if (actions.is_array()) {
    for (const Json& action : actions) {
      auto id = jsonNonEmpty(action, "id");
      if (!id) continue;
      const QString tool = jsonString(action, "tool").value_or(QString());
      if (tool == QLatin1String("ask_user_input") || tool == QLatin1String("vault_request")) continue;
      const bool waiting = jsonString(action, "status") == QLatin1String("waiting");
      present.insert(*id, waiting);
      if (!waiting || _approval(*id) || _decidedAt.contains(*id)) continue;
      Approval a;
      a.id = *id;
      a.tool = tool;
      a.what = toolLabel(tool);
      a.summary = jsonString(action, "summary").value_or(QString()).simplified();
      _approvals.push_back(std::move(a));
      _threadWaiting.insert(*id);
      changed = true;
    }
  }
  for (auto& a : _approvals) {
    if (isDecided(a) || a.busy) continue;
    auto it = present.constFind(a.id);
    if (it == present.constEnd() || it.value()) continue;
    a.outcome = QStringLiteral("gone");
    _decidedAt.insert(a.id, now);
    _threadWaiting.remove(a.id);
    changed = true;
  }
  if (changed) _notify();
}

void AssistantHub::markExternalDecision(const QString& id, const QString& outcome) {
  if (_disposed) return;
  _threadWaiting.remove(id);
  _decidedAt.insert(id, clock());
  Approval* a = _approval(id);
  if (!a || (a->outcome == outcome && !a->busy)) return;
  a->outcome = outcome;
  a->busy = false;
  _notify();
}

QCoro::Task<> AssistantHub::decide(QString id, bool allow) {
  if (_disposed) co_return;
  Approval* a = _approval(id);
  if (!a || a->busy || isDecided(*a)) co_return;
  a->busy = true;
  decideError.clear();
  _notify();
  auto api = _api;
  auto alive = _alive;
  Json answer;
  std::exception_ptr failure;
  try {
    Json body{{"allow", allow}, {"scope", "once"}};
    auto call = api->call(QStringLiteral("POST"),
                          QStringLiteral("/v1/actions/") + pathSegment(id) + QStringLiteral("/decision"),
                          std::move(body));
    answer = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive || _disposed) co_return;
  if (!failure) {
    markExternalDecision(id, allow ? QStringLiteral("allowed") : QStringLiteral("declined"));
    if (onApprovalDecided) onApprovalDecided(id, allow, answer.is_object() ? answer : Json::object());
    co_return;
  }
  QString text = QStringLiteral("нет связи");
  if (const auto e = failureAs<ApiError>(failure)) {
    if (e->status == 409 && e->message == QLatin1String("not_waiting")) {
      markExternalDecision(id, QStringLiteral("gone"));
      if (onApprovalDecided) onApprovalDecided(id, false, Json{{"already_decided", true}});
      co_return;
    }
    if (!e->message.isEmpty()) text = e->message;
  }
  if (Approval* again = _approval(id)) again->busy = false;
  decideError = QStringLiteral("Не получилось: ") + text;
  _notify();
}

// ---- The media composer -----------------------------------------------------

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
