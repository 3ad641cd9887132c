// The main window's layouts: the sidebar beside the main pane on wide
// windows, in a drawer on narrow ones; the main pane (the chat screen, a
// project page over it); shortcuts and the back action; the screens the
// home view opens.

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

#include "api/api.h"
#include "core/failures.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "platform/first_frame.h"
#include "platform/outliving.h"
#include "platform/platform_utils.h"
#include "state/app_state.h"
#include "state/session_companions.h"
#include "sharing/fed_incoming.h"
#include "state/view_settings.h"
#include "chat/chat_state.h"
#include "chat/drawer/app_drawer.h"
#include "home/home.h"
#include "home/sidebar_column.h"
#include "home/sidebar_list.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "home/incoming_share_sheet.h"
#include "home/push_prompt.h"
#include "home/thread_list_footer.h"
#include "project/project_page.h"
#include "project/roadmap_view.h"
#include "project/tasks_overview.h"
#include "ui/theme/running_arc.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace home {

namespace {

// The server as the offline notice names it: its host, and its port when not the scheme's own.
QString serverName(const QString& address) {
  const QUrl url(address);
  if (url.host().isEmpty()) return QString();
  const int port = url.port();
  const bool own = port < 0 || (url.scheme() == QLatin1String("https") && port == 443) ||
                   (url.scheme() == QLatin1String("http") && port == 80);
  return own ? url.host() : url.host() + u':' + QString::number(port);
}


constexpr int kSidebarWidth = 272;

const Json* rowWithId(const Json& list, const QString& id) {
  if (!list.is_array()) return nullptr;
  for (const auto& r : list)
    if (jsonString(r, "id") == id) return &r;
  return nullptr;
}


// The one pixel line between the sidebar and the main pane.
class Divider : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).divider);
  }
};

bool typingIn(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         (qobject_cast<QTextEdit*>(w) && !static_cast<QTextEdit*>(w)->isReadOnly());
}

}  // namespace

// ---- Creation of the view -----------------------------------------------------------

