// The task overview: the server's last answer, fetched with one flight per
// owner and short freshness windows, folded back into the chat rows and
// project summaries, and shown through the client's own rows.

#include <QPointer>

#include "core/js_text.h"
#include "state/app_state.h"
#include "state/project_tree.h"

namespace {

constexpr qint64 kFreshMs = 1200;
constexpr qint64 kPrefetchFreshMs = 4000;
// The request asks for this many; fewer means the answer lists everything.
constexpr std::size_t kOverviewLimit = 100;

bool youngerThan(const std::optional<QDateTime>& at, const QDateTime& now, qint64 ms) {
  return at && at->msecsTo(now) < ms;
}

bool counterUnchanged(const QHash<QString, quint64>& now, const QHash<QString, quint64>& then,
                      const QString& id) {
  return now.value(id, 0) == then.value(id, 0);
}

Json withFlags(Json row, bool running, bool unread, bool markedUnread) {
  row["running"] = running;
  row["unread"] = unread;
  row["marked_unread"] = markedUnread;
  return row;
}

// Order of the sheet: the answer's own order where both are in it, else
// latest first with timeless items last.
bool goesBefore(const OverviewTaskItem& a, const OverviewTaskItem& b, const QHash<QString, int>& positions) {
  const auto pa = positions.constFind(a.id), pb = positions.constFind(b.id);
  if (pa != positions.constEnd() && pb != positions.constEnd()) return *pa < *pb;
  auto timeOf = [](const OverviewTaskItem& i) {
    return i.updatedAt ? i.updatedAt : i.finishedAt ? i.finishedAt : i.startedAt;
  };
  return project_tree::compareDesc(timeOf(a), timeOf(b)) < 0;
}

// A merge sort that stays within bounds for an order that is not a strict
// weak order (positions and times mixed).
void sortItems(std::vector<OverviewTaskItem>& items, const QHash<QString, int>& positions) {
  if (items.size() < 2) return;
  std::vector<OverviewTaskItem> buffer(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, items.size());
      const std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        buffer[k++] = goesBefore(items[j], items[i], positions) ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}

// The projects with their running and unread marks summed from their chats;
// nothing when every project's marks match already.
std::optional<Json> summedProjects(const Json& threads, const Json& projects,
                                   const std::optional<QString>& assistantChat,
                                   const std::optional<QString>& tasksProject,
                                   const project_tree::ArchivedProjects& archived,
                                   const std::function<bool(const Json&)>& runs) {
  struct Summary {
    bool running = false;
    qint64 unread = 0;
  };
  QHash<QString, Summary> summaries;
  for (const Json& row : threads) {
    if (jsonTrue(row, "archived") || (assistantChat && jsonString(row, "id") == assistantChat)) continue;
    const auto project = jsonString(row, "project_id");
    if (!project) continue;
    Summary& s = summaries[*project];
    s.running |= runs(row);
    if (!jsonTrue(row, "running") && jsonTrue(row, "unread")) ++s.unread;
  }
  Json summed = Json::array();
  bool changed = false;
  for (const Json& p : projects) {
    const auto id = jsonString(p, "id");
    if (!id || jsonTrue(p, "archived") || id == tasksProject || archived.contains(id)) {
      summed.push_back(p);
      continue;
    }
    const Summary s = summaries.value(*id);
    const auto count = jsonInteger(p, "unread_count");
    const bool differs = jsonTrue(p, "running") != s.running ||
                         (count ? *count != s.unread : jsonTrue(p, "unread") != (s.unread > 0));
    if (!differs) {
      summed.push_back(p);
      continue;
    }
    Json copy = p;
    copy["running"] = s.running;
    if (count) copy["unread_count"] = s.unread;
    copy["unread"] = s.unread > 0;
    summed.push_back(std::move(copy));
    changed = true;
  }
  if (!changed) return std::nullopt;
  return summed;
}

}  // namespace

bool AppState::hasTasksOverviewCache() const {
  return tasksOverview && tasksOverviewScope && *tasksOverviewScope == ownerKey();
}

