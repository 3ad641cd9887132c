#pragma once

// How the project tree is shown: activity order, indented rows with folded
// branches, the roots the sidebar shows, chains and subtrees, and whether a
// chat row counts as unread. Pure functions over project and chat records.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/server_time.h"

namespace project_tree {


// Order of two optional times, later first and absent last: negative when `a`
// goes first, positive when `b` does, 0 for a tie (both absent included).
int compareDesc(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

// The projects, most recently active first (a project's activity covers its
// own times, its chats' last user messages and its whole subtree). Kept in
// the given order when no project reports `last_activity_at`.
std::vector<Json> sortProjectsByActivity(const std::vector<Json>& projects, const std::vector<Json>& chats);

struct TreeRow {
  Json project;
  int depth = 0;
};

// The visible rows of the tree in display order. `open` holds the unfolded
// project ids; none unfolds everything.
std::vector<TreeRow> flattenTree(const std::vector<Json>& projects,
                                 const std::optional<QSet<QString>>& open = std::nullopt);

struct ShownRoots {
  std::vector<Json> folded;
  std::vector<Json> shown;
};

// Which of the roots (in display order) the sidebar shows before folding the
// rest away; the active project's root is always shown.
ShownRoots projectsToShow(const std::vector<Json>& roots, const std::vector<Json>& all, bool expanded,
                          const std::optional<QString>& activeId);

// The projects from the root down to `id` (at most 64); empty for an id that
// names no project.
std::vector<Json> projectChain(const std::vector<Json>& projects, const QString& id);

// The ids of every project below `id`.
QSet<QString> descendantsOf(const std::vector<Json>& projects, const QString& id);

// Whether a chat row shows as unread; the open chat only when marked unread.
bool isRowUnread(const Json& row, const std::function<bool(const Json&)>& running,
                 const std::optional<QString>& openChatId);

// The later of two times; an absent one loses.
std::optional<QDateTime> _maxTs(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

// Projects by id (later records with the same id win), for many chain walks
// over one list. Keeps pointers into the list it was made from.
class ProjectIndex {
 public:
  explicit ProjectIndex(const std::vector<Json>& projects);
  const Json* find(const QString& id) const;
  // As projectChain, root first.
  std::vector<const Json*> chain(const QString& id) const;
  // The chain's titles joined by sep; "" for an unknown id.
  QString path(const QString& id, const QString& sep) const;

 private:
  QHash<QString, const Json*> _byId;
};

// Whether a project, or one of its ancestors, is archived: over the live
// records and the archived ones (a live record wins, but an id the archived
// list holds is archived). Walks at most 32 steps; a cycle ends with false.
// Remembers each answer; keeps pointers into the lists it was made from.
class ArchivedProjects {
 public:
  ArchivedProjects(const Json& live, const Json& archived);
  bool contains(const std::optional<QString>& projectId) const;

 private:
  static constexpr int kWalk = 32;
  static constexpr int kNever = -1;
  static constexpr int kBeyond = -2;
  int reach(const QString& start) const;
  QHash<QString, const Json*> _byId;
  QSet<QString> _archivedIds;
  mutable QHash<QString, int> _memo;
};

// The ids to unfold so that the project becomes visible, its own included.
QSet<QString> projectsToReveal(const std::vector<Json>& projects, const QString& id);

// The titles from the top-level ancestor down to the project.
QString projectPath(const std::vector<Json>& projects, const QString& id,
                    const QString& sep = QStringLiteral(" \u203A "));

// Whether the project may be given that parent (none: the top level).
bool canMoveInto(const std::vector<Json>& projects, const QString& id, const std::optional<QString>& newParent);

// The matching projects and all their ancestors.
QSet<QString> visibleProjectsForMatches(const std::vector<Json>& projects, const QSet<QString>& matches);

// A chat row's place in sidebar order: its band (0 running, 1 unread, 2
// pinned, 3 the rest), within the pinned band whether "pinned_at" is present
// and its time, and its activity time.
template <class Time>
struct SidebarKey {
  int band = 3;
  bool pinnedTime = false;
  std::optional<Time> pinned, activity;
};

// The positions of the keys in sidebar order: by band; pinned rows with a
// "pinned_at" first, newer first; then newer activity first; ties keep their
// order. `compareDesc` orders two optional times, later first and absent last.
template <class Time, class CompareDesc>
std::vector<std::size_t> sidebarOrder(const std::vector<SidebarKey<Time>>& keys, CompareDesc compareDesc) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const SidebarKey<Time>& x = keys[a];
    const SidebarKey<Time>& y = keys[b];
    if (x.band != y.band) return x.band < y.band;
    if (x.band == 2) {
      if (x.pinnedTime != y.pinnedTime) return x.pinnedTime;
      if (int c = compareDesc(x.pinned, y.pinned)) return c < 0;
    }
    if (int c = compareDesc(x.activity, y.activity)) return c < 0;
    return a < b;
  });
  return order;
}

// The rows in sidebar order: running, unread, pinned, the rest; by activity
// within each band, ties in input order.
std::vector<Json> sortSidebarThreads(const std::vector<Json>& rows, const std::function<bool(const Json&)>& running,
                                     const std::optional<QString>& openChatId);

struct ShownChats {
  int hidden = 0;
  std::vector<Json> rows;
};

// The rows shown under a project tile; a folded tile shows `limit` of them
// and keeps the open chat visible.
ShownChats projectChatsToShow(const std::vector<Json>& rows, bool unfolded,
                              const std::function<bool(const Json&)>& running,
                              const std::optional<QString>& openChatId, int limit = 5);

}  // namespace project_tree