HomeState::HomeState(Home* home, QWidget* parent) : QWidget(parent), _home(home) {
  setObjectName(QStringLiteral("home-state"));
  // Takes the focus when shown, but is no Tab stop of its own (it shows no ring).
  setFocusPolicy(Qt::ClickFocus);
  auto* fill = new QVBoxLayout(home);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(this);
  _wasTyping = typingIn(QApplication::focusWidget());
  _drawer = new AppDrawerController(this);
  AppState* s = appState();

  _body = new QWidget;
  _body->setObjectName(QStringLiteral("home-body"));
  auto* bodyColumn = new QVBoxLayout(_body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(0);
  _pushNarrow = new PushPrompt(nullptr, _body);
  bodyColumn->addWidget(_pushNarrow);
  _main = new QWidget(_body);
  bodyColumn->addWidget(_main, 1);
  _main->setObjectName(QStringLiteral("home-main"));
  _mainStack = new QStackedLayout(_main);
  _mainStack->setStackingMode(QStackedLayout::StackAll);
  _mainStack->setContentsMargins(0, 0, 0, 0);
  if (s) {
    // The chat in its page of side panels, as the wiring makes them.
    const ChatPage made = makeChatPage(Chat{.state = s}, _main);
    _chat = made.screen;
    _mainStack->addWidget(made.page);
  }

  SidebarColumnHooks hooks;
  QPointer<HomeState> self(this);
  hooks.searchChanged = [self](const QString& text) {
    if (self) self->_search(text);
  };
  hooks.searchCleared = [self] {
    if (!self) return;
    self->_found.reset();
    self->rebuild();
  };
  hooks.searchKey = [self](int key) { return self && self->_searchKey(key); };
  hooks.tasksSummary = [self] {
    if (self) self->_openTasksOverview();
  };
  hooks.tasksPrefetch = [self] {
    if (self) self->lists().prefetchTasksOverview();
  };
  hooks.hide = [self] {
    if (!self) return;
    if (self->narrow())
      self->_drawer->close();
    else if (auto* st = self->appState())
      st->setSidebarCollapsed(true);
  };
  hooks.offlineTap = [self] {
    if (self && self->appState())
      platform::outliving([&] { return self->appState()->refreshChat(); });
  };
  hooks.filterChanged = [self](SidebarFilter f) {
    if (self) self->_setSidebarFilter(f);
  };
  hooks.assistantTap = [self] {
    if (self) self->_openAssistant();
  };
  hooks.newChat = [self] {
    if (self) self->_newChat(std::nullopt);
  };
  hooks.fedMenu = [self](QWidget* from) {
    if (!self || !self->appState()) return;
    platform::outliving([&] {
      return sharing::showFedMenu(from ? from : self.data(), *self->appState(),
                                  [self](QString id) -> QCoro::Task<> {
                                    if (self) self->_openThreadById(id);
                                    co_return;
                                  });
    });
  };
  hooks.settings = [self] {
    if (self) self->_settings();
  };
  _column = new SidebarColumn(std::move(hooks));
  _column->setObjectName(QStringLiteral("sidebar"));
  if (s) {
    _list = new SidebarList(lists(), *this);
    _column->setList(_list);
  }
  _push = new PushPrompt(nullptr);
  _column->setPushPrompt(_push);
  // The updater starts after the first frame: so does its banner.
  platform::FirstFrame::after(this, [self] {
    if (self) self->_makeBanner();
  });

  _wideHost = new QWidget(this);
  _wideHost->setObjectName(QStringLiteral("home-wide"));
  _sidebarBox = new QWidget(_wideHost);
  _sidebarBox->setObjectName(QStringLiteral("sidebar-box"));
  _divider = new Divider(_wideHost);
  _drawerView = new AppDrawer(_drawer, this);
  _drawerView->hide();

  _sidebarAnim = new QVariantAnimation(this);
  _sidebarAnim->setEasingCurve([] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.32, 0.72), QPointF(0.0, 1.0), QPointF(1.0, 1.0));
    return c;
  }());
  connect(_sidebarAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _sidebarWidth = v.toReal();
    _placeSidebar(false);
  });
  if (s) _sidebarWidth = s->sidebarHidden ? 0 : kSidebarWidth;
  qApp->installEventFilter(this);
}

void HomeState::_makeBanner() {
  if (_banner || !_home->parts().updateBanner) return;
  SessionParts::Banner banner = _home->parts().updateBanner(QMargins(8, 4, 8, 4));
  _banner = banner.view;
  _refreshBanner = std::move(banner.refresh);
  if (_banner) _column->setBanner(_banner);
}

const SideList& HomeState::items() const {
  static const SideList none;
  return _list ? _list->list() : none;
}

bool HomeState::narrow() const {
  const QWidget* w = window();
  return isNarrowWidth(w ? w->width() : width());
}

void HomeState::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_started) {
    _layout();
    rebuild();
    start();
    setFocus(Qt::OtherFocusReason);
    // Once the first rebuild has placed the chat pane, typing goes to the composer.
    QPointer<HomeState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self) return;
          QWidget* f = QApplication::focusWidget();
          if (!f || f == self.data()) self->_focusComposer();
        },
        Qt::QueuedConnection);
  }
}

void HomeState::_focusComposer() {
  if (_chat && _chat->isVisible()) _chat->focusComposer();
}

void HomeState::_stepChat(int delta) {
  const ListsFace lists = this->lists();
  if (!lists || !_list) return;
  // The chats in the order the sidebar lists them, each once.
  std::vector<const Json*> chats;
  QSet<QString> seen;
  const SideList& l = _list->list();
  for (const SideItem& it : l.items) {
    if (it.kind != SideKind::chat || it.record < 0 || std::size_t(it.record) >= l.records.size()) continue;
    const Json& rec = l.records[std::size_t(it.record)];
    const std::optional<QString> id = jsonString(rec, "id");
    if (!id || id->isEmpty() || seen.contains(*id)) continue;
    seen.insert(*id);
    chats.push_back(&rec);
  }
  const int n = int(chats.size());
  if (!n) return;
  const std::optional<QString> open = lists.openChatId();
  int at = -1;
  for (int i = 0; i < n && open; ++i)
    if (jsonString(*chats[i], "id") == open) at = i;
  const int next = at < 0 ? (delta > 0 ? 0 : n - 1) : ((at + delta) % n + n) % n;
  if (next == at) return;
  const Json row = *chats[next];
  _openThread(row);
}

