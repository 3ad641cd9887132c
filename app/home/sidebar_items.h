#pragma once

// The sidebar as one flat list of items: a builder turns the session state
// and the home screen's view state into keyed items (sidebar_model.cpp), one
// painted list draws and hit-tests them (sidebar_list.*), and the home screen
// acts on what the list reports (SidebarHost).

#include <QHash>
#include <QPoint>
#include <QSet>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "media_studio/media_icon.h"
#include "state/lists_face.h"

class QWidget;

namespace home {

enum class SidebarFilter { all, running, unread };
QString filterName(SidebarFilter filter);  // "all", "running", "unread"

// Row metrics of one build: every row, header and label gets the same.
struct SideMetrics {
  bool narrow = false;
  int leadingWidth = 16;
  int gap = 8;
  int radius = 8;
  int titleInset = 36;  // leadingWidth + 12 + gap
  static SideMetrics of(bool narrow);
  bool operator==(const SideMetrics&) const = default;
};

enum class SideKind {
  skeleton,         // "sb-skeleton": six placeholder rows
  section,          // a folding section header
  label,            // a plain group label (filtered view, search results)
  chat,             // a chat row
  project,          // a project row
  quiet,            // a muted extra row under a project: more, less, new chat
  projectsMore,     // "Ещё N" under the project roots
  projectsLess,     // "Свернуть" under the project roots
  footer,           // the paging footer of `scope` (a live widget)
  gap,              // "sb-loose-gap": 24 px
  empty,            // "sb-empty": "Чатов пока нет"
  oldServerNote,    // "sb-old-server-note"
  archivedProject,  // an archived project with "Вернуть"
  archiveLoading,   // a thin indeterminate bar
  archiveError,     // "Архив недоступен · Повторить: " + error
  archiveEmpty,     // "Пусто. Правый клик по чату → «В архив»."
  found,            // a search hit
  foundEmpty,       // "Ничего не найдено"
  filterEmpty,      // "sb-flt-empty-" + filter: icon, title, line
};

enum class QuietAction { moreChats, lessChats, newChat };
enum class SideMark { none, running, unread };

struct SideItem {
  QString key;  // unique in the list, stable for the same thing across builds
  SideKind kind = SideKind::gap;
  int record = -1;  // index into SideList::records: the chat, project or search hit
  // Tree nesting: a project row at depth d has level d, the rows under it
  // (its sub-projects' rows, chats, quiet rows, footer) d + 1; rows outside
  // the trees 0. The list folds and unfolds a project's block (the items
  // after it with a greater level) with an animation.
  int level = 0;
  int indent = 0;   // extra left inset: chats depth * 14 + 10, project rows depth * 14
  QString text;     // as shown: header title (with " · " and count when folded), label, quiet text, error
  QString section;  // section headers: "pinned", "projects", "shared", "recent", "day.<label>", "archive"
  QString scope;    // footers: the list scope ("top", "unfiled", "archive", "project:<id>")
  QString target;   // quiet rows and the project of a project row: the project id
  QuietAction quiet = QuietAction::moreChats;
  SideMark mark = SideMark::none;  // trailing mark of headers, project, quiet and more rows
  std::optional<int> count;         // section headers: the count (shown only while folded)
  bool folded = false;              // section headers
  bool open = false;                // project rows
  bool selected = false;            // the open chat's row; the project whose page is open
  bool inArchive = false;           // chat rows of the archive
  bool top = false;                 // chat rows pinned over the projects
  bool filtered = false;            // project rows under a filter: a tap folds in _filterFolded
  bool unfileSlot = false;          // in the recent area: a filed chat dropped here leaves its project
  bool banner = false;              // the area's first slot: "Вынести из проекта" and 6 px above
  bool projectsDrop = false;        // the projects header: a dropped project goes to the top level
  bool action = false;              // the projects header: "plus" (Новый проект) and its menu
  // Chat and project rows: whether the record can carry caption lines ("shared" or
  // "federated"); none: the list looks at the record.
  std::optional<bool> captioned;

  bool operator==(const SideItem&) const = default;
};

// The records of one item list: copies, or rows of a shared list it keeps
// alive, so a rebuild over unchanged lists copies no record.
class SideRecords {
 public:
  SideRecords() = default;
  SideRecords(const SideRecords& other) { *this = other; }
  SideRecords& operator=(const SideRecords& other);
  SideRecords(SideRecords&&) noexcept = default;
  SideRecords& operator=(SideRecords&&) noexcept = default;

  // Keeps a shared list; its rows can then be referred to.
  void keep(std::shared_ptr<const Json> list);
  // Adds a row: by reference when it lies in a kept list, else as a copy.
  void push_back(const Json& row);
  void push_back(Json&& row);
  void reserve(std::size_t n) { _rows.reserve(n); }
  const Json& operator[](std::size_t i) const { return *_rows[i]; }
  std::size_t size() const { return _rows.size(); }
  bool empty() const { return _rows.empty(); }

