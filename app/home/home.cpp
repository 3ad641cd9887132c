#include "home/home.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "api/api.h"
#include "dialogs/chat_actions_shared.h"
#include "chat/drawer/app_drawer.h"
#include "core/failures.h"
#include "core/ru_plural.h"
#include "media/media_composer.h"
#include "dialogs/project_dialog.h"
#include "home/incoming_share_sheet.h"
#include "home/notice_toast.h"
#include "home/push_prompt.h"
#include "home/sidebar_column.h"
#include "home/sidebar_list.h"
#include "home/thread_list_footer.h"
#include "platform/async.h"
#include "platform/first_frame.h"
#include "platform/hand_out.h"
#include "platform/notifier.h"
#include "platform/prefs.h"
#include "platform/push.h"
#include "state/app_state.h"
#include "state/assistant_geo.h"
#include "state/federation.h"
#include "state/project_tree.h"
#include "state/session_companions.h"
#include "state/session_prefs.h"
#include "ui/kit/sheet.h"

VELMORA_LOG_AREA("velmora.home")

namespace home {

namespace {
constexpr int kPollMs = 5000;
const QString kExpandedKey = QStringLiteral("kavri.sidebar.expanded");

std::vector<Json> rowsOf(const Json& list) {
  std::vector<Json> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const auto& r : list)
    if (r.is_object()) out.push_back(r);
  return out;
}

Json record(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json out = Json::object();
  for (const auto& [k, v] : fields) out[k] = v;
  return out;
}
}  // namespace

// ---- Home -------------------------------------------------------------------

Home::Home(SessionParts parts, std::function<void()> signOut, QWidget* parent)
    : QWidget(parent), _parts(parts), _live(parts.state), _signOut(std::move(signOut)) {
  setObjectName(QStringLiteral("home"));
  _state = new HomeState(this, this);
  if (parts.state && !parts.state->guest) AssistantGeo::instance().attach(*parts.state);
}

QString unsentOnSignOut(AppState& state) {
  if (state.draftFlush) state.draftFlush();
  QStringList what;
  if (const auto waiting = qint64(state.outbox().unsent.size()); waiting > 0)
    what << ruCount(waiting, QStringLiteral("сообщение в очереди"), QStringLiteral("сообщения в очереди"),
                    QStringLiteral("сообщений в очереди"));
  if (const auto drafts = qint64(state.drafts.texts.size()); drafts == 1)
    what << QStringLiteral("черновик");
  else if (drafts > 1)
    what << ruCount(drafts, QStringLiteral("черновик"), QStringLiteral("черновика"), QStringLiteral("черновиков"));
  if (what.isEmpty()) return {};
  return QStringLiteral("После выхода пропадёт то, что ещё не отправлено: ") + what.join(QStringLiteral(" и ")) +
         QStringLiteral(".");
}

void Home::signOutNow() {
  AppState* state = liveState();
  const QString unsent = state ? unsentOnSignOut(*state) : QString();
  if (unsent.isEmpty()) {
    if (_signOut) _signOut();
    return;
  }
  if (_askingSignOut) return;
  _askingSignOut = true;
  auto ask = [](QPointer<Home> self, QString text) -> QCoro::Task<> {
    auto asking = AppDialog::confirm(self, text, QStringLiteral("Выйти"), QStringLiteral("Выйти из аккаунта?"),
                                     QStringLiteral("Остаться"), true);
    const bool out = co_await std::move(asking);
    if (!self) co_return;
    self->_askingSignOut = false;
    if (out && self->_signOut) self->_signOut();
  };
  platform::outliving([&] { return ask(QPointer<Home>(this), unsent); });
}

Home::~Home() {
  AssistantGeo::instance().detachFrom(_parts.state);
  // The state reads the parts while it ends: it goes before the rest of us.
  if (_state) {
    _state->end();
    delete _state;
    _state = nullptr;
  }
}

void Home::setParts(SessionParts parts) {
  const SessionParts old = _parts;
  _parts = parts;
  _live = parts.state;
  if (old.state != parts.state) {
    AssistantGeo::instance().detachFrom(old.state);
    if (parts.state && !parts.state->guest) AssistantGeo::instance().attach(*parts.state);
  }
  if (_state) _state->newInputs(old);
}

// ---- HomeState: creation and the screens ------------------------------------

