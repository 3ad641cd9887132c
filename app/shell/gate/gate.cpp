#include "shell/gate/gate.h"

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include "browser/browser_panel.h"
#include "core/failures.h"
#include "terminal/terminal_hub.h"
#include "api/api.h"
#include "api/human_error.h"
#include "api/rich_api.h"
#include "platform/deployment.h"
#include "platform/first_frame.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "shell/desktop_background.h"
#include "shell/update_banner.h"
#include "shell/updater.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "project/releases.h"

VELMORA_LOG_AREA("velmora.shell")

struct Gate::Session {
  std::shared_ptr<Api> api;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<SessionUpdater> updater;
  std::unique_ptr<SessionWindows> windows;
  bool closeStarted = false;
  platform::Latch closed;
  std::exception_ptr closeError;
  // A consent waiting for its answer.
  std::shared_ptr<AiConsent> consent;
  std::shared_ptr<platform::Latch> consentAnswer;
  bool consentYes = false;
  // Present while the account must change its password.
  std::shared_ptr<platform::Latch> passwordChange;

  void record(std::exception_ptr e) {
    if (!closeError) closeError = e;
  }
};

// VELMORA_SERVER names another server (a test or staging server), under
// the login form's rule.
QString Gate::defaultServer() {
  const QString env = platform::canonicalServerUrl(qEnvironmentVariable("VELMORA_SERVER"));
  if (platform::acceptedServerUrl(env)) return env;
  if (!env.isEmpty()) qWarning("VELMORA_SERVER is not an https:// address; the default server is used");
  return platform::canonicalServerUrl(platform::kDefaultServerUrl.toString());
}

Gate::Gate(GateServices services, GateViews views, QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _views(std::move(views)) {
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);
  _server = defaultServer();
  _redraw();
}

Gate::~Gate() {
  _mounted = false;
  ++_generation;
  if (auto session = _session) {
    _detach(session);
    _closeOnce(session);
  }
}

AppState* Gate::sessionState() const { return _session ? _session->state.get() : nullptr; }

void Gate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  begin();
}

void Gate::begin() {
  if (_restoreStarted) return;
  _restoreStarted = true;
  _tasks.start([&] { return _restore(); });
}

// ---- Restore ------------------------------------------------------------------

QCoro::Task<> Gate::_restore() {
  QPointer<Gate> self(this);
  const quint64 gen = ++_generation;
  _restoring = true;
  try {
    auto& store = _services.prefs();
    const auto stored = store.getString(QStringLiteral("kavri.server"));
    _server = stored ? platform::canonicalServerUrl(*stored) : defaultServer();
    if (stored && *stored != _server) {
      co_await _migrate(*stored, _server);
      if (!_alive(self)) co_return;
      store.setString(QStringLiteral("kavri.server"), _server);
    }
    auto api = _services.api(_server);
    bool entered = false;
    if (AppState::keptMe(_server, store)) {
      const bool has = co_await api->hasSession();
      if (!_alive(self)) co_return;
      if (has) {
        entered = co_await _enterOr(api, gen);
        if (!_alive(self)) co_return;
      }
    }
    if (!entered) {
      bool renewed = false;
      try {
        renewed = co_await api->refresh();
      } catch (...) {
        logDropped(lcArea(), "renewing the session");
        renewed = false;
      }
      if (!_alive(self)) co_return;
      if (!renewed) {
        _offlineApi = api->renewOffline ? api : nullptr;
      } else {
        const bool ok = co_await _enterOr(api, gen);
        if (!_alive(self)) co_return;
        if (!ok) _offlineApi = api;
      }
    }
  } catch (...) {
    if (!_alive(self)) co_return;
    _notice = humanError(std::current_exception());
  }
  if (!_alive(self)) co_return;
  _restoring = false;
  if (_current(gen)) {
    _busy = false;
    _redraw();
  }
}

