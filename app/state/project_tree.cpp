#include "state/project_tree.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QVarLengthArray>
#include <algorithm>

namespace project_tree {

namespace {

// Walks up the tree go at most this far.
constexpr int kMaxWalk = 64;
constexpr int kShownRoots = 5;

std::optional<QString> idOf(const Json& p) { return jsonString(p, "id"); }
std::optional<QString> parentOf(const Json& p) { return jsonString(p, "parent_id"); }

// Last index of each id (later records with the same id win).
QHash<QString, int> indexById(const std::vector<Json>& projects) {
  QHash<QString, int> index;
  index.reserve(int(projects.size()));
  for (int i = 0; i < int(projects.size()); ++i)
    if (auto id = idOf(projects[i])) index.insert(*id, i);
  return index;
}

// The index of each project's parent, -1 when it has none in the list.
std::vector<int> parentIndexes(const std::vector<Json>& projects, const QHash<QString, int>& index) {
  std::vector<int> parents(projects.size(), -1);
  for (std::size_t i = 0; i < projects.size(); ++i)
    if (auto pid = parentOf(projects[i])) parents[i] = index.value(*pid, -1);
  return parents;
}

void raise(std::optional<QDateTime>& to, const std::optional<QDateTime>& t) {
  if (t && (!to || *t > *to)) to = t;
}

}  // namespace

int compareDesc(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  if (*a == *b) return 0;
  return *a > *b ? -1 : 1;
}

std::vector<Json> sortProjectsByActivity(const std::vector<Json>& projects, const std::vector<Json>& chats) {
  const int n = int(projects.size());
  if (n <= 1) return projects;
  const bool reported = std::any_of(projects.begin(), projects.end(), [](const Json& p) {
    const Json* v = jsonFind(p, "last_activity_at");
    return v && parseServerTime(*v);
  });
  if (!reported) return projects;

  std::vector<std::optional<QDateTime>> activity(n);
  for (int i = 0; i < n; ++i) {
    if (const Json* v = jsonFind(projects[i], "last_activity_at")) raise(activity[i], parseServerTime(*v));
    if (const Json* v = jsonFind(projects[i], "created_at")) raise(activity[i], parseServerTime(*v));
  }
  const auto index = indexById(projects);
  for (const Json& chat : chats) {
    if (jsonTrue(chat, "archived")) continue;
    const auto pid = jsonString(chat, "project_id");
    if (!pid) continue;
    const auto it = index.constFind(*pid);
    if (it == index.constEnd()) continue;
    if (const Json* v = jsonFind(chat, "last_user_at")) raise(activity[*it], parseServerTime(*v));
  }

  // Each project's activity reaches its ancestors; a stamp per walk marks the
  // projects met on it.
  const auto parents = parentIndexes(projects, index);
  std::vector<int> metOnWalk(n, -1);
  for (int i = 0; i < n; ++i) {
    if (!activity[i]) continue;
    const auto t = activity[i];
    metOnWalk[i] = i;
    int cur = parents[i];
    for (int step = 0; step < kMaxWalk && cur >= 0 && metOnWalk[cur] != i; ++step) {
      metOnWalk[cur] = i;
      raise(activity[cur], t);
      cur = parents[cur];
    }
  }

  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compareDesc(activity[a], activity[b]) < 0; });
  std::vector<Json> out;
  out.reserve(n);
  for (int i : order) out.push_back(projects[i]);
  return out;
}

std::vector<TreeRow> flattenTree(const std::vector<Json>& projects, const std::optional<QSet<QString>>& open) {
  const int n = int(projects.size());
  const auto index = indexById(projects);
  // Children by parent id, in list order; roots have no parent in the list.
  QHash<QString, std::vector<int>> children;
  std::vector<int> roots;
  for (int i = 0; i < n; ++i) {
    const auto pid = parentOf(projects[i]);
    if (pid && index.contains(*pid))
      children[*pid].push_back(i);
    else
      roots.push_back(i);
  }
  auto unfolded = [&](int i) {
    if (!open) return true;
    const auto id = idOf(projects[i]);
    return id && open->contains(*id);
  };

  std::vector<TreeRow> rows;
  std::vector<bool> met(n, false);
  struct Visit {
    int i;
    int depth;
    bool visible;
  };
  std::vector<Visit> stack;
  auto pushChildren = [&](int i, int depth, bool visible) {
    const auto id = idOf(projects[i]);
    if (!id) return;
    const auto it = children.constFind(*id);
    if (it == children.constEnd()) return;
    for (auto c = it->rbegin(); c != it->rend(); ++c) stack.push_back({*c, depth, visible});
  };
  // Depth first, children in list order; met is checked when a project is
  // reached, so each one is listed at its first place.
  auto walk = [&]() {
    while (!stack.empty()) {
      const Visit v = stack.back();
      stack.pop_back();
      if (met[v.i]) continue;
      met[v.i] = true;
      if (v.visible) rows.push_back({projects[v.i], v.depth});
      pushChildren(v.i, v.depth + 1, v.visible && unfolded(v.i));
    }
  };
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.push_back({*r, 0, true});
  walk();
  // Projects caught in a parent cycle.
  for (int i = 0; i < n; ++i) {
    if (met[i]) continue;
    met[i] = true;
    rows.push_back({projects[i], 0});
    pushChildren(i, 1, unfolded(i));
    walk();
  }
  return rows;
}

