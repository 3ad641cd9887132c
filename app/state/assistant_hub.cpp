#include "state/assistant_hub.h"

#include <QRegularExpression>
#include <QTimer>

#include "api/api.h"
#include "api/api_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "platform/push.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

// Every run of white space as one space, trimmed.
QString folded(const QString& text) {
  static const QRegularExpression runs(QStringLiteral("[") + jsSpaceClass() + QStringLiteral("]+"));
  return jsTrim(QString(text).replace(runs, QStringLiteral(" ")));
}

Json tasksJson(const std::vector<AssistantTask>& tasks) {
  Json out = Json::array();
  for (const auto& t : tasks)
    out.push_back({{"id", jsonValue(t.id)}, {"title", jsonValue(t.title)}, {"status", jsonValue(t.status)}});
  return out;
}

Json progressJson(const std::map<QString, TaskProgress>& progress) {
  Json out = Json::object();
  for (const auto& [id, p] : progress) out[jsonKey(id)] = {{"id", jsonValue(p.id)}, {"step", jsonValue(p.step)}};
  return out;
}

}  // namespace

void AvatarKindValue::set(const QString& kind) {
  if (kind == _value) return;
  _value = kind;
  Q_EMIT changed(_value);
}

AvatarKindValue& currentAvatarKind() {
  static AvatarKindValue* kind = new AvatarKindValue;  // outlives every view
  return *kind;
}

QString approvalCardBrief(const QString& summary) {
  QString text = jsTrim(summary);
  if (text.startsWith(u'⚠')) {
    QStringList lines;
    for (const QString& line : text.split(u'\n'))
      if (const QString t = jsTrim(line); !t.isEmpty()) lines << t;
    if (lines.size() >= 2) text = lines[1];
  }
  text = folded(text);
  return cutWithEllipsis(text, 160);
}

AssistantHub::AssistantHub(std::shared_ptr<Api> api) : _api(std::move(api)) {}

AssistantHub::~AssistantHub() { *_alive = false; }

// ---- Info ------------------------------------------------------------------------

QCoro::Task<> AssistantHub::load() {
  if (!_loading || _loading->finished()) _loading = platform::Completion::start(_load());
  auto loading = _loading;
  co_await loading->settle();
}

QCoro::Task<> AssistantHub::_load() {
  auto api = _api;
  auto alive = _alive;
  std::optional<AssistantInfo> answer;
  std::exception_ptr error;
  try {
    answer = co_await AssistantApi(api).get();
  } catch (...) {
    error = std::current_exception();
  }
  if (!*alive) co_return;
  if (!error) {
    if (!_disposed) {
      _loaded = true;
      _disabled = false;
    }
    set(answer);
    if (onLoaded) onLoaded(answer);
  } else if (isAssistantDisabled(error)) {
    markDisabled();
    if (onLoaded) onLoaded(std::nullopt);
  } else {
    qCInfo(lcArea) << "assistant load failed:" << failureText(error);
  }
}

void AssistantHub::set(std::optional<AssistantInfo> info) {
  if (_disposed) return;
  _info = std::move(info);
  _record = _info ? std::optional<Json>(_info->toJson()) : std::nullopt;
  currentAvatarKind().set(_info ? _info->settings.avatar() : normalizeAvatarKind(Json()));
  _notify();
}

void AssistantHub::set(const Json& record) {
  if (auto info = AssistantInfo::parse(record)) set(std::move(info));
}

void AssistantHub::markDisabled() {
  if (_disposed) return;
  _loaded = true;
  _disabled = true;
  _tasks.clear();
  _progress.clear();
  TaskLiveStatus::sync(Json::array(), Json::object(), std::nullopt);
  _approvals.clear();
  _threadWaiting.clear();
  _decidedAt.clear();
  set(std::nullopt);
}

void AssistantHub::dispose() {
  _disposed = true;
  _pollTimer.reset();
  _reloadTimer.reset();
  _listeners.clear();
}

void AssistantHub::reloadIn(int ms) {
  if (_disposed) return;
  if (!_reloadTimer) {
    _reloadTimer = std::make_unique<QTimer>();
    _reloadTimer->setSingleShot(true);
    QObject::connect(_reloadTimer.get(), &QTimer::timeout, [this] {
      if (!_disposed) platform::quietly(load());
    });
  }
  _reloadTimer->start(ms);
}