void HomeState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

// Moves the chat pane and the column between the wide host and the drawer
// when the layout flips; places the wide host's parts.
void HomeState::_layout() {
  const bool isNarrowNow = narrow();
  if (!_laidNarrow || *_laidNarrow != isNarrowNow) {
    _laidNarrow = isNarrowNow;
    if (isNarrowNow) {
      _body->setParent(nullptr);
      _column->setParent(nullptr);
      setShown(_pushNarrow, true);
      _drawerView->setMain(_body);
      _drawerView->setPanel(_column);
      _wideHost->hide();
      setShown(_drawerView, true);
      _drawerView->raise();
    } else {
      _drawer->close();
      _drawerView->takeMain();
      _drawerView->takePanel();
      _drawerView->hide();
      _body->setParent(_wideHost);
      _column->setParent(_sidebarBox);
      _pushNarrow->setVisible(false);
      setShown(_wideHost, true);
      setShown(_body, true);
      setShown(_column, true);
    }
    rebuild();
  }
  if (isNarrowNow) {
    _drawerView->setGeometry(rect());
  } else {
    _wideHost->setGeometry(rect());
    _placeSidebar(false);
  }
}

void HomeState::_placeSidebar(bool animate) {
  AppState* s = appState();
  const qreal target = (s && s->sidebarHidden) ? 0 : kSidebarWidth;
  if (animate && std::abs(target - _sidebarWidth) > 0.5) {
    const int ms = int(AppMotion::d(this, std::chrono::milliseconds(200)).count());
    if (ms <= 0) {
      _sidebarAnim->stop();
      _sidebarWidth = target;
    } else {
      _sidebarAnim->stop();
      _sidebarAnim->setDuration(ms);
      _sidebarAnim->setStartValue(_sidebarWidth);
      _sidebarAnim->setEndValue(target);
      _sidebarAnim->start();
    }
  } else if (_sidebarAnim->state() != QAbstractAnimation::Running) {
    _sidebarWidth = target;
  }
  if (!_laidNarrow || *_laidNarrow) return;
  const int box = int(std::round(_sidebarWidth));
  const int h = _wideHost->height();
  _sidebarBox->setGeometry(0, 0, box, h);
  _column->setGeometry(box - kSidebarWidth, 0, kSidebarWidth, h);
  const bool shown = !(s && s->sidebarHidden);
  setShown(_sidebarBox, box > 0);
  // A hidden sidebar takes no focus.
  _column->setEnabled(shown);
  setShown(_divider, shown);
  _divider->setGeometry(box, 0, 1, h);
  const int left = box + (shown ? 1 : 0);
  _body->setGeometry(left, 0, std::max(0, _wideHost->width() - left), h);
}

// ---- Rebuilds ----------------------------------------------------------------------------

void HomeState::rebuild() {
  if (_rebuildQueued) return;
  _rebuildQueued = true;
  QPointer<HomeState> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->_rebuildQueued = false;
        self->_refreshColumn();
        self->_refreshMain();
        // The chat's build goes with the sidebar's into the same frame.
        if (self->_chat) self->_chat->flushBuild();
        Q_EMIT self->rebuilt();
      },
      Qt::QueuedConnection);
}

