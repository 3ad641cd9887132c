// Notification modes of chats and projects: reading them, changing them
// locally first and on the server after, and what is still on its way.

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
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
  for (const auto& row : _threads)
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
    for (const auto& r : _threads)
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