bool AssistantHub::reloadPending() const { return _reloadTimer && _reloadTimer->isActive(); }

std::optional<QString> AssistantHub::threadId() const {
  if (_info) return _info->state.threadId();
  if (!_disabled) return keptThreadId;
  return std::nullopt;
}

std::optional<QString> AssistantHub::tasksProjectId() const {
  return _info ? _info->settings.tasksProjectId() : std::nullopt;
}

QString AssistantHub::name() const {
  const QString n = _info ? jsTrim(_info->settings.name()) : QString();
  return n.isEmpty() ? QStringLiteral("Помощник") : n;
}

bool AssistantHub::enabled() const { return _info && _info->settings.enabled(); }

std::optional<bool> AssistantHub::threadRunning() const {
  if (!_info) return std::nullopt;
  return _info->state.threadRunning();
}

std::optional<bool> AssistantHub::threadUnread() const {
  if (!_info) return std::nullopt;
  return _info->state.threadUnread();
}

void AssistantHub::setLocalThreadUnread(bool unread, bool markedUnread) {
  if (_disposed || !_info) return;
  Json state = _info->state.raw;
  state["thread_unread"] = unread;
  state["thread_marked_unread"] = markedUnread;
  _info = _info->copyWith(std::nullopt, AssistantState(std::move(state)));
  _record = _info->toJson();
  _notify();
}

// ---- The assistant's chat --------------------------------------------------------------

QCoro::Task<QString> AssistantHub::thread() {
  auto alive = _alive;
  if (!_ensuring) {
    _ensuredId.reset();
    _ensureError = nullptr;
    _ensuring = platform::Completion::start(_ensure());
  }
  auto ensuring = _ensuring;
  co_await ensuring->settle();
  if (!*alive) throw ApiError(0, QStringLiteral("cancelled"));
  const auto id = _ensuredId;
  const auto error = _ensureError;
  if (_ensuring == ensuring) _ensuring.reset();
  if (error) std::rethrow_exception(error);
  if (!id) throw ApiError(502, QStringLiteral("bad_answer"));
  co_return *id;
}

QCoro::Task<> AssistantHub::_ensure() {
  auto api = _api;
  auto alive = _alive;
  QString id;
  try {
    id = co_await AssistantApi(api).ensureThread();
  } catch (...) {
    if (!*alive) co_return;
    _ensureError = std::current_exception();
    if (isAssistantDisabled(_ensureError)) markDisabled();
    co_return;
  }
  if (!*alive) co_return;
  _ensuredId = id;
  if (!_info || _disposed || _info->state.threadId() == id) co_return;
  Json state = _info->state.raw;
  state["thread_id"] = jsonValue(id);
  set(_info->copyWith(std::nullopt, AssistantState(std::move(state))));
  if (onLoaded) onLoaded(_info);
}

// ---- Tasks ---------------------------------------------------------------------------------

QCoro::Task<> AssistantHub::loadTasks() {
  auto api = _api;
  auto alive = _alive;
  const quint64 asked = ++_tasksAsked;
  try {
    auto tasks = co_await AssistantApi(api).tasks();
    if (!*alive || _disposed) co_return;
    // A later load was asked meanwhile: its answer is the newer one.
    if (asked == _tasksAsked) {
      _tasks = std::move(tasks);
      _notify();
    }
  } catch (...) {
    if (!*alive) co_return;
    if (isAssistantDisabled(std::current_exception()))
      markDisabled();
    else
      logDropped(lcArea(), "loading the assistant's tasks");
  }
  co_await _loadProgress();
  if (!*alive) co_return;
  co_await loadApprovals();
}

QCoro::Task<> AssistantHub::_loadProgress() {
  if (_disposed) co_return;
  auto api = _api;
  auto alive = _alive;
  if (activeTasks() == 0) {
    if (!_progress.empty()) {
      _progress.clear();
      _notify();
    }
  } else {
    try {
      auto items = co_await AssistantApi(api).taskProgress();
      if (!*alive || _disposed) co_return;
      std::map<QString, TaskProgress> progress;
      for (auto& p : items) progress[p.id] = std::move(p);
      _progress = std::move(progress);
      _notify();
    } catch (...) {
      if (!*alive || _disposed) co_return;
      logDropped(lcArea(), "loading the assistant's task steps");
    }
  }
  _syncLive();
}