void HomeState::_refreshColumn() {
  AppState* s = appState();
  if (!s || !_column) return;
  const bool isNarrowNow = narrow();
  SidebarColumnView v;
  v.narrow = isNarrowNow;
  v.filter = _filter;
  v.runningCount = s->runningThreadsCount();
  v.unreadCount = s->unreadThreadsCount();
  v.listsReady = s->listsReady;
  v.foundShown = _found.has_value();
  v.offline = s->linkIsDown;
  if (s->api) v.server = serverName(s->api->server);
  v.tasksDot = s->hasAnyRunning() || s->hasAnyUnread();
  v.fedShown = s->fedStatus.enabled && s->fedStatus.canAccept;
  v.openInvitations = s->fedIncomingCount;
  v.setAccount(s->me);
  Bridge* bridge = _home ? _home->parts().bridge : nullptr;
  v.bridgePresent = bridge;
  v.bridgeConnected = bridge && bridge->connected();
  if (const AssistantHub* hub = s->assistantIfMade()) {
    v.assistantLoaded = hub->loaded();
    v.assistantEnabled = hub->enabled();
    v.assistantName = hub->name();
    v.assistantUnread = s->assistantUnread();
    const auto id = hub->threadId();
    v.assistantActive = hub->enabled() && id && !id->isEmpty() && s->currentThreadId() == id;
    v.assistantHub = &s->assistant();
  }
  _column->refresh(v);

  if (_list) {
    SideInputs in;
    in.filter = _filter;
    in.expanded = &_expanded;
    in.filterFolded = &_filterFolded;
    in.moreChats = &_moreChats;
    in.showAllProjects = _showAllProjects;
    in.archiveOpen = _archiveOpen;
    _followRenames();
    in.found = _found ? &*_found : nullptr;
    in.pageProjectId = _pageProjectId;
    in.activeProjectId = _activeProjectId();
    in.narrow = isNarrowNow;
    _list->setList(buildSidebar(*s, in));
    if (_revealArchive) {
      _list->reveal(QStringLiteral("sb-sec-archive"));
      if (!lists().archiveLoading()) _revealArchive = false;
    }
    for (auto* footer : _list->findChildren<ThreadListFooter*>())
      footer->refresh(s->threadLists().page(footer->scope()));
  }
  if (_banner && _refreshBanner) _refreshBanner();
}

void HomeState::_refreshMain() {
  AppState* s = appState();
  if (!s || !_chat) return;
  const bool isNarrowNow = narrow();
  QPointer<HomeState> self(this);
  Chat config{.state = s};
  config.onFacts = [self] {
    if (self) self->_settings(true);
  };
  config.onSettings = [self](const QString& section, int tab) {
    if (self) self->_settings(false, section, tab);
  };
  config.onChatMenu = [self](QPointF global) {
    if (!self || !self->appState()) return;
    const Json open = self->appState()->currentThread;
    if (open.is_object()) self->threadMenu(open, global.toPoint(), false, false);
  };
  if (_canOpenWindows()) {
    config.canOpenWindow = [self](const Json& chat) { return self && self->canOpenWindow(chat); };
    config.onOpenWindow = [self] {
      if (!self || !self->appState()) return;
      const Json open = self->appState()->currentThread;
      if (open.is_object()) platform::outliving([&] { return self->openInWindow(open); });
    };
  }
  if (isNarrowNow)
    config.onMenu = [self] {
      if (self) self->_openDrawerByMenu();
    };
  _chat->setView(config);

  // A project page over the chat pane while its project is live.
  bool live = false;
  if (_pageProjectId)
    if (const Json* p = rowWithId(s->projects(), *_pageProjectId)) live = !jsonTrue(*p, "archived");
  if (live) {
    const project::ProjectPageConfig pageConfig = _projectPageConfig(*_pageProjectId, isNarrowNow);
    if (!_page) {
      _page = new project::ProjectPage(pageConfig);
      _mainStack->addWidget(_page);
    }
    _pageShownFor = *_pageProjectId;
    auto* page = dynamic_cast<project::ProjectPage*>(_page);
    if (page) page->setConfig(pageConfig);
    _mainStack->setCurrentWidget(_page);
    setShown(_page, true);
    _page->raise();
    _chat->setVisible(false);
    if (page && std::exchange(_focusPage, false)) page->focusFirst();
  } else {
    _focusPage = false;
    if (_page) {
      delete _page;
      _page = nullptr;
      _pageShownFor.clear();
    }
    setShown(_chat, true);
  }
  if (!isNarrowNow) _placeSidebar(true);
}