QCoro::Task<> Gate::_migrate(QString oldServer, QString newServer) {
  auto& store = _services.prefs();
  const QString oldDot = QLatin1Char('.') + oldServer + QLatin1Char('.');
  const QString newDot = QLatin1Char('.') + newServer + QLatin1Char('.');
  for (const QString& key : store.keys()) {
    QString next;
    if (key == QStringLiteral("kavri.me.") + oldServer) {
      next = QStringLiteral("kavri.me.") + newServer;
    } else {
      for (const char* prefix : {"kavri.outbox.", "kavri.assistant_thread.", "kavri.windowsWaiting."}) {
        const QString from = QLatin1String(prefix) + oldServer + QLatin1Char('.');
        if (key.startsWith(from)) {
          next = QLatin1String(prefix) + newServer + QLatin1Char('.') + key.mid(from.size());
          break;
        }
      }
      if (next.isEmpty() && key.startsWith(QLatin1String("kavri.ai-consent."))) {
        const int at = key.indexOf(oldDot);
        if (at >= 0) next = key.left(at) + newDot + key.mid(at + oldDot.size());
      }
    }
    if (next.isEmpty() || next == key) continue;
    if (!store.contains(next)) {
      if (auto s = store.getString(key))
        store.setString(next, *s);
      else if (auto b = store.getBool(key))
        store.setBool(next, *b);
      else if (auto i = store.getInt(key))
        store.setInt(next, *i);
      else if (auto l = store.getStringList(key))
        store.setStringList(next, *l);
    }
    store.remove(key);
  }
  co_return;
}

// ---- Entering a session -------------------------------------------------------

QCoro::Task<bool> Gate::_enterOr(std::shared_ptr<Api> api, quint64 generation) {
  try {
    const bool ok = co_await _enter(std::move(api), generation);
    co_return ok;
  } catch (...) {
    logDropped(lcArea(), "entering the session");
    co_return false;
  }
}

QCoro::Task<bool> Gate::_enter(std::shared_ptr<Api> api, std::optional<quint64> generation) {
  QPointer<Gate> self(this);
  if (!_mounted || (_signingOut && !_signingOut->finished())) co_return false;
  const quint64 gen = generation ? *generation : ++_generation;
  if (!_current(gen)) co_return false;

  if (auto old = _session) {
    _detach(old);
    auto closing = _closeOnce(old);
    co_await closing->settle();
    if (!_alive(self)) co_return false;
  }
  auto session = std::make_shared<Session>();
  session->api = api;
  session->state = _services.state(api);
  _session = session;
  std::weak_ptr<Session> weak = session;
  api->onSessionLost = [self, gen, weak] {
    if (!self || !self->_current(gen) || self->_session != weak.lock()) return;
    platform::outliving([&] { return self->_signOut(true, true); });
  };

  std::exception_ptr error;
  bool entered = false;
  try {
    entered = co_await _enterBody(api, gen, session);
  } catch (...) {
    error = std::current_exception();
  }
  if (entered) co_return true;
  if (_alive(self) && _session == session) _detach(session);
  auto closing = _closeOnce(session);
  co_await closing->settle();
  if (error) std::rethrow_exception(error);
  co_return false;
}