ShownRoots projectsToShow(const std::vector<Json>& roots, const std::vector<Json>& all, bool expanded,
                          const std::optional<QString>& activeId) {
  ShownRoots out;
  if (expanded || roots.size() <= std::size_t(kShownRoots)) {
    out.shown = roots;
    return out;
  }
  out.shown.assign(roots.begin(), roots.begin() + kShownRoots);
  std::optional<std::size_t> added;
  if (activeId) {
    const auto chain = projectChain(all, *activeId);
    const auto topId = chain.empty() ? std::nullopt : idOf(chain.front());
    if (topId) {
      auto sameId = [&](const Json& p) { return idOf(p) == topId; };
      const auto firstEnd = roots.begin() + kShownRoots;
      if (std::none_of(roots.begin(), firstEnd, sameId)) {
        const auto it = std::find_if(firstEnd, roots.end(), sameId);
        if (it != roots.end()) {
          added = std::size_t(it - roots.begin());
          out.shown.push_back(*it);
        }
      }
    }
  }
  for (std::size_t i = kShownRoots; i < roots.size(); ++i)
    if (i != added) out.folded.push_back(roots[i]);
  return out;
}

std::vector<Json> projectChain(const std::vector<Json>& projects, const QString& id) {
  std::vector<Json> chain;
  for (const Json* p : ProjectIndex(projects).chain(id)) chain.push_back(*p);
  return chain;
}

QSet<QString> descendantsOf(const std::vector<Json>& projects, const QString& id) {
  QHash<QString, std::vector<QString>> children;
  for (const Json& p : projects) {
    const auto pid = parentOf(p);
    const auto own = idOf(p);
    if (pid && own) children[*pid].push_back(*own);
  }
  QSet<QString> result;
  std::vector<QString> frontier{id};
  while (!frontier.empty()) {
    std::vector<QString> next;
    for (const QString& f : frontier) {
      const auto it = children.constFind(f);
      if (it == children.constEnd()) continue;
      for (const QString& c : *it) {
        if (result.contains(c)) continue;
        result.insert(c);
        next.push_back(c);
      }
    }
    frontier = std::move(next);
  }
  return result;
}

bool isRowUnread(const Json& row, const std::function<bool(const Json&)>& running,
                 const std::optional<QString>& openChatId) {
  if (running && running(row)) return false;
  if (!jsonTrue(row, "unread")) return false;
  if (openChatId && jsonString(row, "id") == openChatId) return jsonTrue(row, "marked_unread");
  return true;
}

std::optional<QDateTime> _maxTs(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
  if (!a) return b;
  if (!b) return a;
  return *b > *a ? b : a;
}

ProjectIndex::ProjectIndex(const std::vector<Json>& projects) {
  _byId.reserve(int(projects.size()));
  for (const Json& p : projects)
    if (auto id = idOf(p)) _byId.insert(*id, &p);
}

const Json* ProjectIndex::find(const QString& id) const { return _byId.value(id, nullptr); }

