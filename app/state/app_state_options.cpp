// The options of a chat: where it runs, agent mode, the autopilot, the
// server's planned continuation, the administrator mode, integrations and
// tool switches. Without an open chat they belong to the chat not yet made;
// with one the server is asked and its answer lands.

#include <QPointer>
#include <cmath>

#include "api/api.h"
#include "api/human_error.h"
#include "api/tools_api.h"
#include "core/url_path.h"
#include "state/app_state.h"

namespace {

const char kNotSwitched[] = "Не переключено. ";
const char kAutopilotOff[] = "Доводить до конца — выключено";

QString chatPath(const QString& id) { return QStringLiteral("/v1/threads/") + pathSegment(id); }

// PATCHes the chat; the answer must be a chat record.
QCoro::Task<Json> patched(std::shared_ptr<Api> api, QString id, Json body) {
  auto call = api->call(QStringLiteral("PATCH"), chatPath(id), std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("chat");
  co_return answer;
}

}  // namespace

// ---- Reading -----------------------------------------------------------------------

bool AppState::agentOn() const {
  if (currentThread.is_null()) return newAgent;
  return jsonTrue(currentThread, "agent");
}

bool AppState::autopilotOn() const {
  if (currentThread.is_null()) return newAgent && newAutopilot;
  const Json* until = jsonFind(currentThread, "autopilot_until");
  return jsonTrue(currentThread, "autopilot_on") || (until && !until->is_null());
}

std::optional<QString> AppState::executorId() const {
  if (!currentThread.is_null()) return jsonString(currentThread, "executor_id");
  std::optional<QString> id = _validNewExecutor();
  if (!id)
    if (const auto project = projectId()) id = projectExecutor(*project);
  if (id && *id == QLatin1String("server")) return std::nullopt;
  return id;
}

QString AppState::machineName(const std::optional<QString>& id) const {
  if (!id) return QStringLiteral("Основной сервер");
  const Json* row = machine(*id);
  return row ? jsonNonEmpty(*row, "name").value_or(QStringLiteral("машина")) : QStringLiteral("машина");
}

// ---- Changing ----------------------------------------------------------------------

QCoro::Task<> AppState::chooseExecutor(std::optional<QString> id) {
  if (disposed) co_return;
  const auto chatId = currentThreadId();
  if (currentThread.is_null()) {
    newExecutor = id.value_or(QStringLiteral("server"));
    if (id) newAgent = true;
    notifyListeners();
    co_return;
  }
  if (!chatId) co_return;
  QPointer<AppState> self(this);
  try {
    auto patch = patched(api, *chatId, Json{{"executor", jsonKey(id.value_or(QStringLiteral("server")))}});
    Json answer = co_await std::move(patch);
    if (!self || disposed) co_return;
    _landed(*chatId, answer);
    say(id ? QStringLiteral("Чат выполняется на машине «") + machineName(id) + QStringLiteral("»")
           : QStringLiteral("Чат выполняется на основном сервере"));
  } catch (...) {
    if (self && !disposed)
      say(QString::fromUtf8(kNotSwitched) + humanError(std::current_exception()),
          std::current_exception());
  }
}

QCoro::Task<> AppState::setAgent(bool on) {
  if (disposed) co_return;
  const auto chatId = currentThreadId();
  if (currentThread.is_null()) {
    newAgent = on;
    if (!on) {
      newAutopilot = false;
      // A chat without agent mode runs on the main server.
      if (executorId()) newExecutor = QStringLiteral("server");
    }
  } else {
    if (!chatId) co_return;
    QPointer<AppState> self(this);
    try {
      auto patch = patched(api, *chatId, Json{{"agent", on}});
      Json answer = co_await std::move(patch);
      if (!self || disposed) co_return;
      _landed(*chatId, answer);
    } catch (...) {
      if (self && !disposed)
        say(QString::fromUtf8(kNotSwitched) + humanError(std::current_exception()),
            std::current_exception());
      co_return;
    }
  }
  say(on ? QStringLiteral("Режим агента: модель сама работает с файлами и командами в папке проекта.") : QString());
}

QCoro::Task<> AppState::setAutopilot(double hours) {
  if (disposed) co_return;
  // Not a number, or no finite one, counts as off.
  if (!std::isfinite(hours)) hours = 0.0;
  const bool on = hours > 0;
  const auto chatId = currentThreadId();
  if (currentThread.is_null()) {
    newAutopilot = on;
    if (on) newAgent = true;
    notifyListeners();
    say(on ? QStringLiteral("Доводить до конца — включится с первым сообщением") : QString::fromUtf8(kAutopilotOff));
    co_return;
  }
  if (!chatId) co_return;
  QPointer<AppState> self(this);
  try {
    auto patch = patched(api, *chatId, Json{{"autopilot_hours", hours}});
    Json answer = co_await std::move(patch);
    if (!self || disposed) co_return;
    _landed(*chatId, answer);
    say(on ? QStringLiteral("Доводить до конца — включено: агент продолжает сам, пока план не выполнен")
           : QString::fromUtf8(kAutopilotOff));
  } catch (...) {
    if (self && !disposed) say(humanError(std::current_exception()), std::current_exception());
  }
}

QCoro::Task<> AppState::cancelAuto() {
  const auto chatId = currentThreadId();
  if (disposed || !chatId) co_return;
  QPointer<AppState> self(this);
  try {
    auto patch = patched(api, *chatId, Json{{"cancel_auto", true}});
    Json answer = co_await std::move(patch);
    if (!self || disposed) co_return;
    _landed(*chatId, answer);
  } catch (...) {
    if (self && !disposed) say(humanError(std::current_exception()), std::current_exception());
  }
}

QCoro::Task<> AppState::closeAdminAuto() {
  const auto chatId = currentThreadId();
  if (disposed || !chatId) co_return;
  QPointer<AppState> self(this);
  auto a = api;
  try {
    auto off = a->call(QStringLiteral("POST"), chatPath(*chatId) + QStringLiteral("/admin-auto/off"));
    co_await std::move(off);
    if (!self || disposed) co_return;
    auto get = a->call(QStringLiteral("GET"), chatPath(*chatId));
    Json record = co_await std::move(get);
    if (!self || disposed) co_return;
    if (!record.is_object()) throw FormatError("chat");
    _landed(*chatId, record);
  } catch (...) {
    if (self && !disposed) say(humanError(std::current_exception()), std::current_exception());
  }
}

QCoro::Task<bool> AppState::setChatIntegrations(QStringList off) {
  if (disposed) co_return false;
  Json list = Json::array();
  for (const QString& name : off) list.push_back(jsonKey(name));
  const auto chatId = currentThreadId();
  if (currentThread.is_null()) {
    // The composer's menu shows its own state: nothing is notified.
    newIntegrationsOff = std::move(list);
    co_return true;
  }
  if (!chatId) co_return false;
  QPointer<AppState> self(this);
  try {
    auto patch = patched(api, *chatId, Json{{"integrations_off", std::move(list)}});
    Json answer = co_await std::move(patch);
    if (!self || disposed) co_return false;
    _landed(*chatId, answer);
    co_return true;
  } catch (...) {
    if (self && !disposed)
      say(QString::fromUtf8(kNotSwitched) + humanError(std::current_exception()),
          std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AppState::setChatTool(std::optional<QString> chatId, QString kind, QString name, bool on) {
  if (disposed || (kind != QLatin1String("mcp") && kind != QLatin1String("skills"))) co_return false;
  if (!chatId) {
    if (!currentThread.is_null()) co_return false;
    Json tools = newTools.is_object() ? newTools : Json::object();
    Json inner = Json::object();
    if (const Json* old = jsonFind(tools, kind.toUtf8().constData()); old && old->is_object()) inner = *old;
    inner[jsonKey(name)] = on;
    tools[jsonKey(kind)] = std::move(inner);
    newTools = std::move(tools);
    co_return true;
  }
  QPointer<AppState> self(this);
  const Json one{{jsonKey(name), on}};
  try {
    auto put = kind == QLatin1String("mcp") ? ToolsApi::chatToolsSet(api, *chatId, one)
                                            : ToolsApi::chatToolsSet(api, *chatId, Json(), one);
    co_await std::move(put);
    if (!self || disposed) co_return false;
    co_return true;
  } catch (...) {
    if (self && !disposed)
      say(QString::fromUtf8(kNotSwitched) + humanError(std::current_exception()),
          std::current_exception());
  }
  co_return false;
}

// ---- The local autopilot window ------------------------------------------------------

void AppState::_rearmLocalAutopilot() {
  const auto chatId = currentThreadId();
  if (!chatId || !jsonTrue(currentThread, "agent") || !jsonTrue(currentThread, "autopilot_on")) return;
  if (const Json* until = jsonFind(currentThread, "autopilot_until"); until && !until->is_null()) return;
  const Json until = jsonKey(clock().toUTC().addSecs(86400).toString(Qt::ISODateWithMs));
  auto rearm = [&until](Json& chat) {
    chat["autopilot_until"] = until;
    chat["auto_reason"] = nullptr;
  };
  Json open = currentThread;
  rearm(open);
  currentThread = std::move(open);
  Json rows = (*_threads);
  bool listed = false;
  for (Json& row : rows)
    if (row.is_object() && jsonString(row, "id") == chatId) {
      rearm(row);
      listed = true;
    }
  if (listed) setThreads(std::move(rows));
}
