#pragma once

// How the project tree is shown: activity order, indented rows with folded
// branches, the roots the sidebar shows, chains and subtrees, and whether a
// chat row counts as unread. Pure functions over project and chat records.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"

namespace project_tree {

// A non-empty ISO-8601 date-time text as an instant (UTC); none for any other
// value. A text without an offset is local time.
std::optional<QDateTime> _parseTs(const Json& v);

// Order of two optional times, later first and absent last: negative when `a`
// goes first, positive when `b` does, 0 for a tie (both absent included).
int _compareDesc(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b);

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

}  // namespace project_tree