QCoro::Task<std::optional<TasksOverview>> AppState::fetchTasksOverview(bool force) {
  if (disposed) co_return effectiveTasksOverview();
  const OwnerKey scope = ownerKey();
  std::shared_ptr<OverviewLoad> load;
  if (!force && tasksOverviewLoad && tasksOverviewScope == scope) {
    load = tasksOverviewLoad;
  } else if (!force && hasTasksOverviewCache() && youngerThan(tasksOverviewAt, clock(), kFreshMs)) {
    co_return effectiveTasksOverview();
  } else {
    tasksOverviewScope = scope;
    load = std::make_shared<OverviewLoad>();
    tasksOverviewLoad = load;
    QPointer<AppState> self(this);
    auto run = [](QPointer<AppState> self, std::shared_ptr<Api> api, OwnerKey scope,
                  std::shared_ptr<OverviewLoad> load) -> QCoro::Task<> {
      struct Clear {
        QPointer<AppState> self;
        std::shared_ptr<OverviewLoad> load;
        ~Clear() {
          if (self && self->tasksOverviewLoad == load) self->tasksOverviewLoad.reset();
        }
      } clear{self, load};
      const QHash<QString, quint64> revisions = self->readRevisions;
      TaskSummaryApi client(api);
      auto request = client.listOverview();
      std::optional<TasksOverview> answer = co_await std::move(request);
      if (!self || self->disposed || !(self->ownerKey() == scope) || !answer) co_return;
      self->applyTasksOverview(*answer, revisions);
      load->result = self->effectiveTasksOverview();
    };
    // The flight is the state's, not its first caller's: only dispose aborts it.
    load->done = _reads.startCompletion([&] { return run(self, api, scope, load); });
  }
  co_await load->done->wait();
  co_return std::optional<TasksOverview>(load->result);  // a copy: QCoro moves from an lvalue
}

void AppState::prefetchTasksOverview() {
  if (disposed || tasksOverviewLoad) return;
  if (hasTasksOverviewCache() && youngerThan(tasksOverviewAt, clock(), kPrefetchFreshMs)) return;
  auto fetch = [](QPointer<AppState> self) -> QCoro::Task<> {
    if (!self) co_return;
    auto task = self->fetchTasksOverview();
    co_await std::move(task);
  };
  platform::quietly(fetch(QPointer<AppState>(this)));
}

