#pragma once

// The main window of a signed-in session: the sidebar of chats and projects
// beside the chat screen (or in a drawer on narrow windows), the 5 s poll of
// the lists, opening chats and projects named by notifications, search.
//
//   auto* home = new Home(parts, signOut);   // the gate shows it after sign-in

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/app_state.h"
#include "state/session_services.h"
#include "home/home_menus.h"
#include "home/sidebar_items.h"
#include "project/project_page.h"

class AppState;
class ChatState;
class QStackedLayout;
class QVariantAnimation;
class AppDrawer;
class AppDrawerController;
class PushPrompt;
class IncomingShareHandOff;

namespace home {

class SidebarColumn;
class SidebarList;

// Screens the home view opens that are built above it, reached through the
// session's wiring; none wired: a soft check.
struct HomeScreens {
  static constexpr const char* kName = "home.screens";
  // The settings: facts opens the memory section; section names one; toolsTab
  // picks the tools tab.
  std::function<void(QWidget* context, bool facts, QString section, int toolsTab)> settings;

  template <class V>
  void slots(V&& v) const {
    v("settings", settings);
  }
};

class HomeState;
struct HomeStatePeer;

class Home : public QWidget {
  Q_OBJECT
 public:
  Home(SessionParts parts, std::function<void()> signOut, QWidget* parent = nullptr);
  ~Home() override;

  // New inputs: another session's parts.
  void setParts(SessionParts parts);
  const SessionParts& parts() const { return _parts; }
  // The session's state while it lives (the gate may drop it before us).
  AppState* liveState() const { return _live.data(); }
  HomeState* state() const { return _state; }
  // Signs out; asks first when a message waits to be sent or a draft is typed,
  // since a sign-out forgets both.
  void signOutNow();

 private:
  SessionParts _parts;
  QPointer<AppState> _live;
  std::function<void()> _signOut;
  HomeState* _state = nullptr;
  bool _askingSignOut = false;
};

// What a sign-out would lose, as the line of its question; empty: nothing.
QString unsentOnSignOut(AppState& state);

// The home view's state: the poll, the lifecycle, the layouts and the view
// state every part of the main window shares.
class HomeState : public QWidget, public SidebarHost, public HomeMenuHost {
  Q_OBJECT
 public:
  HomeState(Home* home, QWidget* parent);
  ~HomeState() override;

  // ---- State, lifecycle and polling ----
  void start();  // the first show
  void newInputs(const SessionParts& old);
  void lifecycle(Qt::ApplicationState appState);
  void end();
  QTimer& pollTimer() { return _pollTimer; }
  bool mounted() const { return _mounted; }
  AppState* appState() const;
  enum class Lifecycle { resumed, inactive, hidden, paused, detached };

  // ---- Layout ----
  void rebuild();  // every AppState notification and view-state change
  bool narrow() const;
  bool pulling() const { return _pulling; }
  // The back action on narrow windows; false when it leaves.
  bool back();
  AppDrawerController* drawer() const { return _drawer; }
  ChatState* chatPane() const { return _chat; }
  SidebarColumn* column() const { return _column; }
  SidebarList* list() const { return _list; }
  // A chat's open (its first load) begun here has not ended yet.
  bool opening() const { return _opens > 0; }
  QWidget* pagePane() const { return _page; }
  const SideList& items() const;

  // ---- Opening chats and projects ----
  // Waits between the notified chat's fetch attempts (tests record them).
  std::function<QCoro::Task<>(std::chrono::milliseconds)> fetchWait;

  // ---- Search and the assistant row ----
  QString searchText() const;

  // SidebarHost
  void openThread(const Json& chat) override;
  void openAndScroll(const Json& chat) override;
  void threadMenu(const Json& chat, QPoint global, bool inArchive, bool top) override;
  void projectTap(const SideItem& item, const Json& project) override;
  void projectEdit(const QString& projectId) override;
  void projectMenu(const Json& project, QPoint global) override;
  void archivedProjectMenu(const Json& project, QPoint global) override;
  void restoreProject(const Json& project) override;
  void sectionTap(const SideItem& item) override;
  void sectionMenu(const SideItem& item, QPoint global) override;
  void newProject() override;
  void quietTap(const SideItem& item) override;
  void showAllProjects(bool all) override;
  void archiveRetry() override;
  void openFound(const Json& hit) override;
  Json chatOfFound(const Json& hit) override;
  void chatAction(const Json& chat, bool inArchive, const QString& action) override;
  void leaveListUp() override;
  void listEscape() override;
  void footerNear(const QString& scope) override;
  void dropChat(const Json& chat, const std::optional<QString>& projectId) override;
  void dropProject(const Json& project, const std::optional<QString>& parentId) override;
  QWidget* makeFooter(const QString& scope) override;
  void openRoadmap(const Json& project) override;