// ---- Navigation of the main pane ---------------------------------------------------------

void HomeState::_settings(bool facts, QString section, int toolsTab) {
  const AppState* app = appState();
  if (!app) return;
  const auto& open = core::faceOf<HomeScreens>(app->wiring().get()).settings;
  if (SOFT_CHECK(open)) open(this, facts, section, toolsTab);
}

void HomeState::_newChat(const std::optional<QString>& projectId) {
  const ListsFace lists = this->lists();
  if (!lists) return;
  // The session takes the sidebar's scope form of a project.
  lists.newChat(projectId ? std::optional<QString>(QStringLiteral("project:") + *projectId)
                          : std::nullopt);
  _showChat();
}

project::ProjectPageConfig HomeState::_projectPageConfig(const QString& id, bool narrowNow) {
  QPointer<HomeState> self(this);
  AppState* s = appState();
  project::ProjectPageConfig c;
  c.state = lists();
  c.projectId = id;
  c.narrow = narrowNow;
  c.onOpenChat = [self, id](QString chatId) {
    if (!self) return;
    const ListsFace lists = self->lists();
    if (!lists) return;
    const Json* row = rowWithId(lists.threads(), chatId);
    Json scoped;
    if (!row) {
      scoped = lists.threadRows(QStringLiteral("project:") + id);
      row = rowWithId(scoped, chatId);
    }
    if (row) self->_openThread(*row);
  };
  c.onNewChat = [self, id] {
    if (self) self->_newChat(id);
  };
  if (narrowNow)
    c.onBack = [self] {
      if (self) self->_closeProjectPage();
    };
  if (!narrowNow && s && s->sidebarHidden)
    c.onShowSidebar = [self] {
      if (self && self->appState()) self->appState()->setSidebarCollapsed(false);
    };
  c.onOpenProject = [self](QString other) {
    if (self) self->_openProjectPage(other);
  };
  c.onProjectMenu = [self](QWidget*, Json project, QPoint at) {
    if (self) self->projectMenu(project, at);
  };
  c.onChatMenu = [self](QWidget*, Json chat, QPoint at, bool inArchive, bool top) {
    if (self) self->threadMenu(chat, at, inArchive, top);
  };
  c.footer = [self](QString scope, QWidget* parent) -> QWidget* {
    QWidget* footer = self ? self->makeFooter(scope) : nullptr;
    if (footer) footer->setParent(parent);
    return footer;
  };
  return c;
}

void HomeState::openRoadmap(const Json& project) {
  if (AppState* s = appState())
    platform::outliving([&] { return project::openRoadmap(this, *s, project); });
}

void HomeState::_showChat() {
  _drawerByBack = false;
  if (_drawer) _drawer->close();
  _closeProjectPage();
}

void HomeState::_openProjectPage(const QString& id) {
  _drawerByBack = false;
  if (_drawer) _drawer->close();
  _pageProjectId = id;
  // Opened, the page takes the focus: heard by its project's name, not left silent behind the sidebar.
  _focusPage = true;
  rebuild();
  _syncThreadProjects();
}

void HomeState::_closeProjectPage() {
  if (!_pageProjectId) return;
  _pageProjectId.reset();
  rebuild();
  _syncThreadProjects();
}

void HomeState::_openDrawerByMenu() {
  _drawerByBack = false;
  if (_drawer) _drawer->open();
}

void HomeState::_onDrawerChanged() {
  if (!(_drawer->isOpen() && !_drawer->openedByDrag())) _drawerByBack = false;
}

bool HomeState::back() {
  const bool drawerOpen = _drawer && _drawer->isOpen();
  if (!_pageProjectId && drawerOpen && _drawerByBack) return false;
  if (drawerOpen) {
    _drawerByBack = false;
    _drawer->close();
  } else if (!_pageProjectId) {
    if (QWidget* f = QApplication::focusWidget(); f && typingIn(f)) f->clearFocus();
    _drawerByBack = true;
    _drawer->open();
    // Opened by back, not by a drag: the flag survives the drawer's change.
    _drawerByBack = true;
  } else {
    _closeProjectPage();
  }
  return true;
}