void AppState::applyTasksOverview(const TasksOverview& answer, const QHash<QString, quint64>& revisions) {
  if (disposed) return;
  tasksOverview = answer;
  tasksOverviewAt = clock();
  tasksOverviewScope = ownerKey();

  QHash<QString, const OverviewTaskItem*> running, unread;
  for (const auto& item : answer.running)
    if (!item.id.isEmpty()) running.insert(item.id, &item);
  for (const auto& item : answer.unread)
    if (!item.id.isEmpty()) unread.insert(item.id, &item);
  const bool complete = answer.running.size() + answer.unread.size() < kOverviewLimit;

  const AssistantHub* hub = assistantIfMade();
  const std::optional<QString> assistantChat = hub ? hub->threadId() : std::nullopt;
  const std::optional<QString> tasksProject = hub ? hub->tasksProjectId() : std::nullopt;
  const std::optional<QString> openId = currentThreadId();
  const bool paged = threadPaging();
  const project_tree::ArchivedProjects archived(_projects, archivedProjects);

  // Rows to hand to the paged lists once the walk is over: observing
  // rebuilds the state's list.
  std::vector<Json> observed;
  bool changed = false;
  Json next = Json::array();
  QSet<QString> seen;
  for (const Json& row : (*_threads)) {
    const auto id = jsonNonEmpty(row, "id");
    if (id) seen.insert(*id);
    const auto project = jsonString(row, "project_id");
    if (!id || jsonTrue(row, "local") || jsonTrue(row, "archived") || id == assistantChat ||
        (project && project == tasksProject)) {
      next.push_back(row);
      continue;
    }
    const bool same = counterUnchanged(readRevisions, revisions, *id);
    std::optional<Json> replaced;
    bool cleared = false;
    if (running.contains(*id)) {
      if (!jsonTrue(row, "running")) {
        replaced = row;
        (*replaced)["running"] = true;
      }
    } else if (auto it = unread.constFind(*id); it != unread.constEnd() && same) {
      const bool marked = (*it)->markedUnread;
      if (jsonTrue(row, "running") || !jsonTrue(row, "unread") || jsonTrue(row, "marked_unread") != marked)
        replaced = withFlags(row, false, true, marked);
    } else if (complete && same && (jsonTrue(row, "running") || jsonTrue(row, "unread")) &&
               !archived.contains(project)) {
      replaced = withFlags(row, false, false, false);
      cleared = true;
    }
    if (!replaced) {
      next.push_back(row);
      continue;
    }
    changed = true;
    if (cleared)
      _forgetAttention(*id);
    else
      _syncAttentionRow(*replaced);
    if (paged) observed.push_back(*replaced);
    if (openId == id) currentThread = *replaced;
    next.push_back(std::move(*replaced));
  }

  QSet<QString> archivedIds;
  for (const Json& row : archivedThreads)
    if (auto id = jsonString(row, "id")) archivedIds.insert(*id);
  for (const auto* list : {&answer.running, &answer.unread}) {
    for (const auto& item : *list) {
      if (item.id.isEmpty() || seen.contains(item.id) || item.id == assistantChat ||
          (item.projectId && item.projectId == tasksProject) || archived.contains(item.projectId) ||
          !counterUnchanged(readRevisions, revisions, item.id) || archivedIds.contains(item.id))
        continue;
      Json row{{"id", jsonKey(item.id)},
               {"title", jsonKey(item.threadTitle)},
               {"project_id", item.projectId ? Json(jsonKey(*item.projectId)) : Json()},
               {"archived", false},
               {"running", item.threadRunning},
               {"unread", item.threadUnread && !item.threadRunning},
               {"marked_unread", item.markedUnread}};
      if (item.updatedAt) row["updated_at"] = jsonKey(item.updatedAt->toUTC().toString(Qt::ISODateWithMs));
      seen.insert(item.id);
      Json attention = Json::array({row});
      for (const Json& a : attentionThreads)
        if (jsonString(a, "id") != item.id) attention.push_back(a);
      attentionThreads = std::move(attention);
      if (paged) observed.push_back(row);
      next.push_back(std::move(row));
      changed = true;
    }
  }

  if (changed) {
    if (paged) {
      for (const Json& row : observed) threadLists().observe(row);
      _rebuildPagedThreads();
    } else {
      setThreads(std::move(next));
    }
  }

  bool projectsChanged = false;
  if (complete && !_projects.empty())
    if (std::optional<Json> projects =
            summedProjects(*_threads, _projects, assistantChat, tasksProject, archived,
                           [this](const Json& row) { return isRunning(row); })) {
      projectsChanged = true;
      setProjects(std::move(*projects));
    }

  // The paged rebuild has told listeners already, but not of new summaries:
  // a badge fed by them would stay stale.
  if ((changed && !paged) || (projectsChanged && paged)) notifyListeners();
}