  // HomeMenuHost
  AppState& state() override;
  ListsFace lists() override;
  QWidget* view() override;
  void expand(const QString& projectId, bool open = true) override;
  void collapseAllProjects() override;
  void expandAllProjects() override;
  void setShowAllProjects(bool all) override;
  void openProjectPage(const QString& projectId) override;
  void newChat(const std::optional<QString>& projectId) override;
  void openThreadById(const QString& chatId) override;
  bool canOpenWindow(const Json& chat) const override;
  QCoro::Task<> openInWindow(Json chat) override;
  void syncThreadProjects() override;

 Q_SIGNALS:
  void rebuilt();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend struct HomeStatePeer;

  // ---- State, lifecycle and polling ----
  QSet<QString> _expanded, _filterFolded, _moreChats, _shownInputs;
  SidebarFilter _filter = SidebarFilter::all;
  bool _showAllProjects = false;
  bool _inputModalActive = false, _inputModalOpen = false;
  quint64 _inputModalGen = 0;
  std::optional<QString> _notifiedThreadId, _modalThreadId, _modalInputId;
  std::optional<Json> _found;  // search hits
  QHash<QString, QString> _foundTitles;  // the loaded titles of the hits' chats, to follow renames
  bool _archiveOpen = false;
  bool _revealArchive = false;  // the opened archive scrolls into view once it has loaded
  std::optional<QString> _pageProjectId;
  bool _drawerByBack = false;
  QSet<QString> _syncedProjects;
  bool _syncScheduled = false;
  std::optional<QString> _revealedChatId;
  bool _wasTyping = false;
  quint64 _navGen = 0;
  bool _sharing = false;
  Lifecycle _lifecycle = Lifecycle::resumed;
  std::optional<QString> _toldChatId;
  // The chat open when the app last ran, opened again once the lists know it.
  std::optional<QString> _chatToRestore;
  QString _lastNotice;

  // ---- Layout ----
  void _settings(bool facts = false, QString section = {}, int toolsTab = 0);
  void _newChat(const std::optional<QString>& projectId);
  void _showChat();
  void _openProjectPage(const QString& id);
  void _closeProjectPage();
  void _openDrawerByMenu();
  void _openTasksOverview();
  project::ProjectPageConfig _projectPageConfig(const QString& id, bool narrowNow);
  // Narrow layouts: the list pulled down at its top (the wheel turned up past
  // its top) reloads the lists, the open chat and an open archive.
  QCoro::Task<> _pullToRefresh();

  // ---- Opening chats and projects ----
  void _openReminded(const QString& chatId);
  // A chat's public link: its copy, or a notice why not.
  void _openSharedLink(const QString& link);
  void _openProjectNotified(const QString& projectId);
  void _openNotifiedList();
  void _openThread(const Json& row, bool notified = false);
  void _openThreadById(const QString& chatId);
  // The session opens chats in windows of their own.
  bool _canOpenWindows() const;
  void _toFront();
  void _maybeShowInputModal();
  void _revealOpen();
  void _compose();
  bool _isInputForTargetThread(const Json& request, const QString& chatId) const;

  // ---- Search and the assistant row ----
  void _search(const QString& text);
  void _clearSearch();
  // Hits of chats renamed since the search take the new title.
  void _followRenames();
  void _openFound(const Json& hit) ;
  void _openAssistant();
  // Down, Enter and Escape in the search field.
  bool _searchKey(int key);

  // ---- Keyboard ----
  // Opens the next (1) or previous (-1) chat in the sidebar's order, round the ends.
  void _stepChat(int delta);
  // The typing focus into the composer of the chat pane.
  void _focusComposer();