AppState* HomeState::appState() const { return _home ? _home->liveState() : nullptr; }
AppState& HomeState::state() { return *appState(); }
ListsFace HomeState::lists() { return ListsFace(appState()); }
QWidget* HomeState::view() { return _mounted ? this : nullptr; }

// ---- Start, new inputs, end -------------------------------------------------

void HomeState::start() {
  if (_started) return;
  _started = true;
  _mounted = true;
  switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationHidden: _lifecycle = Lifecycle::hidden; break;
    case Qt::ApplicationSuspended: _lifecycle = Lifecycle::paused; break;
    case Qt::ApplicationInactive: _lifecycle = Lifecycle::inactive; break;
    default: _lifecycle = Lifecycle::resumed; break;
  }
  _poll();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &HomeState::lifecycle);
  if (_drawer) connect(_drawer, &AppDrawerController::changed, this, &HomeState::_onDrawerChanged);
  connect(qApp, &QApplication::focusChanged, this, [this] { _focusMoved(); });
  _listen(appState());
  _loadExpanded();
  // Share-in and compose-in deliver nothing on the desktop; both are asked once more at start-up.
  QPointer<HomeState> me(this);
  ShareIn::onArrival([me](Shared) {
    if (me) me->_shared();
  });
  // The background mode and the autostart entry (a file written) wait for the first paint.
  platform::FirstFrame::after(this, [me] {
    if (me && me->_home && me->_home->parts().startDesktop) me->_home->parts().startDesktop();
  });
  QPointer<HomeState> self(this);
  if (AppState* s = appState()) _notifier = s->notifier;
  if (_notifier) {
    _openers[0] = _notifier->chatOpener.set([self](QString id) {
      if (self) self->_openReminded(id);
    });
    _openers[1] = _notifier->projectOpener.set([self](QString id) {
      if (self) self->_openProjectNotified(id);
    });
    _openers[2] = _notifier->listOpener.set([self] {
      if (self) self->_openNotifiedList();
    });
    _openers[3] = _notifier->linkOpener.set([self](QString link) {
      if (self) self->_openSharedLink(link);
    });
    _openers[4] = _notifier->inWindow.set([self](ShownNotice notice) {
      if (!self) return;
      home::NoticeToast::show(self->window(), std::move(notice), [self](const ShownNotice& n) {
        if (!self) return;
        if (n.threadId && !n.threadId->isEmpty())
          self->_openReminded(*n.threadId);
        else if (n.extras.projectId && !n.extras.projectId->isEmpty())
          self->_openProjectNotified(*n.extras.projectId);
      });
    });
  }
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->_mounted) return;
    self->_revealOpen();
    self->_maybeShowInputModal();
    self->_tasks.start([&] { return self->_startUp(); });
  });
}

namespace {

// The open chat is kept per server and account.
std::optional<QString> lastChatKey(const AppState& s) {
  const auto me = jsonString(s.me, "id");
  if (!me || !s.api) return std::nullopt;
  return QStringLiteral("kavri.last_chat.") + s.api->server + QLatin1Char('.') + *me;
}

}  // namespace

QCoro::Task<> HomeState::_startUp() {
  QPointer<HomeState> self(this);
  auto take = Notifier::takeStarted();
  std::optional<QString> payload = co_await std::move(take);
  if (!self || !self->_mounted) co_return;
  if (!payload)
    if (AppState* s = appState())
      if (const auto key = lastChatKey(*s))
        if (auto kept = sessionPrefs(*s).getString(*key); kept && !kept->isEmpty() && kept->size() <= 200)
          _chatToRestore = kept;
  if (payload) {
    const QString text = *payload;
    QTimer::singleShot(0, this, [self, text] {
      if (!self || !self->_mounted) return;
      const Json target = text.toStdString();
      if (Notifier::isList(target)) {
        self->_openNotifiedList();
      } else if (Notifier::linkOf(target)) {
        self->_openSharedLink(text);
      } else if (auto project = Notifier::projectOf(target)) {
        self->_openProjectNotified(*project);
      } else {
        self->_openReminded(text);
      }
    });
  }
  _shared();
  if (_notifier) platform::outliving([&] { return _notifier->start(); });
  NoticeKit::ensure();
  _startPushRegistrar();
  if (auto* s = appState()) {
    // The notices' poll asks the server: it starts once the window's first
    // frame has painted, as the session's other calls do.
    platform::FirstFrame::after(s, [s] { s->startNotices(); });
    _toldLink = connect(s, &AppState::changed, this, &HomeState::_openChatTold);
  }
  _openChatTold();
  _compose();
}