TasksOverview AppState::effectiveTasksOverview() const {
  const bool cached = hasTasksOverviewCache();
  QHash<QString, const OverviewTaskItem*> byId;
  QHash<QString, int> positions;
  if (cached) {
    for (const auto& item : tasksOverview->unread) byId.insert(item.id, &item);
    for (const auto& item : tasksOverview->running) byId.insert(item.id, &item);
    int at = 0;
    for (const auto& item : tasksOverview->running) positions.insert(item.id, at++);
    for (const auto& item : tasksOverview->unread) positions.insert(item.id, at++);
  }

  const project_tree::ArchivedProjects archived(_projects, archivedProjects);
  std::vector<Json> live;
  for (const Json& p : _projects)
    if (!jsonTrue(p, "archived") && !archived.contains(jsonString(p, "id"))) live.push_back(p);
  const project_tree::ProjectIndex liveIndex(live);

  const AssistantHub* hub = assistantIfMade();
  const std::optional<QString> assistantChat = hub ? hub->threadId() : std::nullopt;
  const std::optional<QString> tasksProject = hub ? hub->tasksProjectId() : std::nullopt;
  const std::optional<QString> openId = currentThreadId();
  auto runningTest = [this](const Json& r) { return isRunning(r); };

  auto buildOrOverlay = [&](const Json& row, bool isRun, bool isUnr) {
    const QString id = jsonString(row, "id").value_or(QString());
    std::optional<QString> projectId, projectTitle;
    QString path;
    if (auto pid = jsonNonEmpty(row, "project_id"); pid && liveIndex.find(*pid)) {
      projectId = pid;
      if (auto title = jsonString(*liveIndex.find(*pid), "title")) projectTitle = jsTrim(*title);
      path = liveIndex.path(*pid, QStringLiteral(" / "));
    }
    const QString title = jsTrim(jsonString(row, "title").value_or(QString()));
    const bool marked = jsonTrue(row, "marked_unread");
    const Json* updatedValue = jsonFind(row, "updated_at");
    const auto updated = updatedValue ? parseServerTime(*updatedValue) : std::nullopt;

    const OverviewTaskItem* server = byId.value(id, nullptr);
    if (!server) {
      OverviewTaskItem item;
      item.id = id;
      item.threadTitle = title.isEmpty() ? QStringLiteral("Новый чат") : title;
      item.projectId = projectId;
      item.projectTitle = projectTitle;
      if (!path.isEmpty()) item.projectPath = path;
      item.isAssistant = jsonTrue(row, "is_assistant");
      item.threadRunning = isRun;
      item.threadUnread = isUnr;
      item.markedUnread = marked;
      item.status = isRun ? QStringLiteral("running") : QStringLiteral("done");
      if (!isRun) item.finishedAt = updated;
      item.updatedAt = updated;
      item.summary = TaskSummary::titled(item.threadTitle);
      return item;
    }
    OverviewTaskItem::Changes c;
    c.markedUnread = marked;
    if (!title.isEmpty()) c.threadTitle = title;
    if (projectId) {
      c.projectId = projectId;
      if (projectTitle) c.projectTitle = projectTitle;
      if (!path.isEmpty()) c.projectPath = path;
    } else {
      c.clearProject = true;
    }
    const QString& was = server->status;
    if (isRun) {
      const bool waiting = was == QLatin1String("waiting") ||
                           (server->liveAction && server->liveAction->status == QLatin1String("waiting"));
      c.status = waiting ? QStringLiteral("waiting") : QStringLiteral("running");
    } else {
      c.status = was == QLatin1String("running") || was == QLatin1String("waiting") ? QStringLiteral("done") : was;
      c.finishedAt = server->finishedAt ? server->finishedAt : updated ? updated : server->updatedAt;
      c.clearLiveAction = true;
    }
    if (updated) c.updatedAt = updated;
    return server->copyWith(isRun, isUnr, c);
  };

  TasksOverview out;
  QSet<QString> claimed;
  for (const Json& row : (*_threads)) {
    const auto project = jsonString(row, "project_id");
    if (jsonTrue(row, "archived") || (project && project == tasksProject) || archived.contains(project))
      continue;
    const QString id = jsonString(row, "id").value_or(QString());
    if (id.isEmpty() || id == assistantChat || claimed.contains(id)) continue;
    claimed.insert(id);
    if (isRunning(row))
      out.running.push_back(buildOrOverlay(row, true, false));
    else if (project_tree::isRowUnread(row, runningTest, openId))
      out.unread.push_back(buildOrOverlay(row, false, true));
  }

  if (cached) {
    QSet<QString> archivedIds;
    for (const Json& row : archivedThreads)
      if (auto id = jsonString(row, "id")) archivedIds.insert(*id);
    for (const auto* list : {&tasksOverview->running, &tasksOverview->unread}) {
      for (const auto& item : *list) {
        if (item.id.isEmpty() || claimed.contains(item.id)) continue;
        claimed.insert(item.id);
        if (item.id == assistantChat || (item.projectId && item.projectId == tasksProject) ||
            archived.contains(item.projectId) || archivedIds.contains(item.id))
          continue;
        if (item.threadRunning)
          out.running.push_back(item.copyWith(true, false));
        else if (item.threadUnread && (openId != item.id || item.markedUnread))
          out.unread.push_back(item.copyWith(false, true));
      }
    }
  }

  sortItems(out.running, positions);
  sortItems(out.unread, positions);
  return out;
}