  // ---- Sidebar ----
  void _setSidebarFilter(SidebarFilter filter);
  void _toggleSection(const QString& name);
  void _expand(const QString& id, bool open = true);
  void _loadExpanded();
  void _saveExpanded();
  std::optional<QString> _activeProjectId() const;
  QSet<QString> _polledProjects() const;
  void _syncThreadProjects();
  void _scheduleSyncProjects();
  static bool _sameSet(const QSet<QString>& a, const QSet<QString>& b);

  void _listen(AppState* state);
  void _unlisten(AppState* state);
  void _onChanged();
  void _notice();
  void _openChatTold();
  void _poll();
  void _tick();
  void _focusMoved();
  void _onDrawerChanged();
  void _layout();
  void _makeBanner();
  void _placeSidebar(bool animate);
  void _refreshColumn();
  void _refreshMain();
  QCoro::Task<> _startUp();
  QCoro::Task<> _openRemindedTask(QString chatId);
  QCoro::Task<Json> _fetchNotifiedThread(QString id, quint64 gen);
  QCoro::Task<> _openProjectNotifiedTask(QString id);
  QCoro::Task<> _openThreadTask(Json row, bool notified);
  void _runOpen(QCoro::Task<> open);
  static QCoro::Task<> _countedOpen(QPointer<HomeState> self, QCoro::Task<> open);
  QCoro::Task<> _inputModalTask(Json request, quint64 gen);
  QCoro::Task<> _searchTask(QString text);
  QCoro::Task<> _openAssistantTask();
  QCoro::Task<> _verifyAssistantThread(QString id);
  Json _rowFor(const QString& id, const QString& title) const;
  void _openAssistantId(const QString& id);
  void _startPushRegistrar();
  void _shared();

  Home* _home;
  QPointer<AppState> _stateRef;
  bool _mounted = false;
  bool _bridgeWatched = false;
  bool _started = false;
  QTimer _pollTimer;
  int _ticks = 0;
  int _opens = 0;  // opens of chats not yet ended
  // The session's notifier, which holds our openers while they are ours.
  std::shared_ptr<Notifier> _notifier;
  quint64 _openers[5] = {0, 0, 0, 0, 0};
  QList<QMetaObject::Connection> _stateLinks;
  QMetaObject::Connection _toldLink;
  bool _rebuildQueued = false;

  ChatState* _chat = nullptr;
  SidebarColumn* _column = nullptr;
  SidebarList* _list = nullptr;
  QPointer<QWidget> _banner;
  std::function<void()> _refreshBanner;
  QWidget* _body = nullptr;        // the narrow push prompt over the main pane
  PushPrompt* _push = nullptr;     // in the column (wide)
  PushPrompt* _pushNarrow = nullptr;
  std::unique_ptr<IncomingShareHandOff> _shareIn;
  QWidget* _main = nullptr;        // the chat pane under the project page
  QStackedLayout* _mainStack = nullptr;
  QWidget* _page = nullptr;        // the project page, while shown
  QString _pageShownFor;
  bool _focusPage = false;  // the page opened takes the focus once it is shown
  QWidget* _sidebarBox = nullptr;  // wide: clips the 272 px column
  QWidget* _divider = nullptr;
  QWidget* _wideHost = nullptr;
  AppDrawer* _drawerView = nullptr;
  AppDrawerController* _drawer = nullptr;
  QVariantAnimation* _sidebarAnim = nullptr;
  qreal _sidebarWidth = 272;
  std::optional<bool> _laidNarrow;
  // The projects in activity order, made again only when the lists change.
  struct SortedProjects {
    const Json* chats = nullptr;
    quint64 projectsRev = ~quint64(0);
    std::optional<QString> tasksProject;
    std::vector<Json> own, shared, roots;
  };
  const SortedProjects& _sortedProjects() const;
  mutable SortedProjects _sorted;
  mutable std::shared_ptr<const Json> _sortedChats;  // keeps `_sorted.chats` alive
  int _pullDelta = 0;
  bool _pulling = false;
  QWidget* _pullMark = nullptr;
  platform::TaskSet _tasks;  // the lists' loads it starts; aborted with it
};

}  // namespace home

using home::Home;