QCoro::Task<bool> Gate::_enterBody(std::shared_ptr<Api> api, quint64 gen, std::shared_ptr<Session> session) {
  QPointer<Gate> self(this);
  auto still = [&] { return _alive(self) && _current(gen) && _session == session; };
  AppState& state = *session->state;

  Json me = co_await state.identify();
  if (!still()) co_return false;

  if (jsonTrue(me, "password_change_required")) {
    auto change = std::make_shared<platform::Latch>();
    session->passwordChange = change;
    _busy = false;
    _redraw();
    co_await change->wait();
    co_return false;
  }

  auto pending = _services.pendingConsent;
  auto consent = co_await pending(api, me, state.meFromKept);
  if (!still()) co_return false;
  if (consent) {
    auto answer = std::make_shared<platform::Latch>();
    session->consent = consent;
    session->consentAnswer = answer;
    _busy = false;
    _redraw();
    co_await answer->wait();
    if (!still() || !session->consentYes) co_return false;
    session->consent.reset();
    session->consentAnswer.reset();
    _busy = true;
    _redraw();
  }

  co_await state.start();
  if (!still()) co_return false;

  session->bridge = _services.bridge(state);
  co_await session->bridge->start();
  if (!still()) co_return false;

  session->updater = _services.updater(api);
  std::weak_ptr<Session> updating = session;
  platform::FirstFrame::after(this, [updating] {
    auto s = updating.lock();
    if (s && !s->closeStarted && s->updater) s->updater->start();
  });
  session->windows = _services.windows(state);
  platform::outliving([&] { return session->windows->start(); });

  _parts = SessionParts{session->state.get(), session->bridge.get(), session->updater.get(),
                        session->windows.get()};
  _parts.updateBanner = [updater = QPointer<Updater>(dynamic_cast<Updater*>(session->updater.get()))](
                            QMargins margin) -> SessionParts::Banner {
    if (!updater) return {};
    auto releases = [](QWidget* context, std::shared_ptr<Api> api, const Json& release) {
      platform::outliving([&] {
        return project::showReleases(context, std::move(api), release, buildinfo::kBuild);
      });
    };
    QPointer<UpdateBanner> banner = new UpdateBanner(updater, margin, releases);
    return {banner, [banner] {
              if (banner) banner->refresh();
            }};
  };
  _parts.startDesktop = [background = _services.background] {
    if (background) platform::outliving([&] { return background().start(); });
    platform::outliving([&] { return DesktopQuick::instance().start(); });
  };
  _offlineApi.reset();
  _notice.reset();
  _busy = false;
  _redraw();
  co_return true;
}

// ---- Retry --------------------------------------------------------------------

QCoro::Task<bool> Gate::_retry() {
  QPointer<Gate> self(this);
  if (!_offlineApi || (_signingOut && !_signingOut->finished())) co_return false;
  const quint64 gen = ++_generation;
  auto api = _offlineApi;
  bool renewed = false;
  try {
    renewed = co_await api->refresh();
  } catch (...) {
    logDropped(lcArea(), "renewing the session");
    renewed = false;
  }
  if (!_alive(self)) co_return false;
  if (!renewed) {
    if (!api->renewOffline) {
      _offlineApi.reset();
      _redraw();
      co_return true;
    }
    co_return false;
  }
  const bool entered = co_await _enterOr(api, gen);
  if (!_alive(self)) co_return false;
  if (entered && _current(gen)) {
    _offlineApi.reset();
    _redraw();
    co_return true;
  }
  co_return false;
}

// ---- Signing out --------------------------------------------------------------

QCoro::Task<> Gate::_signOut(bool local, bool lost) {
  if (_signingOut && !_signingOut->finished()) {
    auto running = _signingOut;
    co_await running->settle();
    co_return;
  }
  const quint64 gen = ++_generation;
  auto session = _session;
  if (session) _detach(session);
  if (session) session->state->leave();
  RichApi::magicCache().clear();  // rewrites of the account's replies

  std::shared_ptr<Api> api = session ? session->api : _offlineApi;
  // The account's terminals end while its token still holds.
  if (api) {
    QPointer<Gate> self(this);
    auto ending = terminal::terminalHub().endSignIn(api);
    co_await std::move(ending);
    if (!self) co_return;
  }
  // The browser panel's pages were the account's too.
  if (browser::BrowserPanelController* web = browser::browserPanelOf(this)) {
    web->close();
    web->session()->closeAll();
  }
  auto account = platform::Completion::done();
  if (api) account = platform::outlivingCompletion([&] { return local ? api->forgetAuth() : api->logout(); });
  auto close = session ? _closeOnce(session) : platform::Completion::done();
  if (_mounted) {
    _parts = {};
    _offlineApi.reset();
    _busy = true;
    _redraw();
  }
  auto running = platform::outlivingCompletion([&] { return _finishSignOut(session, gen, account, close, lost); });
  if (!running->finished()) _signingOut = running;
  co_await running->settle();
}