void HomeState::_openTasksOverview() {
  const ListsFace lists = this->lists();
  if (!lists) return;
  const QString tab = _filter == SidebarFilter::running  ? QStringLiteral("running")
                      : _filter == SidebarFilter::unread ? QStringLiteral("unread")
                                                         : QString();
  QPointer<HomeState> self(this);
  auto picked = [self](Json task) {
    if (!self) return;
    const ListsFace lists = self->lists();
    if (!lists) return;
    const QString chatId = jsonString(task, "thread_id").value_or(jsonString(task, "chat_id").value_or(QString()));
    if (jsonTrue(task, "is_assistant") && !rowWithId(lists.threads(), chatId)) {
      self->_openAssistant();
      return;
    }
    if (chatId.isEmpty()) return;
    Json row;
    if (const Json* known = rowWithId(lists.threads(), chatId)) {
      row = *known;
    } else {
      row = Json::object();
      row["id"] = chatId.toStdString();
      row["title"] = task.contains("thread_title") ? task["thread_title"] : Json();
      for (const char* key : {"project_id", "unread", "marked_unread"})
        if (task.contains(key)) row[key] = task[key];
    }
    self->_openThread(row);
  };
  const std::optional<project::TasksOverviewTab> first =
      tab == QLatin1String("running")  ? std::optional(project::TasksOverviewTab::running)
      : tab == QLatin1String("unread") ? std::optional(project::TasksOverviewTab::unread)
                                       : std::nullopt;
  auto open = [picked](const OverviewTaskItem& item) {
    Json task = Json::object();
    task["thread_id"] = item.id.toStdString();
    task["thread_title"] = item.threadTitle.toStdString();
    task["is_assistant"] = item.isAssistant;
    if (item.projectId) task["project_id"] = item.projectId->toStdString();
    task["unread"] = item.threadUnread;
    task["marked_unread"] = item.markedUnread;
    picked(task);
  };
  platform::outliving([&] { return project::openTasksOverview(this, first, open, lists); });
}

// ---- Keys, focus and notices -------------------------------------------------------------

void HomeState::keyPressEvent(QKeyEvent* event) {
  AppState* s = appState();
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool isNarrowNow = narrow();
  if (ctrl && s) {
    switch (event->key()) {
      case Qt::Key_Comma:
        _settings();
        return;
      case Qt::Key_N:
        _newChat(std::nullopt);
        return;
      case Qt::Key_B:
        if (!isNarrowNow) s->toggleSidebar();
        return;
      case Qt::Key_K:
        if (!isNarrowNow) {
          if (s->sidebarHidden) s->setSidebarCollapsed(false);
        } else {
          // Narrow: the search lives in the drawer, which opens for it.
          _openDrawerByMenu();
        }
        if (_column && _column->searchField()) _column->searchField()->setFocus(Qt::ShortcutFocusReason);
        return;
      case Qt::Key_Equal:
      case Qt::Key_Plus:
        stepTextScale(s->prefs, 1);
        return;
      case Qt::Key_Minus:
        stepTextScale(s->prefs, -1);
        return;
      case Qt::Key_0:
        resetTextScale(s->prefs);
        return;
      case Qt::Key_Tab:
      case Qt::Key_PageDown:
        _stepChat(1);
        return;
      case Qt::Key_Backtab:
      case Qt::Key_PageUp:
        _stepChat(-1);
        return;
      default:
        break;
    }
  }
  if (event->key() == Qt::Key_Back && isNarrowNow) {
    if (back()) return;
  }
  QWidget::keyPressEvent(event);
}

