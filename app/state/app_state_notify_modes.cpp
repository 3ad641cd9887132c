// Notification modes of chats and projects: reading them, changing them
// locally first and on the server after, and what is still on its way.

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/project_tree.h"

std::optional<QString> AppState::_validNotifyMode(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s == "off" || s == "silent" || s == "sound") return QString::fromStdString(s);
  return std::nullopt;
}

QString AppState::threadNotifyMode(const Json* row) const {
  if (!row) row = currentThread.is_null() ? nullptr : &currentThread;
  if (!row) return QStringLiteral("silent");
  if (const Json* mode = jsonFind(*row, "notify_mode"))
    if (auto valid = _validNotifyMode(*mode)) return *valid;
  if (jsonTrue(*row, "notifications_muted")) return QStringLiteral("off");
  if (auto project = jsonNonEmpty(*row, "project_id")) return projectNotifyModeById(*project);
  return QStringLiteral("silent");
}

QString AppState::projectNotifyMode(const Json* project) const {
  if (project)
    if (const Json* mode = jsonFind(*project, "notify_mode"))
      if (auto valid = _validNotifyMode(*mode)) return *valid;
  return QStringLiteral("silent");
}

QString AppState::projectNotifyModeById(const QString& id) const {
  if (id.isEmpty()) return QStringLiteral("silent");
  for (const auto& p : _projects)
    if (jsonString(p, "id") == id) return projectNotifyMode(&p);
  return QStringLiteral("silent");
}

std::optional<QString> AppState::_knownThreadNotifyMode(const std::optional<QString>& id) const {
  if (!id || id->isEmpty()) return std::nullopt;
  if (currentThreadId() == id) return threadNotifyMode(&currentThread);
  for (const auto& row : (*_threads))
    if (jsonString(row, "id") == id) return threadNotifyMode(&row);
  return std::nullopt;
}

QString AppState::threadNotifyModeById(const std::optional<QString>& id) const {
  return _knownThreadNotifyMode(id).value_or(QStringLiteral("silent"));
}

bool AppState::_isThreadNotifyPending(const std::optional<QString>& id) const {
  if (!id || id->isEmpty()) return false;
  if (pendingNotifyThreads.contains(*id)) return true;
  if (pendingNotifyProjects.isEmpty()) return false;
  const Json* row = nullptr;
  if (currentThreadId() == id) {
    row = &currentThread;
  } else {
    for (const auto& r : (*_threads))
      if (jsonString(r, "id") == id) {
        row = &r;
        break;
      }
  }
  std::optional<QString> project = row ? jsonString(*row, "project_id") : std::nullopt;
  QSet<QString> seen;
  while (project && !project->isEmpty() && !seen.contains(*project)) {
    if (pendingNotifyProjects.contains(*project)) return true;
    seen.insert(*project);
    std::optional<QString> parent;
    for (const auto& p : _projects)
      if (jsonString(p, "id") == project) {
        parent = jsonString(p, "parent_id");
        break;
      }
    project = parent;
  }
  return false;
}

bool AppState::isThreadMuted(const Json* row) const {
  return threadNotifyMode(row) == QLatin1String("off");
}

namespace {

QString chatNotice(const QString& mode) {
  if (mode == QLatin1String("off")) return QStringLiteral("Уведомления чата выключены");
  if (mode == QLatin1String("sound")) return QStringLiteral("Уведомления чата: со звуком");
  return QStringLiteral("Уведомления чата: без звука");
}

QString projectNotice(const QString& mode) {
  if (mode == QLatin1String("off")) return QStringLiteral("В проекте: без уведомлений");
  if (mode == QLatin1String("sound")) return QStringLiteral("В проекте: уведомления со звуком");
  return QStringLiteral("В проекте: уведомления без звука");
}

// The id as text: a text as it stands, a number in its printed form.
QString idText(const Json& row) {
  const Json* v = jsonFind(row, "id");
  if (!v || v->is_null()) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  if (v->is_number()) return jsonTextForm(*v);
  return {};
}

// The projects' ids: the given one and all below it.
QSet<QString> projectScope(const Json& projects, const QString& id) {
  std::vector<Json> list(projects.begin(), projects.end());
  QSet<QString> scope = project_tree::descendantsOf(list, id);
  scope.insert(id);
  return scope;
}

Json withMode(Json row, const QString& mode) {
  row["notify_mode"] = mode.toStdString();
  row["notifications_muted"] = mode == QLatin1String("off");
  return row;
}

}  // namespace