void HomeState::_startPushRegistrar() {
  AppState* s = appState();
  if (!s || s->pushRegistrar) return;
  QPointer<AppState> ref(s);
  auto* push = new PushRegistrar(
      s->api,
      [ref](const PushPayload& payload) {
        if (!ref || ref->disposed) return;
        if (payload.kind == QLatin1String("share"))
          platform::outliving([&] { return ref->refreshLists(); });
        if (payload.kind == QLatin1String("card"))
          platform::outliving([&] { return ref->checkPendingInputs(); });
        auto check = [](QPointer<AppState> r) -> QCoro::Task<> {
          if (!r) co_return;
          auto t = r->checkNotices();
          co_await std::move(t);
        };
        platform::outliving([&] { return check(ref); });
      },
      s);
  s->pushRegistrar = push;
  if (_push) _push->setRegistrar(push);
  if (_pushNarrow) _pushNarrow->setRegistrar(push);
  platform::outliving([&] { return push->ensureStarted(); });
}

void HomeState::_shared() {
  AppState* s = appState();
  if (!s || !_mounted) return;
  if (!_shareIn) {
    QPointer<HomeState> self(this);
    IncomingShareHandOff::Hooks hooks;
    hooks.expand = [self](const QString& id) {
      if (self) self->_expand(id);
    };
    hooks.showChat = [self] {
      if (self) self->_showChat();
    };
    _shareIn = std::make_unique<IncomingShareHandOff>(s, this, std::move(hooks));
  }
  _sharing = true;
  auto run = [](QPointer<HomeState> h, IncomingShareHandOff* handOff) -> QCoro::Task<> {
    auto t = handOff->run();
    co_await std::move(t);
    if (h) h->_sharing = h->_shareIn && h->_shareIn->sharing();
  };
  platform::outliving([&] { return run(QPointer<HomeState>(this), _shareIn.get()); });
}

void HomeState::newInputs(const SessionParts& old) {
  if (old.state == appState()) return;
  _unlisten(old.state);
  if (_toldLink) disconnect(_toldLink);
  _shownInputs.clear();
  _inputModalActive = false;
  _inputModalOpen = false;
  ++_inputModalGen;
  _notifiedThreadId.reset();
  _modalThreadId.reset();
  _modalInputId.reset();
  _toldChatId.reset();
  _revealedChatId.reset();
  _syncedProjects.clear();
  _listen(appState());
  if (auto* s = appState()) _toldLink = connect(s, &AppState::changed, this, &HomeState::_openChatTold);
  _maybeShowInputModal();
  _scheduleSyncProjects();
  rebuild();
}

void HomeState::end() {
  if (!_mounted && !_started) return;
  _mounted = false;
  _pollTimer.stop();
  disconnect(qApp, &QGuiApplication::applicationStateChanged, this, &HomeState::lifecycle);
  if (_drawer) disconnect(_drawer, nullptr, this, nullptr);
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  _unlisten(appState());
  if (_toldLink) disconnect(_toldLink);
  if (auto* s = appState()) s->stopNotices();
  NoticeKit::openChat(std::nullopt);
  if (_notifier) {
    _notifier->chatOpener.clear(_openers[0]);
    _notifier->projectOpener.clear(_openers[1]);
    _notifier->listOpener.clear(_openers[2]);
    _notifier->linkOpener.clear(_openers[3]);
    _notifier->inWindow.clear(_openers[4]);
  }
}

HomeState::~HomeState() { end(); }

void HomeState::_listen(AppState* s) {
  if (!s) return;
  _stateRef = s;
  // One connection runs the listeners in their order: notice, reveal, sync, inputs; then the view.
  _stateLinks << connect(s, &AppState::changed, this, &HomeState::_onChanged);
  // The chat tiles' media badges follow the chats' media spaces.
  if (s->api) {
    QPointer<HomeState> self(this);
    _stateLinks << connect(MediaComposer::of(s->api).get(), &MediaComposer::changed, this, [self] {
      if (self && self->_mounted) self->rebuild();
    });
  }
  // The sidebar's device dot follows the link.
  if (_home && _home->parts().bridge && !_bridgeWatched) {
    _bridgeWatched = true;
    QPointer<HomeState> self(this);
    _home->parts().bridge->onChanged(this, [self] {
      if (self && self->_mounted) self->rebuild();
    });
  }
}

