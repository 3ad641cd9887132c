#include "browser/web_engine.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>
#include <QtGui/private/qopenglcontext_p.h>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "browser/address.h"
#include "browser/link_prefs.h"
#include "browser/web_page.h"
#include "browser/window_composition.h"
#include "core/failures.h"
#include "core/link_target.h"
#include "core/module_entry.h"
#include "files/media_player.h"
#include "platform/heap.h"
#include "reply/script_engines.h"

VELMORA_LOG_AREA("velmora.browser")

namespace browser {

namespace {
// How long a page script may take before it counts as unanswered.
constexpr int kScriptLimitMs = 15000;
constexpr int kLaterGiveBackMs = 3000;
// After the first page of an engine's start has loaded: the start has run.
constexpr int kAfterStartMs = 2000;
}  // namespace

bool webEngineBuilt() {
#ifdef VELMORA_WEBENGINE
  return true;
#else
  return false;
#endif
}

// ---- The library ------------------------------------------------------------------------------

QString& webLibraryPath() {
  static QString path;
  return path;
}

namespace {

// The pages draw through an OpenGL context that the windows' contexts share.
// Qt makes one at the application's start when asked to, and loads the GL
// stack with it; it is made here instead, before the engine loads, so the
// app pays for GL only once a page opens. Contexts made after it share it.
void makeShareContext() {
#if QT_CONFIG(opengl)
  if (qt_gl_global_share_context()) return;
  auto* context = new QOpenGLContext;
  context->setFormat(QSurfaceFormat::defaultFormat());
  if (!context->create()) qCWarning(lcArea, "no OpenGL context for the pages; they draw without the GPU");
  qt_gl_set_global_share_context(context);
  // Gone before the platform it was made on.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [context] {
    if (qt_gl_global_share_context() == context) qt_gl_set_global_share_context(nullptr);
    delete context;
  });
#endif
}

}  // namespace

namespace {

// The libraries mapped before the first page: those mapped since came with
// the engine (QtWebEngine, Qt Quick, the GL stack) and serve only its pages.
std::vector<std::string>& beforeTheEngine() {
  static std::vector<std::string> paths;
  return paths;
}

int livePages = 0;
// Whether the pages of the engine's last start were let go of once its first
// page had loaded.
bool startLetGo = false;

// The resident code and read-only data of what the engine brought: read
// again, from the page cache, as far as its pages still run it.
void pageOutTheEngine() {
  if (beforeTheEngine().empty()) return;
  const std::vector<std::string> now = platform::mappedLibraries();
  std::vector<std::string> came;
  std::set_difference(now.begin(), now.end(), beforeTheEngine().begin(), beforeTheEngine().end(),
                      std::back_inserter(came));
  platform::pageOutLibraries(came);
  // Where the program itself links the engine; the engine's resource packs;
  // the parts of ICU its pages read (the app reads again what it uses).
  for (const char* name : {"libQt6WebEngine", "qtwebengine", "libicu"}) platform::pageOutLibrary(name);
}

// A page has loaded: the first one of a start lets go, while it shows, of
// what only the start ran (most of Chromium's code it read, the GL driver's
// shader compiler, mapped already when a video has played) and of what the
// compiler freed.
void pageLoaded() {
  if (startLetGo) return;
  startLetGo = true;
  QTimer::singleShot(kAfterStartMs, qApp, [] {
    if (livePages == 0) return;
    pageOutTheEngine();
    platform::pageOutLibrary("libLLVM");
    platform::giveBackFreedHeap();
  });
}

}  // namespace

void letGoOfEnginePages() {
  if (livePages > 0 || beforeTheEngine().empty()) return;
  // The windows the pages showed in compose without GL again.
  composeWindowsWithoutGl();
  pageOutTheEngine();
  // The engine's start read again what their own users had paged out:
  // Qt Qml's code (through Qt Quick), the media stack's headers.
  rich::letGoOfScriptLibrary();
  files::letGoOfMediaPages();
  // What Chromium's threads freed as the page and its services went;
  // what they free later, a while on.
  platform::giveBackFreedHeap();
  QTimer::singleShot(kLaterGiveBackMs, qApp, [] {
    if (livePages > 0) return;
    composeWindowsWithoutGl();
    platform::giveBackFreedHeap();
  });
}