void AssistantHub::_syncLive() { TaskLiveStatus::sync(tasksJson(_tasks), progressJson(_progress), threadId()); }

std::function<void()> AssistantHub::watch() {
  ++_watchers;
  platform::quietly(loadTasks());
  if (!_pollTimer && !_disposed) {
    _pollTimer = std::make_unique<QTimer>();
    _pollTimer->setInterval(kPollMs);
    QObject::connect(_pollTimer.get(), &QTimer::timeout, [this] { platform::quietly(loadTasks()); });
    _pollTimer->start();
  }
  auto done = std::make_shared<bool>(false);
  auto alive = _alive;
  return [this, done, alive] {
    if (*done || !*alive) return;
    *done = true;
    if (--_watchers <= 0) {
      _watchers = 0;
      _pollTimer.reset();
    }
  };
}

bool AssistantHub::polling() const { return _pollTimer && _pollTimer->isActive(); }

int AssistantHub::activeTasks() const {
  return int(std::count_if(_tasks.begin(), _tasks.end(), [](const AssistantTask& t) { return t.active(); }));
}

int AssistantHub::waitingTasks() const {
  return int(std::count_if(_tasks.begin(), _tasks.end(), [](const AssistantTask& t) { return t.waiting(); }));
}

std::vector<AssistantTask> AssistantHub::runningTasks() const {
  std::vector<AssistantTask> out;
  for (const auto& t : _tasks)
    if (t.active()) out.push_back(t);
  return out;
}

QCoro::Task<Json> AssistantHub::stopAll() {
  auto api = _api;
  auto alive = _alive;
  Json answer;
  std::exception_ptr error;
  try {
    answer = co_await AssistantApi(api).stopAll();
  } catch (...) {
    error = std::current_exception();
  }
  if (*alive && !_disposed) co_await loadTasks();
  if (error) std::rethrow_exception(error);
  co_return answer;
}

// ---- Approval cards ----------------------------------------------------------------------------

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

void AssistantHub::_expire(const QDateTime& now) {
  for (auto it = _decidedAt.begin(); it != _decidedAt.end();)
    it = it.value().msecsTo(now) >= kSettledMs ? _decidedAt.erase(it) : std::next(it);
}

QCoro::Task<> AssistantHub::loadApprovals() {
  auto api = _api;
  auto alive = _alive;
  try {
    auto list = co_await AssistantApi(api).approvals();
    if (!*alive || _disposed) co_return;
    mergeApprovals(list);
  } catch (...) {
    if (!*alive) co_return;
    if (isAssistantDisabled(std::current_exception()))
      markDisabled();
    else
      logDropped(lcArea(), "loading the assistant's approvals");
  }
}

void AssistantHub::mergeApprovals(const std::vector<Approval>& server) {
  if (_disposed) return;
  const QDateTime now = clock();
  _expire(now);
  QSet<QString> listed;
  for (const auto& s : server) listed.insert(s.id);
  const std::vector<Approval> old = _approvals;
  std::vector<Approval> next;
  for (const auto& card : old) {
    if (!card.outcome) {
      if (listed.contains(card.id)) continue;
      if (!card.busy && !_threadWaiting.contains(card.id)) {
        next.push_back(card.copyWith(std::nullopt, QStringLiteral("gone")));
        _decidedAt.insert(card.id, now);
      } else {
        next.push_back(card);
      }
    } else if (_young(card.id)) {
      next.push_back(card);
    }
  }
  for (const auto& s : server) {
    auto was = std::find_if(old.begin(), old.end(), [&](const Approval& a) { return a.id == s.id; });
    if (was != old.end() && was->outcome) continue;
    next.push_back(was != old.end() && was->busy ? *was : s);
  }
  _approvals = std::move(next);
  _notify();
}