void HomeState::_unlisten(AppState* s) {
  for (const auto& c : _stateLinks) disconnect(c);
  _stateLinks.clear();
  Q_UNUSED(s);
}

void HomeState::_onChanged() {
  if (!_mounted) return;
  _notice();
  _revealOpen();
  _scheduleSyncProjects();
  _maybeShowInputModal();
  rebuild();
}


void HomeState::_openChatTold() {
  AppState* s = appState();
  if (!s) return;
  std::optional<QString> open = s->currentThreadId();
  if (_chatToRestore && s->listsReady) {
    const QString id = *std::exchange(_chatToRestore, std::nullopt);
    // Only while nothing else was opened meanwhile.
    if (!open && jsonRowWithId(s->threads(), id)) {
      _openThreadById(id);
      return;
    }
  }
  if (open != _toldChatId) {
    _toldChatId = open;
    NoticeKit::openChat(open);
    if (const auto key = lastChatKey(*s)) {
      auto& prefs = sessionPrefs(*s);
      if (open && !jsonTrue(s->currentThread, "local"))
        prefs.setString(*key, *open);
      else if (!open)
        prefs.remove(*key);
    }
  }
}

// ---- Poll and lifecycle -------------------------------------------------------

void HomeState::_poll() {
  _pollTimer.stop();
  _ticks = 0;
  _pollTimer.setInterval(kPollMs);
  _pollTimer.setSingleShot(false);
  disconnect(&_pollTimer, nullptr, this, nullptr);
  connect(&_pollTimer, &QTimer::timeout, this, &HomeState::_tick);
  _pollTimer.start();
}

void HomeState::_tick() {
  ++_ticks;
  AppState* s = appState();
  if (!s || s->disposed) return;
  if (_ticks % 3 == 0 || s->linkIsDown) platform::outliving([&] { return s->refreshLists(); });
}

void HomeState::lifecycle(Qt::ApplicationState appState) {
  AppState* s = this->appState();
  Lifecycle next = Lifecycle::resumed;
  switch (appState) {
    case Qt::ApplicationActive: next = Lifecycle::resumed; break;
    case Qt::ApplicationInactive: next = Lifecycle::inactive; break;
    case Qt::ApplicationHidden: next = Lifecycle::hidden; break;
    case Qt::ApplicationSuspended: next = Lifecycle::paused; break;
  }
  if (s) s->appInactive = next != Lifecycle::resumed;
  if (next == Lifecycle::resumed && _lifecycle == Lifecycle::resumed) return;
  _lifecycle = next;
  if (!s) return;
  if (next == Lifecycle::resumed) {
    QPointer<AppState> ref(s);
    auto run = [](QPointer<AppState> r) -> QCoro::Task<> {
      if (!r) co_return;
      auto t = r->resumed();
      co_await std::move(t);
      if (!r || r->disposed) co_return;
      auto c = r->checkPendingInputs();
      co_await std::move(c);
    };
    // The window's first activation comes before its first paint; the
    // catch-up's requests wait for that paint.
    platform::FirstFrame::after(this,
                                [run, ref] { platform::outliving([&] { return run(ref); }); });
  } else if (next == Lifecycle::paused || next == Lifecycle::hidden) {
    s->paused();
  }
}

// ---- Unfolded projects ------------------------------------------------------------

void HomeState::_expand(const QString& id, bool open) {
  if (open)
    _expanded.insert(id);
  else
    _expanded.remove(id);
  rebuild();
  _syncThreadProjects();
  _saveExpanded();
}

void HomeState::_loadExpanded() {
  AppState* s = appState();
  if (!s) return;
  std::optional<QStringList> kept;
  try {
    kept = sessionPrefs(*s).getStringList(kExpandedKey);
  } catch (...) {
    logDropped(lcArea(), "reading the expanded projects");
    return;
  }
  if (!_mounted || !kept || kept->isEmpty()) return;
  for (const QString& id : *kept)
    if (!id.isEmpty()) _expanded.insert(id);
  rebuild();
  _syncThreadProjects();
}

void HomeState::_saveExpanded() {
  AppState* s = appState();
  if (!s) return;
  QStringList ids;
  QSet<QString> known;
  for (const auto& p : s->projects())
    if (auto id = jsonString(p, "id")) known.insert(*id);
  for (const QString& id : _expanded)
    if (known.isEmpty() || known.contains(id)) ids << id;
  std::sort(ids.begin(), ids.end());
  try {
    sessionPrefs(*s).setStringList(kExpandedKey, ids);
  } catch (...) {
    logDropped(lcArea(), "saving the expanded projects");
  }
}