 private:
  bool _kept(const Json* row) const;
  std::vector<const Json*> _rows;
  std::deque<Json> _owned;
  std::vector<std::shared_ptr<const Json>> _lists;
};

struct SideList {
  std::vector<SideItem> items;
  SideRecords records;
  SideMetrics metrics;
  // Position of a key, or -1.
  int indexOf(const QString& key) const;
  // Every key's position, made on first use.
  const QHash<QString, int>& index() const;
  // Takes the index of a list with the same keys in the same order.
  void setIndex(QHash<QString, int> index) { _index = std::move(index); }

 private:
  mutable QHash<QString, int> _index;
};

// The home screen's view state the builder reads.
struct SideInputs {
  SidebarFilter filter = SidebarFilter::all;
  const QSet<QString>* expanded = nullptr;
  const QSet<QString>* filterFolded = nullptr;
  const QSet<QString>* moreChats = nullptr;
  bool showAllProjects = false;
  bool archiveOpen = false;
  const Json* found = nullptr;  // search hits; null: none shown
  std::optional<QString> pageProjectId;
  std::optional<QString> activeProjectId;
  bool narrow = false;
};

// The whole item list for one build, from scratch.
SideList buildSidebar(const ListsFace& state, const SideInputs& in);

// What a chat row shows, worked out for the rows on screen only.
struct ChatRowFacts {
  QString id;
  QString title;
  bool open = false;
  bool mirror = false;
  bool shared = false;
  int shareCount = 0;
  QString serverName;  // of a mirror: the globe's tooltip
  QString ownerLine;   // "от …" (empty: none)
  QString fedNote;     // of a mirror under its owner line
  QString notifyMode;  // "off", "silent", "sound"
  MediaChatBadge media;
  bool pinned = false;  // leading pin
  SideMark mark = SideMark::none;
  bool draggable = false;

  bool operator==(const ChatRowFacts&) const = default;
};
ChatRowFacts chatRowFacts(const ListsFace& state, const Json& chat, bool inArchive);

struct ProjectRowFacts {
  QString id;
  QString title;
  QString caption;        // second line (empty: none)
  QString shareIcon;      // "globe", "users" or empty
  QString shareTooltip;   // of the share mark
  int shareCount = 0;     // pill for own projects
  bool mirror = false;
  bool draggable = false;

  bool operator==(const ProjectRowFacts&) const = default;
};
ProjectRowFacts projectRowFacts(const ListsFace& state, const Json& project);

// Drop tests: a chat onto a project (none: out of its project), a project
// under another (none: to the top level).
bool chatDropAccepted(const ListsFace& state, const std::optional<QString>& target,
                      const Json& chat);
bool projectDropAccepted(const ListsFace& state, const std::optional<QString>& target,
                         const Json& project);

// What the list reports; the home screen acts on it.
class SidebarHost {
 public:
  virtual ~SidebarHost() = default;
  virtual void openThread(const Json& chat) = 0;
  virtual void openAndScroll(const Json& chat) = 0;  // double click
  virtual void threadMenu(const Json& chat, QPoint global, bool inArchive, bool top) = 0;
  virtual void projectTap(const SideItem& item, const Json& project) = 0;  // fold or unfold
  virtual void projectEdit(const QString& projectId) = 0;                   // the pencil: the page
  virtual void projectMenu(const Json& project, QPoint global) = 0;
  virtual void archivedProjectMenu(const Json& project, QPoint global) = 0;
  virtual void restoreProject(const Json& project) = 0;  // "Вернуть"
  virtual void sectionTap(const SideItem& item) = 0;
  virtual void sectionMenu(const SideItem& item, QPoint global) = 0;
  virtual void newProject() = 0;  // the projects header's "plus"
  virtual void quietTap(const SideItem& item) = 0;
  virtual void showAllProjects(bool all) = 0;  // the more and less rows
  virtual void archiveRetry() = 0;
  virtual void openFound(const Json& hit) = 0;
  // The chat row a search hit names (a loaded row, else one made from the hit); null: none.
  virtual Json chatOfFound(const Json& hit) { (void)hit; return Json(); }
  // A chat menu action asked from the keyboard ("rename" for F2, "delete" for Delete).
  virtual void chatAction(const Json& chat, bool inArchive, const QString& action) {
    (void)chat, (void)inArchive, (void)action;
  }
  // Up from the list's first row: the focus goes back to the search field.
  virtual void leaveListUp() {}
  // Escape in the list.
  virtual void listEscape() {}
  // The user scrolled the paging footer of a scope near the view (the next page may load).
  virtual void footerNear(const QString& scope) { (void)scope; }
  virtual void dropChat(const Json& chat, const std::optional<QString>& projectId) = 0;
  virtual void dropProject(const Json& project, const std::optional<QString>& parentId) = 0;
  // The paging footer of a scope; the list owns and places it while on screen.
  virtual QWidget* makeFooter(const QString& scope) = 0;
};

}  // namespace home