QCoro::Task<> HomeState::_pullToRefresh() {
  AppState* s = appState();
  if (!s || _pulling) co_return;
  QPointer<HomeState> self(this);
  QPointer<AppState> state(s);
  _pulling = true;
  if (_list) {
    if (!_pullMark) {
      _pullMark = new RunningArc(_list);
      _pullMark->setObjectName(QStringLiteral("sidebar-pull"));
    }
    const QSize size = _pullMark->sizeHint();
    _pullMark->setGeometry((_list->width() - size.width()) / 2, 8, size.width(), size.height());
    _pullMark->show();
    _pullMark->raise();
  }
  std::vector<QCoro::Task<>> all;
  all.push_back(state->refreshLists());
  all.push_back(state->refreshChat());
  if (_archiveOpen) all.push_back(reloadArchive(state));
  co_await platform::whenAll(std::move(all));
  if (!self) co_return;
  _pulling = false;
  if (_pullMark) _pullMark->hide();
}

bool HomeState::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && _list && watched == _list->viewport()) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (narrow() && _list->verticalScrollBar()->value() == 0 && wheel->angleDelta().y() > 0) {
      _pullDelta += wheel->angleDelta().y();
      if (_pullDelta >= 240) {
        _pullDelta = 0;
        platform::outliving([&] { return _pullToRefresh(); });
      }
    } else {
      _pullDelta = 0;
    }
  }
  // The shortcuts act while the focus is anywhere inside the home view; the text size
  // also under the sheets and dialogs over it (the settings window among them).
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool textScale = key->key() == Qt::Key_Equal || key->key() == Qt::Key_Plus ||
                           key->key() == Qt::Key_Minus || key->key() == Qt::Key_0;
    const bool over = w && textScale && !isAncestorOf(w) && AppModalHost::of(w) && w->window() == window();
    if (w && w != this && (isAncestorOf(w) || over) && (key->modifiers() & Qt::ControlModifier)) {
      static const int keys[] = {Qt::Key_Comma, Qt::Key_N,     Qt::Key_B,    Qt::Key_K,        Qt::Key_Equal,
                                 Qt::Key_Plus,  Qt::Key_Minus, Qt::Key_0,    Qt::Key_Tab,      Qt::Key_Backtab,
                                 Qt::Key_PageDown, Qt::Key_PageUp};
      const bool switching = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
                             key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp;
      // Chats do not switch under an open sheet or dialog.
      if (switching && AppModalHost::of(w)) return QWidget::eventFilter(watched, event);
      if (std::find(std::begin(keys), std::end(keys), key->key()) != std::end(keys)) {
        if (event->type() == QEvent::ShortcutOverride) {
          event->accept();
          return false;
        }
        keyPressEvent(key);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HomeState::_focusMoved() {
  const bool typing = typingIn(QApplication::focusWidget());
  if (typing != _wasTyping) {
    _wasTyping = typing;
    if (_mounted) rebuild();
  }
}

void HomeState::_notice() {
  AppState* s = appState();
  if (!s || s->notice == _lastNotice) return;
  _lastNotice = s->notice;
  if (_lastNotice.isEmpty() || !_mounted || !narrow() || !_drawer->isOpen()) return;
  // Over the open drawer the chat's notice line is hidden: a floating line shows it.
  auto* snack = findChild<QWidget*>(QStringLiteral("drawer-snack"));
  delete snack;
  const AppTokens& t = AppTokens::of(this);
  auto* bar = new KitLabel(_lastNotice, AppText::body(), t.onInverse, 2, this);
  bar->setObjectName(QStringLiteral("drawer-snack"));
  bar->setAutoFillBackground(true);
  QPalette pal = bar->palette();
  pal.setColor(QPalette::Window, s->noticeBad ? t.red : t.inverse);
  bar->setPalette(pal);
  bar->setContentsMargins(16, 10, 16, 10);
  const int w = std::min(width() - 32, 420);
  bar->setGeometry((width() - w) / 2, height() - 72, w, 48);
  bar->show();
  bar->raise();
  QPointer<QWidget> ref(bar);
  QTimer::singleShot(4000, bar, [ref] { delete ref.data(); });
}

}  // namespace home