// ---- Polled projects ----------------------------------------------------------------

std::optional<QString> HomeState::_activeProjectId() const {
  if (_pageProjectId) return _pageProjectId;
  AppState* s = appState();
  return s ? s->projectId() : std::nullopt;
}

bool HomeState::_sameSet(const QSet<QString>& a, const QSet<QString>& b) {
  if (a.size() != b.size()) return false;
  for (const QString& x : b)
    if (!a.contains(x)) return false;
  return true;
}

const HomeState::SortedProjects& HomeState::_sortedProjects() const {
  AppState* s = appState();
  if (!s) {
    _sorted = SortedProjects();
    _sortedChats.reset();
    return _sorted;
  }
  const AssistantHub* hub = s->assistantIfMade();
  const std::optional<QString> tasks = hub ? hub->tasksProjectId() : std::nullopt;
  std::shared_ptr<const Json> chats = s->threadsShared();
  if (_sorted.chats == chats.get() && _sorted.projectsRev == s->projectsRevision() && _sorted.tasksProject == tasks)
    return _sorted;
  SortedProjects next;
  next.chats = chats.get();
  next.projectsRev = s->projectsRevision();
  next.tasksProject = tasks;
  std::vector<Json> own, shared;
  for (const auto& p : s->projects()) {
    if (!p.is_object() || jsonTrue(p, "archived")) continue;
    if (hub && hub->isTasksProject(jsonString(p, "id"))) continue;
    (chat_actions::isSharedProject(p) ? shared : own).push_back(p);
  }
  const std::vector<Json> rows = rowsOf(*chats);
  next.own = project_tree::sortProjectsByActivity(own, rows);
  next.shared = project_tree::sortProjectsByActivity(shared, rows);
  for (const auto& row : project_tree::flattenTree(next.own, QSet<QString>()))
    if (row.depth == 0) next.roots.push_back(row.project);
  _sorted = std::move(next);
  _sortedChats = std::move(chats);
  return _sorted;
}

QSet<QString> HomeState::_polledProjects() const {
  QSet<QString> out;
  AppState* s = appState();
  if (!s) return out;
  const SortedProjects& sorted = _sortedProjects();
  const auto split = project_tree::projectsToShow(sorted.roots, sorted.own, _showAllProjects, _activeProjectId());
  QSet<QString> shownRoots;
  for (const auto& r : split.shown)
    if (auto id = jsonString(r, "id")) shownRoots.insert(*id);
  if (!s->sidebarCollapsed.contains(QStringLiteral("projects"))) {
    bool rootShown = false;
    for (const auto& row : project_tree::flattenTree(sorted.own, _expanded)) {
      const QString id = jsonString(row.project, "id").value_or(QString());
      if (row.depth == 0) rootShown = shownRoots.contains(id);
      if (rootShown && _expanded.contains(id)) out.insert(id);
    }
  }
  if (!s->sidebarCollapsed.contains(QStringLiteral("shared"))) {
    for (const auto& row : project_tree::flattenTree(sorted.shared, _expanded)) {
      const QString id = jsonString(row.project, "id").value_or(QString());
      if (_expanded.contains(id)) out.insert(id);
    }
  }
  if (_pageProjectId) out.insert(*_pageProjectId);
  return out;
}

void HomeState::_syncThreadProjects() {
  AppState* s = appState();
  if (!s) return;
  const QSet<QString> polled = _polledProjects();
  if (_sameSet(polled, _syncedProjects)) return;
  _syncedProjects = polled;
  QStringList ids(polled.begin(), polled.end());
  std::sort(ids.begin(), ids.end());
  s->showThreadProjects(ids);
}

void HomeState::_scheduleSyncProjects() {
  if (_syncScheduled || !_mounted) return;
  if (_sameSet(_polledProjects(), _syncedProjects)) return;
  _syncScheduled = true;
  QPointer<HomeState> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->_syncScheduled = false;
        if (self->_mounted) self->_syncThreadProjects();
      },
      Qt::QueuedConnection);
}

// ---- Filter and sections ------------------------------------------------------------