std::unique_ptr<WebPage> openWebPage(WebPageHost* host) {
  if (beforeTheEngine().empty()) beforeTheEngine() = platform::mappedLibraries();
  if (livePages == 0) {
    // What other screens freed goes back before the engine's start takes its share.
    files::letGoOfMediaPages();
    platform::giveBackFreedHeap();
  }
  makeShareContext();
  static core::ModuleEntry library(QStringLiteral("velmora-web"), VELMORA_WEB_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraWebEntry>(webLibraryPath(), &why);
  if (!entry) {
    qCWarning(lcArea, "no web page: %s", qPrintable(why));
    return nullptr;
  }
  std::unique_ptr<WebPage> page(entry(host));
  // The engine's start has run with the first page made: what only it read
  // goes before the page's load reads its own share.
  if (page && livePages == 0) pageOutTheEngine();
  return page;
}

// ---- What a page may do -----------------------------------------------------------------------

namespace {
bool staysOnTheWeb(const QString& url) { return isWebLink(url) || url == QLatin1String("about:blank"); }
}  // namespace

bool pageMayGo(const QString& url, bool mainFrame) {
  return staysOnTheWeb(url) || (!mainFrame && url == QLatin1String("about:srcdoc"));
}

std::optional<QString> loadErrorKind(const PageLoad& load) {
  switch (load.domain) {
    case PageLoad::Domain::certificate: return QStringLiteral("failedSslHandshake");
    case PageLoad::Domain::dns: return QStringLiteral("hostLookup");
    case PageLoad::Domain::other: break;
  }
  switch (load.errorCode) {
    case -105:  // NAME_NOT_RESOLVED
    case -137:  // NAME_RESOLUTION_FAILED
      return QStringLiteral("hostLookup");
    case -7:    // TIMED_OUT
    case -118:  // CONNECTION_TIMED_OUT
      return QStringLiteral("timeout");
    case -100:  // CONNECTION_CLOSED
    case -101:  // CONNECTION_RESET
    case -102:  // CONNECTION_REFUSED
    case -104:  // CONNECTION_FAILED
    case -109:  // ADDRESS_UNREACHABLE
      return QStringLiteral("connect");
    case -103:  // CONNECTION_ABORTED
    case -324:  // EMPTY_RESPONSE
      return QStringLiteral("io");
    case -310:  // TOO_MANY_REDIRECTS
      return QStringLiteral("redirectLoop");
    case -300:  // INVALID_URL
      return QStringLiteral("badUrl");
    case -301:  // DISALLOWED_URL_SCHEME
    case -302:  // UNKNOWN_URL_SCHEME
      return QStringLiteral("unsupportedScheme");
    default:
      break;
  }
  if (load.errorCode <= -200 && load.errorCode > -300) return QStringLiteral("failedSslHandshake");
  return std::nullopt;
}

BrowserValue valueAfterLoad(const BrowserValue& now, const PageLoad& load) {
  switch (load.status) {
    case PageLoad::Status::started:
      return now.copyWith({.loading = true, .clearError = true});
    case PageLoad::Status::succeeded:
    case PageLoad::Status::stopped:
      return now.copyWith({.loading = false});
    case PageLoad::Status::failed:
      break;
  }
  if (load.errorCode == -3) return now.copyWith({.loading = false});  // ABORTED: a cancelled navigation
  const QString failed = load.url.isEmpty() ? now.url : load.url;
  return now.copyWith({.loading = false,
                       .error = QStringLiteral("Страница не открылась"),
                       .errorReason = describeLoadError(load.errorText, loadErrorKind(load)),
                       .errorUrl = isWebLink(failed) ? failed : now.url});
}

ScriptValue scriptValueOf(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QString:
      return v.toString();
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toDouble();
    default:
      return std::monostate{};
  }
}