void AssistantHub::syncThreadActions(const Json& actions) {
  if (_disposed) return;
  std::vector<Approval> filed;
  QSet<QString> notWaiting;
  if (actions.is_array()) {
    for (const Json& action : actions) {
      const Json* idValue = jsonFind(action, "id");
      if (!idValue || idValue->is_null()) continue;
      const QString id = jsonTextForm(*idValue);
      if (id.isEmpty()) continue;
      const QString tool = jsonString(action, "tool").value_or(QString());
      if (tool == QLatin1String("ask_user_input") || tool == QLatin1String("vault_request")) continue;
      if (jsonString(action, "status") != QLatin1String("waiting")) {
        notWaiting.insert(id);
        continue;
      }
      Approval card;
      card.id = id;
      card.tool = tool;
      card.what = toolLabel(tool);
      const Json* summary = jsonFind(action, "summary");
      const QString said = summary && !summary->is_null() ? jsonTextForm(*summary) : QString();
      card.summary = folded(said);
      card.brief = approvalCardBrief(said);
      auto same = std::find_if(filed.begin(), filed.end(), [&](const Approval& a) { return a.id == id; });
      if (same != filed.end())
        *same = std::move(card);
      else
        filed.push_back(std::move(card));
    }
  }
  const QDateTime now = clock();
  _expire(now);
  _threadWaiting.clear();
  for (const auto& card : filed)
    if (!_decidedAt.contains(card.id)) _threadWaiting.insert(card.id);

  bool changed = false;
  std::vector<Approval> next;
  QSet<QString> present;
  for (const auto& card : _approvals) {
    present.insert(card.id);
    if (!card.outcome && notWaiting.contains(card.id) && !card.busy) {
      next.push_back(card.copyWith(std::nullopt, QStringLiteral("gone")));
      _decidedAt.insert(card.id, now);
      changed = true;
    } else if (card.outcome && !_young(card.id)) {
      changed = true;
    } else {
      next.push_back(card);
    }
  }
  for (const auto& card : filed) {
    if (present.contains(card.id) || _decidedAt.contains(card.id)) continue;
    next.push_back(card);
    changed = true;
  }
  if (!changed) return;
  _approvals = std::move(next);
  _notify();
}

QCoro::Task<std::optional<QString>> AssistantHub::decide(QString id, bool allow) {
  const auto find = [this](const QString& key) {
    return std::find_if(_approvals.begin(), _approvals.end(), [&](const Approval& a) { return a.id == key; });
  };
  if (_disposed) co_return std::nullopt;
  auto it = find(id);
  if (it == _approvals.end() || it->busy || it->outcome) co_return std::nullopt;
  *it = it->copyWith(true);
  _notify();

  auto api = _api;
  auto alive = _alive;
  Json answer = Json::object();
  std::optional<QString> outcome;
  std::optional<QString> error;
  try {
    answer = co_await AssistantApi(api).decideApproval(id, allow);
    outcome = allow ? QStringLiteral("allowed") : QStringLiteral("declined");
  } catch (...) {
    const auto e = failureAs<ApiError>(std::current_exception());
    if (e && e->status == 409 && e->message == QLatin1String("not_waiting"))
      outcome = QStringLiteral("gone");
    else
      error = QStringLiteral("Не получилось: ") + (e ? e->message : QStringLiteral("нет связи"));
    answer = Json::object();
  }
  if (!*alive || _disposed) co_return error;
  if (outcome) {
    _threadWaiting.remove(id);
    _decidedAt.insert(id, clock());
  }
  if (auto again = find(id); again != _approvals.end()) {
    *again = again->copyWith(false, outcome);
    _notify();
  }
  if (outcome && onApprovalDecided) {
    if (*outcome == QLatin1String("gone"))
      onApprovalDecided(id, false, Json{{"already_decided", true}});
    else
      onApprovalDecided(id, allow, answer);
  }
  if (outcome && *alive && !_disposed) platform::quietly(loadTasks());
  co_return error;
}

void AssistantHub::markExternalDecision(const QString& id, const QString& outcome) {
  if (_disposed) return;
  _threadWaiting.remove(id);
  _decidedAt.insert(id, clock());
  auto it = std::find_if(_approvals.begin(), _approvals.end(), [&](const Approval& a) { return a.id == id; });
  if (it == _approvals.end()) return;
  if (it->outcome == outcome && !it->busy) return;
  Approval card = *it;
  card.outcome = outcome;
  card.busy = false;
  *it = std::move(card);
  _notify();
}

// ---- Listeners ---------------------------------------------------------------------------------

int AssistantHub::listen(std::function<void()> listener) {
  const int token = ++_nextListener;
  if (!_disposed) _listeners.emplace_back(token, std::move(listener));
  return token;
}

void AssistantHub::unlisten(int token) {
  std::erase_if(_listeners, [token](const auto& l) { return l.first == token; });
}

void AssistantHub::_notify() {
  if (_disposed) return;
  const auto listeners = _listeners;
  for (const auto& [token, listener] : listeners)
    if (listener) listener();
}