std::vector<const Json*> ProjectIndex::chain(const QString& id) const {
  std::vector<const Json*> chain;
  QSet<QString> inChain;
  std::optional<QString> cur = id;
  while (cur && chain.size() < std::size_t(kMaxWalk) && !inChain.contains(*cur)) {
    const Json* p = find(*cur);
    if (!p) break;
    inChain.insert(*cur);
    chain.push_back(p);
    cur = parentOf(*p);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

QString ProjectIndex::path(const QString& id, const QString& sep) const {
  QStringList titles;
  for (const Json* p : chain(id)) titles << jsonString(*p, "title").value_or(QString());
  return titles.join(sep);
}

ArchivedProjects::ArchivedProjects(const Json& live, const Json& archived) {
  for (const Json* list : {&archived, &live}) {
    if (!list->is_array()) continue;
    for (const Json& p : *list)
      if (auto id = idOf(p)) _byId.insert(*id, &p);
  }
  if (archived.is_array())
    for (const Json& p : archived)
      if (auto id = idOf(p)) _archivedIds.insert(*id);
}

bool ArchivedProjects::contains(const std::optional<QString>& projectId) const {
  if (!projectId || projectId->isEmpty()) return false;
  return reach(*projectId) >= 0;
}

// The steps from `start` to the first archived project up its chain (0: it
// is archived itself); kNever when the chain ends or loops first, kBeyond
// when no answer lies within the walk. Each chain is walked once: every id
// the walk passes keeps its own answer, and a walk that meets a kept one
// stops there.
int ArchivedProjects::reach(const QString& start) const {
  if (auto it = _memo.constFind(start); it != _memo.constEnd()) return *it;
  QVarLengthArray<QString, kWalk> path;
  const auto keepAll = [&](auto answerAt) {
    for (qsizetype i = 0; i < path.size(); ++i) _memo.insert(path[i], answerAt(i));
    return _memo.value(start);
  };
  const auto never = [](qsizetype) { return kNever; };
  QString id = start;
  for (;;) {
    if (path.size() == kWalk) {
      // Those further up would see past this walk's end.
      _memo.insert(start, kBeyond);
      return kBeyond;
    }
    if (auto it = _memo.constFind(id); it != _memo.constEnd()) {
      const int kept = *it;
      const qsizetype met = path.size();
      if (kept < 0) return keepAll([kept](qsizetype) { return kept; });
      return keepAll([&](qsizetype i) { return met - i + kept < kWalk ? int(met - i + kept) : kBeyond; });
    }
    if (std::find(path.begin(), path.end(), id) != path.end()) return keepAll(never);
    const Json* p = _byId.value(id, nullptr);
    if (!p) {
      _memo.insert(id, kNever);
      return keepAll(never);
    }
    path.append(id);
    if (jsonTrue(*p, "archived") || _archivedIds.contains(id)) {
      const qsizetype last = path.size() - 1;
      return keepAll([last](qsizetype i) { return int(last - i); });
    }
    auto parent = jsonNonEmpty(*p, "parent_id");
    if (!parent) return keepAll(never);
    id = std::move(*parent);
  }
}

QSet<QString> projectsToReveal(const std::vector<Json>& projects, const QString& id) {
  QSet<QString> out;
  for (const Json* p : ProjectIndex(projects).chain(id)) out.insert(*idOf(*p));
  return out;
}

QString projectPath(const std::vector<Json>& projects, const QString& id, const QString& sep) {
  return ProjectIndex(projects).path(id, sep);
}

bool canMoveInto(const std::vector<Json>& projects, const QString& id, const std::optional<QString>& newParent) {
  const Json* p = ProjectIndex(projects).find(id);
  if (!p) return false;
  if (parentOf(*p) == newParent) return false;
  if (!newParent) return true;
  if (*newParent == id) return false;
  return !descendantsOf(projects, id).contains(*newParent);
}

QSet<QString> visibleProjectsForMatches(const std::vector<Json>& projects, const QSet<QString>& matches) {
  const ProjectIndex index(projects);
  QSet<QString> out;
  for (const QString& m : matches)
    for (const Json* p : index.chain(m)) out.insert(*idOf(*p));
  return out;
}

std::vector<Json> sortSidebarThreads(const std::vector<Json>& rows, const std::function<bool(const Json&)>& running,
                                     const std::optional<QString>& openChatId) {
  if (rows.size() <= 1) return rows;
  using Key = SidebarKey<QDateTime>;
  auto ts = [](const Json& row, const char* key) {
    const Json* v = jsonFind(row, key);
    return v ? parseServerTime(*v) : std::nullopt;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (const Json& row : rows) {
    const bool run = running && running(row);
    const bool unread = !run && isRowUnread(row, running, openChatId);
    Key k;
    k.pinnedTime = jsonPresent(row, "pinned_at");
    k.pinned = ts(row, "pinned_at");
    const bool pinned = k.pinnedTime || jsonTrue(row, "pinned_top");
    k.band = run ? 0 : unread ? 1 : pinned ? 2 : 3;
    const auto lastUser = ts(row, "last_user_at");
    k.activity = k.band == 1 ? _maxTs(lastUser, ts(row, "updated_at")) : lastUser ? lastUser : ts(row, "updated_at");
    keys.push_back(std::move(k));
  }
  const std::vector<std::size_t> order = sidebarOrder(keys, compareDesc);
  std::vector<Json> out;
  out.reserve(rows.size());
  for (std::size_t i : order) out.push_back(rows[i]);
  return out;
}

ShownChats projectChatsToShow(const std::vector<Json>& rows, bool unfolded,
                              const std::function<bool(const Json&)>& running,
                              const std::optional<QString>& openChatId, int limit) {
  ShownChats out;
  std::vector<Json> sorted = sortSidebarThreads(rows, running, openChatId);
  if (unfolded || limit < 0 || std::size_t(limit) >= sorted.size()) {
    out.rows = std::move(sorted);
    return out;
  }
  out.rows.assign(sorted.begin(), sorted.begin() + limit);
  if (openChatId) {
    const auto it = std::find_if(sorted.begin() + limit, sorted.end(),
                                 [&](const Json& r) { return jsonString(r, "id") == openChatId; });
    if (it != sorted.end()) out.rows.push_back(*it);
  }
  out.hidden = int(sorted.size() - out.rows.size());
  return out;
}

}  // namespace project_tree