void HomeState::_setSidebarFilter(SidebarFilter filter) {
  AppState* s = appState();
  const bool searching = !searchText().isEmpty() || _found.has_value();
  if (filter == _filter && !searching) return;
  if (searching) _clearSearch();
  _filter = filter;
  _filterFolded.clear();
  rebuild();
  if (filter == SidebarFilter::all || !s) return;
  _tasks.start([s] { return s->loadAttentionThreads(); });
  if (!s->threadPaging() || s->attentionSupported) return;
  const AssistantHub* hub = s->assistantIfMade();
  for (const auto& p : s->projects()) {
    auto id = jsonString(p, "id");
    if (!id || jsonTrue(p, "archived") || (hub && hub->isTasksProject(id))) continue;
    const bool wanted = filter == SidebarFilter::unread ? s->projectUnread(p) : s->projectRunning(p);
    if (!wanted) continue;
    const QString scope = QStringLiteral("project:") + *id;
    if (!s->threadLists().page(scope).loaded)
      _tasks.start([s, scope] { return s->loadThreadScope(scope, false, true); });
  }
}

void HomeState::_toggleSection(const QString& name) {
  AppState* s = appState();
  if (!s) return;
  s->toggleSection(name);
  if (name == QLatin1String("projects") || name == QLatin1String("shared")) _syncThreadProjects();
}

// ---- SidebarHost ----------------------------------------------------------------------

void HomeState::openThread(const Json& chat) { _openThread(chat); }

void HomeState::openAndScroll(const Json& chat) {
  AppState* s = appState();
  if (!s) return;
  const auto id = jsonString(chat, "id");
  if (id && s->currentThreadId() == id) {
    s->scrollToBottom();
    return;
  }
  QPointer<AppState> ref(s);
  auto run = [](QPointer<AppState> r, Json row) -> QCoro::Task<> {
    if (!r) co_return;
    auto t = r->openThread(row);
    co_await std::move(t);
    if (r && !r->disposed) r->scrollToBottom();
  };
  ++_navGen;
  _showChat();
  _runOpen(run(ref, chat));
}

void HomeState::threadMenu(const Json& chat, QPoint global, bool inArchive, bool top) {
  platform::outliving([&] { return home::threadMenu(*this, chat, global, inArchive, top); });
}

void HomeState::projectTap(const SideItem& item, const Json& project) {
  const QString id = jsonString(project, "id").value_or(item.target);
  if (id.isEmpty()) return;
  if (item.filtered) {
    if (_filterFolded.contains(id))
      _filterFolded.remove(id);
    else
      _filterFolded.insert(id);
    rebuild();
    return;
  }
  _expand(id, !_expanded.contains(id));
}

void HomeState::projectEdit(const QString& projectId) { _openProjectPage(projectId); }

void HomeState::projectMenu(const Json& project, QPoint global) {
  platform::outliving([&] { return home::projectMenu(*this, project, global); });
}

void HomeState::archivedProjectMenu(const Json& project, QPoint global) {
  platform::outliving([&] { return home::archivedProjectMenu(*this, project, global); });
}

void HomeState::restoreProject(const Json& project) {
  QPointer<HomeState> self(this);
  auto run = [](QPointer<HomeState> h, Json p) -> QCoro::Task<> {
    if (!h) co_return;
    auto patch = home::patchProject(*h, p, record({{"archived", false}}),
                                    QStringLiteral("Проект возвращён вместе с подпроектами"));
    co_await std::move(patch);
    if (!h || !h->appState()) co_return;
    auto reload = reloadArchive(h->lists());
    co_await std::move(reload);
  };
  platform::outliving([&] { return run(self, project); });
}

void HomeState::sectionTap(const SideItem& item) {
  AppState* s = appState();
  if (!s) return;
  if (item.section == QLatin1String("archive")) {
    _archiveOpen = !_archiveOpen;
    _revealArchive = _archiveOpen;
    rebuild();
    if (_archiveOpen) {
      _tasks.start([&] { return reloadArchive(lists()); });
    }
    return;
  }
  _toggleSection(item.section);
}

void HomeState::sectionMenu(const SideItem& item, QPoint global) {
  if (item.section == QLatin1String("projects"))
    platform::outliving([&] { return home::projectsMenu(*this, global); });
}

void HomeState::newProject() {
  const ListsFace lists = this->lists();
  if (!lists) return;
  platform::outliving([&] { return projectDialog(this, lists, Json()); });
}