QCoro::Task<> Gate::_finishSignOut(std::shared_ptr<Session> session, quint64 gen,
                                   std::shared_ptr<platform::Completion> account,
                                   std::shared_ptr<platform::Completion> close, bool lost) {
  QPointer<Gate> self(this);
  auto services = _services;
  const QString server = session ? session->api->server : _server;
  std::exception_ptr error;
  auto attempt = [&error](std::exception_ptr e) {
    if (e && !error) error = e;
  };

  co_await close->settle();
  if (session) attempt(session->closeError);
  try {
    co_await services.disableNotices();
  } catch (...) {
    attempt(std::current_exception());
  }
  try {
    co_await account->wait();
  } catch (...) {
    attempt(std::current_exception());
  }
  try {
    std::shared_ptr<FileShelf> shelf = session ? session->state->shelf : nullptr;
    auto forget = services.forgetKept(server, shelf);
    co_await std::move(forget);
  } catch (...) {
    attempt(std::current_exception());
  }
  try {
    co_await services.forgetSession(lost);
  } catch (...) {
    attempt(std::current_exception());
  }
  if (!_alive(self)) co_return;
  if (_current(gen)) {
    _busy = false;
    if (error)
      _notice = QStringLiteral("Локальная сессия закрыта, но не все данные удалось очистить: ") +
                humanError(error);
    else
      _notice.reset();
    _redraw();
  }
  _signingOut.reset();
}

// ---- Closing a session --------------------------------------------------------

void Gate::_detach(const std::shared_ptr<Session>& session) {
  if (_session == session) _session.reset();
}

std::shared_ptr<platform::Completion> Gate::_closeOnce(std::shared_ptr<Session> session) {
  auto wait = [](std::shared_ptr<Session> s) -> QCoro::Task<> { co_await s->closed.wait(); };
  if (!session->closeStarted) {
    session->closeStarted = true;
    platform::outliving([&] { return _close(session); });
  }
  return platform::outlivingCompletion([&] { return wait(session); });
}

QCoro::Task<> Gate::_close(std::shared_ptr<Session> session) {
  session->api->onSessionLost = nullptr;
  if (auto answer = session->consentAnswer) {
    session->consentYes = false;
    answer->set();
  }
  if (auto change = session->passwordChange) change->set();
  if (session->windows) session->windows->takeAll();
  try {
    session->state->leave();
  } catch (...) {
    session->record(std::current_exception());
  }
  try {
    session->state->dispose();
  } catch (...) {
    session->record(std::current_exception());
  }
  if (session->updater) {
    try {
      session->updater->stop();
    } catch (...) {
      session->record(std::current_exception());
    }
  }
  std::vector<QCoro::Task<>> stops;
  if (session->bridge) stops.push_back(session->bridge->stop());
  if (session->windows) stops.push_back(session->windows->stop());
  try {
    co_await platform::whenAll(std::move(stops));
  } catch (...) {
    session->record(std::current_exception());
  }
  session->closed.set();
}

// ---- What shows ---------------------------------------------------------------