// ---- The engine -------------------------------------------------------------------------------

namespace {

class WebPageBrowser : public BrowserEngine, private WebPageHost {
 public:
  // The page reports to this engine from its first moment on.
  static WebPageBrowser* open(const std::function<std::unique_ptr<WebPage>(WebPageHost*)>& make) {
    auto* engine = new WebPageBrowser;
    engine->_page = make(engine);
    if (!engine->_page) {
      delete engine;
      return nullptr;
    }
    engine->_gate->context = engine->_page->view();
    if (livePages++ == 0) startLetGo = false;
    return engine;
  }

  ~WebPageBrowser() override { dispose(); }

  void load(const QString& address) override {
    _set(_v().copyWith({.url = address, .loading = true, .clearError = true}));
    if (_page && isWebLink(address)) _page->load(address);
  }

  QCoro::Task<std::optional<QString>> runJs(QString script) override {
    if (!_page || disposed()) co_return std::nullopt;
    auto box = std::make_shared<std::optional<ScriptValue>>();
    auto* done = new Flag;
    QPointer<Flag> signal(done);
    const QPointer<WebPageBrowser> self(this);
    _page->runJs(script, [box, signal](const QVariant& v) {
      if (!signal) return;
      *box = scriptValueOf(v);
      signal->raise();
    });
    QTimer::singleShot(kScriptLimitMs, done, [done] { done->raise(); });
    if (!done->up()) co_await qCoro(done, &Flag::raised);
    done->deleteLater();
    if (!self || self->disposed() || !*box) co_return std::nullopt;
    co_return scriptResultText(**box);
  }

  void back() override { _trigger(WebPage::Action::back); }
  void forward() override { _trigger(WebPage::Action::forward); }
  void reload() override { _trigger(WebPage::Action::reload); }
  void stop() override { _trigger(WebPage::Action::stop); }
  QWidget* view() override { return _page ? _page->view() : nullptr; }

  void dispose() override {
    if (disposed()) return;
    BrowserEngine::dispose();
    if (_page) --livePages;
    _page.reset();
  }

 private:
  WebPageBrowser() { _gate = new SchemeLinkGate(this); }

  bool acceptNavigation(const QString& url, bool mainFrame) override {
    if (pageMayGo(url, mainFrame)) return true;
    _gate->offer(url);
    return false;
  }
  void popupOpened(const QString& url) override {
    if (staysOnTheWeb(url)) {
      if (_page) _page->load(url);
    } else {
      _gate->offer(url);
    }
  }
  void urlChanged(const QString& url) override {
    if (staysOnTheWeb(url)) _set(_v().copyWith({.url = url}));
    _history();
  }
  void titleChanged(const QString& title) override { _set(_v().copyWith({.title = title})); }
  void loadChanged(const PageLoad& load) override {
    if (load.status == PageLoad::Status::succeeded) pageLoaded();
    _set(valueAfterLoad(_v(), load));
    _history();
  }

  void _trigger(WebPage::Action action) {
    if (_page) _page->trigger(action);
  }
  void _history() {
    if (_page) _set(_v().copyWith({.canBack = _page->canGoBack(), .canForward = _page->canGoForward()}));
  }

  std::unique_ptr<WebPage> _page;
  SchemeLinkGate* _gate = nullptr;
};

}  // namespace

BrowserEngine* pageEngine(const std::function<std::unique_ptr<WebPage>(WebPageHost*)>& open) {
  return WebPageBrowser::open(open);
}

BrowserEngineFactory webPageFactory() {
  return []() -> BrowserEngine* { return pageEngine(&openWebPage); };
}

std::optional<BrowserEngineFactory> defaultBrowserEngineFactory() {
  if (!webEngineBuilt() || qEnvironmentVariableIntValue("VELMORA_HEADLESS") == 1) return std::nullopt;
  return webPageFactory();
}

}  // namespace browser
