// Unread and running marks and counts, and the rows of a sidebar scope; all
// computed from the lists on each call, in one pass over them.

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "state/app_state.h"
#include "state/project_tree.h"

namespace {

// What one call reads of the state: the project index and one pass over the
// chat rows. The running and unread tests are those of isRunning and
// isThreadUnread, taken per row once.
class Counting {
 public:
  // Which counted ids to collect.
  enum class Ids { none, unread, running };

  explicit Counting(const AppState& s, Ids collect = Ids::none)
      : s(s), collect(collect), archived(s.projects(), s.archivedProjects) {
    if (const AssistantHub* hub = s.assistantIfMade()) {
      assistantChat = hub->threadId();
      tasksProject = hub->tasksProjectId();
    }
    openId = s.currentThreadId();
    followed = !s.liveTurn.is_null() || s.sending();
    scan();
  }

  bool inArchived(const std::optional<QString>& projectId) const { return archived.contains(projectId); }
  bool isTasksProject(const std::optional<QString>& id) const { return id && id == tasksProject; }

  // Neither archived, nor the tasks project, nor below an archived project.
  bool consulted(const Json& project) const {
    if (jsonTrue(project, "archived")) return false;
    const auto id = jsonString(project, "id");
    return !isTasksProject(id) && !inArchived(id);
  }

  // Per project id: what its own live rows hold.
  struct Rows {
    bool anyUnread = false;       // isThreadUnread
    bool anyRunning = false;      // isRunning
    bool unreadFlagIdle = false;  // "unread" true on a row that is not running
    int localUnread = 0;          // besides the assistant's chat
    int localRunning = 0;
  };
  Rows rowsOf(const std::optional<QString>& projectId) const {
    const Rows* r = projectId ? _byProject.value(*projectId, nullptr) : nullptr;
    return r ? *r : Rows{};
  }

  // 1 when the open chat of this project is unread on the server's count
  // but shows as read here.
  int discount(const std::optional<QString>& projectId) const {
    const Json& open = s.currentThread;
    if (!openId || !projectId || jsonString(open, "project_id") != projectId) return 0;
    if (jsonTrue(open, "running") || !jsonTrue(open, "unread")) return 0;
    return !jsonTrue(open, "marked_unread") || followed ? 1 : 0;
  }

  bool projectUnread(const Json& p) const {
    const auto id = jsonString(p, "id");
    if (jsonTrue(p, "archived") || inArchived(id)) return false;
    const Rows r = rowsOf(id);
    if (r.anyUnread) return true;
    const auto count = jsonInteger(p, "unread_count");
    if (!count) return jsonTrue(p, "unread") && !r.unreadFlagIdle;
    return *count > discount(id);
  }

  bool projectRunning(const Json& p) const {
    const auto id = jsonString(p, "id");
    if (jsonTrue(p, "archived") || inArchived(id)) return false;
    if (jsonTrue(p, "running")) return true;
    if (followed && openId && id && jsonString(s.currentThread, "project_id") == id) return true;
    return rowsOf(id).anyRunning;
  }

  const AppState& s;
  std::optional<QString> assistantChat, tasksProject, openId;
  bool followed = false;
  // Counted rows (ordinary, with a text id) by id.
  QSet<QString> unreadIds, runningIds;
  // Ordinary rows: not archived, not the assistant's, not of the tasks
  // project or an archived one.
  bool anyOrdinaryUnread = false, anyOrdinaryRunning = false;

 private:
  const Ids collect;