namespace {
// Quits the app once the view, or a widget inside it, has painted (start-up
// measurements). Opaque children cover a view so that it gets no paint of
// its own, so the whole application's paints are watched.
class QuitOnPaint : public QObject {
 public:
  explicit QuitOnPaint(QWidget* view) : QObject(view), _view(view) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (_view && (w == _view || _view->isAncestorOf(w)) && !_painted) {
        _painted = true;
        std::fputs("painted\n", stdout);
        std::fflush(stdout);
        // VELMORA_QUIT_AFTER_MS holds the painted view up to 10 s (a footprint is read meanwhile).
        const int after = std::clamp(qEnvironmentVariableIntValue("VELMORA_QUIT_AFTER_MS"), 0, 10000);
        QTimer::singleShot(after, qApp, &QCoreApplication::quit);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> _view;
  bool _painted = false;
};

// Releases the first-frame wait once the view, or a widget inside it, has
// painted, right after that paint.
class ReleaseOnPaint : public QObject {
 public:
  explicit ReleaseOnPaint(QWidget* view) : QObject(view), _view(view) { qApp->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (_view && (w == _view || _view->isAncestorOf(w))) {
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, qApp, &platform::FirstFrame::release);
        deleteLater();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> _view;
};
}  // namespace

// VELMORA_QUIT_ON_FIRST_VIEW names a view ("login", ...) whose first paint
// ends the app; it prints "painted" on standard output as it paints.
void Gate::_quitOnFirstPaint(QWidget* view, const QString& kind) {
  static const QString wanted = qEnvironmentVariable("VELMORA_QUIT_ON_FIRST_VIEW");
  if (wanted.isEmpty() || wanted != kind) return;
  qApp->installEventFilter(new QuitOnPaint(view));
}

void Gate::_redraw() {
  QString kind;
  QString key;
  const auto ptrKey = [](const void* p) { return QString::number(quintptr(p), 16); };
  auto session = _session;
  if (session && session->passwordChange && !session->passwordChange->isSet()) {
    kind = QStringLiteral("passwordChange");
    key = kind + ptrKey(session.get());
  } else if (session && session->consent) {
    kind = QStringLiteral("consent");
    key = kind + ptrKey(session.get());
  } else if (_busy) {
    kind = key = QStringLiteral("busy");
  } else if (!_parts.state) {
    if (_offlineApi) {
      kind = QStringLiteral("noServer");
      key = kind + ptrKey(_offlineApi.get());
    } else {
      kind = QStringLiteral("login");
      key = kind + _server + QLatin1Char('|') + _notice.value_or(QString());
    }
  } else {
    kind = QStringLiteral("home");
    key = kind + ptrKey(_parts.state);
  }
  if (key == _shownKey && _shown) return;

  QPointer<Gate> self(this);
  QWidget* view = nullptr;
  if (kind == QLatin1String("passwordChange")) {
    view = _views.passwordChange(
        session->api,
        [self] {
          if (!self) return;
          auto done = [](QPointer<Gate> g) -> QCoro::Task<> {
            if (!g) co_return;
            co_await g->_signOut(true);
            if (g) {
              g->_notice = QStringLiteral("Пароль изменён. Войдите с новым паролем.");
              g->_redraw();
            }
          };
          platform::outliving([&] { return done(self); });
        },
        [self] {
          if (self) platform::outliving([&] { return self->_signOut(false); });
        });
  } else if (kind == QLatin1String("consent")) {
    std::weak_ptr<Session> weak = session;
    view = _views.consent(
        session->consent,
        [self, weak] {
          auto s = weak.lock();
          if (!self || !s || self->_session != s || !s->consentAnswer) return;
          s->consentYes = true;
          s->consentAnswer->set();
        },
        [self] {
          if (self) platform::outliving([&] { return self->_signOut(false); });
        });
  } else if (kind == QLatin1String("busy")) {
    view = _views.busy();
  } else if (kind == QLatin1String("noServer")) {
    auto retry = [self]() -> QCoro::Task<bool> {
      if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
      return self->_retry();
    };
    view = _views.noServer(_server, retry);
  } else if (kind == QLatin1String("login")) {
    GateViews::LoginArgs args;
    args.server = _server;
    args.notice = _notice;
    args.makeApi = _services.api;
    args.prefs = &_services.prefs();
    args.enter = [self](std::shared_ptr<Api> api) -> QCoro::Task<bool> {
      if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
      return self->_enter(std::move(api));
    };
    view = _views.login(std::move(args));
  } else {
    view = _views.home(_parts, [self] {
      if (self) platform::outliving([&] { return self->_signOut(false); });
    });
  }
  if (!view) view = new QWidget;
  view->setObjectName(kind);
  _stack->addWidget(view);
  _stack->setCurrentWidget(view);
  if (_shown) {
    _stack->removeWidget(_shown);
    _shown->hide();
    _shown->deleteLater();
  }
  _quitOnFirstPaint(view, kind);
  // The busy mark is no view of the session's: what waits for the first
  // frame waits for the next.
  if (kind != QLatin1String("busy") && platform::FirstFrame::waiting()) new ReleaseOnPaint(view);
  _shown = view;
  _shownKind = kind;
  _shownKey = key;
  Q_EMIT viewChanged(kind);
}