QCoro::Task<> AppState::setThreadNotifyMode(QString mode, Json row) {
  if (!_validNotifyMode(jsonValue(mode))) co_return;
  if (row.is_null()) row = currentThread;
  if (!row.is_object()) co_return;
  const QString id = idText(row);
  if (id.isEmpty()) co_return;

  Json current = row;
  if (currentThreadId() == id) {
    current = currentThread;
  } else {
    for (const auto& r : (*_threads))
      if (jsonString(r, "id") == id) {
        current = r;
        break;
      }
  }
  const QString oldMode = threadNotifyMode(&current);
  Json change = Json::object();
  change["notify_mode"] = mode.toStdString();
  change["notifications_muted"] = mode == QLatin1String("off");
  const QString notice = chatNotice(mode);

  if (jsonTrue(row, "local")) {
    if (_changeLocal(id, change)) say(notice);
    co_return;
  }

  const quint64 token = ++threadNotifyRevisions[id];
  pendingNotifyThreads.insert(id);
  _applyThreadNotifyState(id, mode, withMode(current, mode));

  QPointer<AppState> self(this);
  auto a = api;
  Json answer;
  std::exception_ptr failure;
  try {
    answer = co_await a->call(QStringLiteral("PATCH"), QStringLiteral("/v1/threads/") + pathSegment(id),
                              change);
    if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || disposed || threadNotifyRevisions.value(id) != token) co_return;
  if (!failure) {
    QString serverMode = mode;
    if (const Json* m = jsonFind(answer, "notify_mode"); m && _validNotifyMode(*m))
      serverMode = *_validNotifyMode(*m);
    else if (jsonTrue(answer, "notifications_muted"))
      serverMode = QStringLiteral("off");
    _applyThreadNotifyState(id, serverMode, withMode(answer, serverMode));
    say(notice);
    platform::quietly(loadThreads());
  } else {
    _applyThreadNotifyState(id, oldMode, current);
    say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
  }
  pendingNotifyThreads.remove(id);
}

void AppState::_applyThreadNotifyState(const QString& id, const QString&, const Json& row) {
  if (disposed) return;
  if (currentThreadId() == id) currentThread = row;
  bool listed = false;
  for (const auto& r : (*_threads))
    if (jsonString(r, "id") == id) listed = true;
  if (listed) {
    Json next = (*_threads);
    for (auto& r : next)
      if (jsonString(r, "id") == id) r = row;
    setThreads(std::move(next));
  }
  _syncAttentionRow(row);
  if (threadPaging()) threadLists().observe(row);
  _keepLists();
  notifyListeners();
}

QCoro::Task<> AppState::setProjectNotifyMode(QString projectId, QString mode) {
  if (!_validNotifyMode(jsonValue(mode)) || projectId.isEmpty()) co_return;
  const quint64 token = ++projectNotifyRevisions[projectId];
  pendingNotifyProjects.insert(projectId);
  const QSet<QString> scope = projectScope(_projects, projectId);

  const Json keptProjects = _projects;
  const Json keptThreads = (*_threads);
  const Json keptOpen = currentThread;
  applyLocalProjectNotifyMode(projectId, mode);

  QPointer<AppState> self(this);
  auto a = api;
  const QString path = QStringLiteral("/v1/projects/") + pathSegment(projectId);
  Json body = Json::object();
  body["notify_mode"] = mode.toStdString();
  std::exception_ptr failure;
  bool patch = false;
  try {
    co_await a->call(QStringLiteral("PUT"), path + QStringLiteral("/notify"), body);
  } catch (const ApiError& e) {
    if (e.status == 404 || e.status == 405)
      patch = true;
    else
      failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (patch && !disposed) {
    try {
      co_await a->call(QStringLiteral("PATCH"), path, body);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
  }
  if (disposed || projectNotifyRevisions.value(projectId) != token) co_return;
  if (!failure) {
    say(projectNotice(mode));
    platform::quietly(refreshLists());
  } else {
    setProjects(keptProjects);
    setThreads(keptThreads);
    currentThread = keptOpen;
    if (threadPaging())
      for (const auto& r : (*_threads))
        if (auto p = jsonString(r, "project_id"); p && scope.contains(*p)) threadLists().observe(r);
    _keepLists();
    notifyListeners();
    say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
  }
  pendingNotifyProjects.remove(projectId);
}

void AppState::applyLocalProjectNotifyMode(const QString& projectId, const QString& mode) {
  if (!_validNotifyMode(jsonValue(mode)) || projectId.isEmpty() || disposed) return;
  const QSet<QString> scope = projectScope(_projects, projectId);
  auto inScope = [&scope](const Json& row) {
    auto p = jsonString(row, "project_id");
    return p && scope.contains(*p);
  };

  Json projectsNext = _projects;
  for (auto& p : projectsNext)
    if (auto id = jsonString(p, "id"); id && scope.contains(*id)) p["notify_mode"] = mode.toStdString();
  setProjects(std::move(projectsNext));

  if (inScope(currentThread)) currentThread = withMode(currentThread, mode);

  Json threadsNext = (*_threads);
  std::vector<Json> changedRows;
  for (auto& r : threadsNext)
    if (inScope(r)) {
      r = withMode(r, mode);
      changedRows.push_back(r);
    }
  setThreads(std::move(threadsNext));
  for (const auto& r : changedRows) {
    _syncAttentionRow(r);
    if (threadPaging()) threadLists().observe(r);
  }
  _keepLists();
  notifyListeners();
}

QCoro::Task<> AppState::toggleThreadMute() {
  if (currentThread.is_null()) co_return;
  const QString mode = isThreadMuted() ? QStringLiteral("silent") : QStringLiteral("off");
  auto change = setThreadNotifyMode(mode, currentThread);
  co_await std::move(change);
}
