#include "state/project_tree.h"

#include <QHash>
#include <QRegularExpression>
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

std::optional<QDateTime> _parseTs(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const QString s = QString::fromStdString(v.get<std::string>());
  if (s.isEmpty()) return std::nullopt;
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
      R"( ?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
  const auto m = re.match(s);
  if (!m.hasMatch()) return std::nullopt;
  auto num = [&](int group) { return m.captured(group).toInt(); };
  const QDate date(num(1), num(2), num(3));
  int ms = 0;
  if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  const QTime time(m.hasCaptured(4) ? num(4) : 0, m.hasCaptured(5) ? num(5) : 0,
                   m.hasCaptured(6) ? num(6) : 0, ms);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  if (m.hasCaptured(8)) return QDateTime(date, time, Qt::UTC);
  if (m.hasCaptured(9)) {
    const int hours = num(10), minutes = m.hasCaptured(11) ? num(11) : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
  }
  return QDateTime(date, time, Qt::LocalTime).toUTC();
}

int _compareDesc(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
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
    return v && _parseTs(*v);
  });
  if (!reported) return projects;

  std::vector<std::optional<QDateTime>> activity(n);
  for (int i = 0; i < n; ++i) {
    if (const Json* v = jsonFind(projects[i], "last_activity_at")) raise(activity[i], _parseTs(*v));
    if (const Json* v = jsonFind(projects[i], "created_at")) raise(activity[i], _parseTs(*v));
  }
  const auto index = indexById(projects);
  for (const Json& chat : chats) {
    if (jsonTrue(chat, "archived")) continue;
    const auto pid = jsonString(chat, "project_id");
    if (!pid) continue;
    const auto it = index.constFind(*pid);
    if (it == index.constEnd()) continue;
    if (const Json* v = jsonFind(chat, "last_user_at")) raise(activity[*it], _parseTs(*v));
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
                   [&](int a, int b) { return _compareDesc(activity[a], activity[b]) < 0; });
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
  const auto index = indexById(projects);
  std::vector<Json> chain;
  QSet<QString> inChain;
  std::optional<QString> cur = id;
  while (cur && chain.size() < std::size_t(kMaxWalk) && !inChain.contains(*cur)) {
    const auto it = index.constFind(*cur);
    if (it == index.constEnd()) break;
    inChain.insert(*cur);
    chain.push_back(projects[*it]);
    cur = parentOf(projects[*it]);
  }
  std::reverse(chain.begin(), chain.end());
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

}  // namespace project_tree