  // The member as a text, without a copy.
  static const std::string* textOf(const Json& row, const char* key) {
    const Json* v = jsonFind(row, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  }

  struct Project {
    Rows rows;
    bool ordinary = true;  // not the tasks project, not in an archived one
  };

  void scan() {
    const std::string open = openId ? openId->toStdString() : std::string();
    const std::string assistant = assistantChat ? assistantChat->toStdString() : std::string();
    for (const Json& row : s.threads()) {
      if (jsonTrue(row, "archived")) continue;
      const std::string* id = textOf(row, "id");
      const bool isOpen = id && openId && *id == open;
      const bool flagged = jsonTrue(row, "unread");
      const bool running = jsonTrue(row, "running") || (isOpen && followed);
      const bool unread = !running && flagged && (!isOpen || jsonTrue(row, "marked_unread"));
      const bool isAssistant = id && assistantChat && *id == assistant;
      bool ordinary = !isAssistant;
      if (const std::string* project = textOf(row, "project_id")) {
        auto [it, made] = _projects.try_emplace(*project);
        Project& p = it->second;
        if (made) {
          const QString pid = QString::fromStdString(*project);
          p.ordinary = !isTasksProject(pid) && !inArchived(pid);
          _byProject.insert(pid, &p.rows);
        }
        Rows& r = p.rows;
        r.anyUnread |= unread;
        r.anyRunning |= running;
        r.unreadFlagIdle |= !running && flagged;
        if (!isAssistant) {
          r.localUnread += unread;
          r.localRunning += running;
        }
        ordinary = ordinary && p.ordinary;
      }
      if (!ordinary || (!running && !unread)) continue;
      anyOrdinaryUnread |= unread;
      anyOrdinaryRunning |= running;
      if (!id) continue;
      if (unread && collect == Ids::unread) unreadIds.insert(QString::fromStdString(*id));
      if (running && collect == Ids::running) runningIds.insert(QString::fromStdString(*id));
    }
  }

  project_tree::ArchivedProjects archived;
  std::unordered_map<std::string, Project> _projects;  // node addresses stay put
  QHash<QString, const Rows*> _byProject;
};

int clampCount(qint64 n) { return int(std::min<qint64>(n, std::numeric_limits<int>::max())); }

}  // namespace

bool AppState::isInArchivedProject(const std::optional<QString>& projectId) const {
  return project_tree::ArchivedProjects(_projects, archivedProjects).contains(projectId);
}

bool AppState::projectUnread(const Json& project) const { return Counting(*this).projectUnread(project); }

bool AppState::projectRunning(const Json& project) const { return Counting(*this).projectRunning(project); }

int AppState::unreadThreadsCount() const {
  const Counting c(*this, Counting::Ids::unread);
  const bool paged = threadPaging();
  qint64 more = 0;
  for (const Json& p : _projects) {
    if (!c.consulted(p)) continue;
    const auto id = jsonString(p, "id");
    const int local = c.rowsOf(id).localUnread;
    const auto count = jsonInteger(p, "unread_count");
    if (!count) {
      if (paged && !attentionLoaded && local == 0 && c.projectUnread(p)) ++more;
      continue;
    }
    const qint64 server = std::max<qint64>(0, *count - c.discount(id));
    if (server > local) more += std::min<qint64>(server - local, std::numeric_limits<int>::max());
  }
  return clampCount(c.unreadIds.size() + more);
}

int AppState::runningThreadsCount() const {
  const Counting c(*this, Counting::Ids::running);
  if (!threadPaging() || attentionLoaded) return int(c.runningIds.size());
  int more = 0;
  for (const Json& p : _projects)
    if (c.consulted(p) && c.rowsOf(jsonString(p, "id")).localRunning == 0 && c.projectRunning(p)) ++more;
  return int(c.runningIds.size()) + more;
}

bool AppState::hasAnyUnread() const {
  if (assistantUnread()) return true;
  const Counting c(*this);
  if (c.anyOrdinaryUnread) return true;
  for (const Json& p : _projects)
    if (c.consulted(p) && c.projectUnread(p)) return true;
  return false;
}

bool AppState::hasAnyRunning() const {
  if (assistantRunning()) return true;
  const Counting c(*this);
  if (c.anyOrdinaryRunning) return true;
  for (const Json& p : _projects)
    if (c.consulted(p) && c.projectRunning(p)) return true;
  return false;
}

bool AppState::assistantRunning() const {
  const AssistantHub* hub = assistantIfMade();
  if (!hub || !hub->enabled()) return false;
  const auto id = hub->threadId();
  if (!id) return false;
  if (hub->activeTasks() > 0) return true;
  for (const Json& row : (*_threads))
    if (jsonString(row, "id") == id) return isRunning(row);
  if (currentThreadId() == id) return !liveTurn.is_null() || sending() || jsonTrue(currentThread, "running");
  return hub->threadRunning().value_or(false);
}

Json AppState::threadRows(const QString& scope) const {
  if (!threadPaging()) {
    if (scope == QLatin1String("all")) return (*_threads);
    if (scope == QLatin1String("archive")) return archivedThreads;
    Json out = Json::array();
    const bool top = scope == QLatin1String("top"), unfiled = scope == QLatin1String("unfiled");
    const QString project = scope.mid(8);
    for (const Json& row : (*_threads)) {
      const bool take = top       ? jsonTrue(row, "pinned_top")
                        : unfiled ? !jsonPresent(row, "project_id")
                                  : jsonString(row, "project_id") == project;
      if (take) out.push_back(row);
    }
    return out;
  }

  static const std::vector<Json> none;
  const std::vector<Json>* page = &none;
  if (_threadLists) {
    const auto scopes = _threadLists->scopes();
    if (std::find(scopes.begin(), scopes.end(), scope) != scopes.end()) page = &_threadLists->page(scope).rows;
  }
  QSet<QString> seen;
  for (const Json& row : *page)
    if (auto id = jsonString(row, "id")) seen.insert(*id);
  Json taken = Json::array();
  auto take = [&](const Json& row) {
    if (!ThreadLists::belongs(scope, row)) return;
    const QString id = jsonString(row, "id").value_or(QString());
    if (seen.contains(id)) return;
    seen.insert(id);
    taken.push_back(row);
  };
  for (const Json& row : (*_threads))
    if (jsonTrue(row, "local")) take(row);
  if (scope != QLatin1String("archive"))
    for (const Json& row : attentionThreads) take(row);
  for (const Json& row : *page) taken.push_back(row);
  return taken;
}