void HomeState::quietTap(const SideItem& item) {
  switch (item.quiet) {
    case QuietAction::moreChats:
      _moreChats.insert(item.target);
      rebuild();
      break;
    case QuietAction::lessChats:
      _moreChats.remove(item.target);
      rebuild();
      break;
    case QuietAction::newChat:
      _newChat(item.target);
      break;
  }
}

void HomeState::showAllProjects(bool all) { setShowAllProjects(all); }

void HomeState::archiveRetry() {
  const ListsFace lists = this->lists();
  if (!lists) return;
  _tasks.start([&] { return reloadArchive(lists); });
}

void HomeState::openFound(const Json& hit) { _openFound(hit); }

void HomeState::chatAction(const Json& chat, bool inArchive, const QString& action) {
  if (!appState() || !threadMenuOffers(*this, chat, action, inArchive)) return;
  const QPoint at = _list ? _list->viewport()->mapToGlobal(_list->viewport()->rect().center()) : QPoint();
  platform::outliving([&] { return home::threadAction(*this, chat, action, at); });
}

void HomeState::footerNear(const QString& scope) {
  AppState* s = appState();
  if (!s || !s->threadPaging()) return;
  const ThreadListPage& page = s->threadLists().page(scope);
  if (!page.loaded || !page.nextCursor || page.loading || page.loadingMore || page.error) return;
  _tasks.start([s, scope] { return s->loadThreadScope(scope, true); });
}

void HomeState::leaveListUp() {
  if (_column && _column->searchField()) _column->searchField()->setFocus(Qt::OtherFocusReason);
}

void HomeState::listEscape() {
  if (_found || !searchText().isEmpty()) {
    _clearSearch();
    leaveListUp();
    return;
  }
  _focusComposer();
}

void HomeState::dropChat(const Json& chat, const std::optional<QString>& projectId) {
  platform::outliving([&] { return home::moveThread(*this, chat, projectId); });
}

void HomeState::dropProject(const Json& project, const std::optional<QString>& parentId) {
  platform::outliving([&] { return home::moveProject(*this, project, parentId); });
}

QWidget* HomeState::makeFooter(const QString& scope) {
  AppState* s = appState();
  if (!s || !s->threadPaging()) return nullptr;
  QPointer<AppState> ref(s);
  QPointer<HomeState> home(this);
  auto more = [ref, home, scope] {
    if (ref && home) home->_tasks.start([ref, scope] { return ref->loadThreadScope(scope, true); });
  };
  auto reload = [ref, home, scope] {
    if (ref && home) home->_tasks.start([ref, scope] { return ref->loadThreadScope(scope); });
  };
  auto* footer = new ThreadListFooter(scope, more, reload);
  footer->refresh(s->threadLists().page(scope));
  return footer;
}

// ---- HomeMenuHost ---------------------------------------------------------------------

void HomeState::expand(const QString& projectId, bool open) { _expand(projectId, open); }

void HomeState::collapseAllProjects() {
  _expanded.clear();
  _moreChats.clear();
  _showAllProjects = false;
  rebuild();
  _syncThreadProjects();
  _saveExpanded();
}

void HomeState::expandAllProjects() {
  AppState* s = appState();
  if (!s) return;
  for (const auto& p : s->projects())
    if (auto id = jsonString(p, "id"); id && !jsonTrue(p, "archived")) _expanded.insert(*id);
  _showAllProjects = true;
  rebuild();
  _syncThreadProjects();
  _saveExpanded();
}

void HomeState::setShowAllProjects(bool all) {
  _showAllProjects = all;
  rebuild();
  _syncThreadProjects();
}

void HomeState::openProjectPage(const QString& projectId) { _openProjectPage(projectId); }
void HomeState::newChat(const std::optional<QString>& projectId) { _newChat(projectId); }
void HomeState::openThreadById(const QString& chatId) { _openThreadById(chatId); }
void HomeState::syncThreadProjects() { _syncThreadProjects(); }

bool HomeState::_canOpenWindows() const {
  return _home && _home->parts().windows && _home->parts().windows->opensWindows();
}

bool HomeState::canOpenWindow(const Json& chat) const {
  return _canOpenWindows() && _home->parts().windows->opensWindow(chat);
}

QCoro::Task<> HomeState::openInWindow(Json chat) {
  SessionWindows* windows = _canOpenWindows() ? _home->parts().windows : nullptr;
  if (!windows) co_return;
  auto open = windows->openWindow(std::move(chat));
  co_await std::move(open);
}

}  // namespace home
