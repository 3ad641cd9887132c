#include "browser/web_engine.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include "browser/address.h"
#include "browser/link_prefs.h"
#include "core/failures.h"
#include "core/link_target.h"

#ifdef VELMORA_WEBENGINE
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

VELMORA_LOG_AREA("velmora.browser")

namespace browser {

int& scriptLimitMs() {
  static int limit = 15000;
  return limit;
}

bool webEngineBuilt() {
#ifdef VELMORA_WEBENGINE
  return true;
#else
  return false;
#endif
}

#ifdef VELMORA_WEBENGINE

namespace {

bool staysOnTheWeb(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  return isWebLink(text) || text == QLatin1String("about:blank");
}

// The kind word of a failed load.
std::optional<QString> kindOf(const QWebEngineLoadingInfo& info) {
  switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::CertificateErrorDomain:
      return QStringLiteral("failedSslHandshake");
    case QWebEngineLoadingInfo::DnsErrorDomain:
      return QStringLiteral("hostLookup");
    default:
      break;
  }
  switch (info.errorCode()) {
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
  if (info.errorCode() <= -200 && info.errorCode() > -300) return QStringLiteral("failedSslHandshake");
  return std::nullopt;
}

QWebEngineProfile* browserProfile() {
  static QPointer<QWebEngineProfile> profile;
  if (!profile) {
    profile = new QWebEngineProfile(QStringLiteral("velmora-browser"));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  }
  return profile;
}

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, SchemeLinkGate* gate, QObject* parent)
      : QWebEnginePage(profile, parent), _gate(gate) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (staysOnTheWeb(url)) return true;
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!isMainFrame && (text == QLatin1String("about:srcdoc"))) return true;
    if (_gate) _gate->offer(text);
    return false;
  }

  QWebEnginePage* createWindow(WebWindowType) override {
    // A pop-up or a link to a new window opens here: the stand-in page only
    // learns the address and hands it over.
    auto* popup = new QWebEnginePage(profile(), this);
    QPointer<Page> self(this);
    connect(popup, &QWebEnginePage::urlChanged, this, [self, popup](const QUrl& url) {
      if (url.isEmpty()) return;
      popup->deleteLater();
      if (!self) return;
      if (staysOnTheWeb(url)) self->load(url);
      else if (self->_gate) self->_gate->offer(url.toString(QUrl::FullyEncoded));
    });
    return popup;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  QPointer<SchemeLinkGate> _gate;
};

class WebEngineBrowser : public BrowserEngine {
 public:
  WebEngineBrowser() {
    _gate = new SchemeLinkGate(this);
    _view = new QWebEngineView;
    _page = new Page(browserProfile(), _gate, _view);
    _view->setPage(_page);
    _gate->context = _view;
    _page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    _page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page's script cannot leave the web by itself; a tap on an app link
    // reaches acceptNavigationRequest, which asks the user.
    _page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    connect(_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
      if (staysOnTheWeb(url)) _set(_v().copyWith({.url = url.toString(QUrl::FullyEncoded)}));
      _history();
    });
    connect(_page, &QWebEnginePage::titleChanged, this,
            [this](const QString& title) { _set(_v().copyWith({.title = title})); });
    connect(_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
      switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
          _set(_v().copyWith({.loading = true, .clearError = true}));
          break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus:
          _set(_v().copyWith({.loading = false}));
          break;
        case QWebEngineLoadingInfo::LoadFailedStatus: {
          if (info.errorCode() == -3) {  // ABORTED: a cancelled navigation
            _set(_v().copyWith({.loading = false}));
            break;
          }
          const std::optional<QString> kind = kindOf(info);
          const QString failed = info.url().isEmpty() ? _v().url : info.url().toString(QUrl::FullyEncoded);
          _set(_v().copyWith({.loading = false,
                              .error = QStringLiteral("Страница не открылась"),
                              .errorReason = describeLoadError(info.errorString(), kind),
                              .errorUrl = isWebLink(failed) ? failed : _v().url}));
          break;
        }
      }
      _history();
    });
  }

  ~WebEngineBrowser() override { dispose(); }

  void load(const QString& address) override {
    _set(_v().copyWith({.url = address, .loading = true, .clearError = true}));
    if (_page && isWebLink(address)) _page->load(QUrl(address));
  }

  QCoro::Task<std::optional<QString>> runJs(QString script) override {
    if (!_page || disposed()) co_return std::nullopt;
    auto box = std::make_shared<std::optional<ScriptValue>>();
    auto* done = new Flag;
    QPointer<Flag> signal(done);
    const QPointer<WebEngineBrowser> self(this);
    _page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [box, signal](const QVariant& v) {
      if (!signal) return;
      switch (v.typeId()) {
        case QMetaType::QString:
          *box = ScriptValue(v.toString());
          break;
        case QMetaType::Bool:
          *box = ScriptValue(v.toBool());
          break;
        case QMetaType::Int:
        case QMetaType::Double:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
          *box = ScriptValue(v.toDouble());
          break;
        default:
          *box = ScriptValue(std::monostate{});
      }
      signal->raise();
    });
    QTimer::singleShot(scriptLimitMs(), done, [done] { done->raise(); });
    if (!done->up()) co_await qCoro(done, &Flag::raised);
    done->deleteLater();
    if (!self || self->disposed() || !*box) co_return std::nullopt;
    co_return scriptResultText(**box);
  }

  void back() override {
    if (_page) _page->triggerAction(QWebEnginePage::Back);
  }
  void forward() override {
    if (_page) _page->triggerAction(QWebEnginePage::Forward);
  }
  void reload() override {
    if (_page) _page->triggerAction(QWebEnginePage::Reload);
  }
  void stop() override {
    if (_page) _page->triggerAction(QWebEnginePage::Stop);
  }
  QWidget* view() override { return _view; }

  void dispose() override {
    if (disposed()) return;
    BrowserEngine::dispose();
    if (_page) _page->disconnect(this);
    if (_view) _view->deleteLater();
  }

 private:
  void _history() {
    if (!_page) return;
    QWebEngineHistory* h = _page->history();
    _set(_v().copyWith({.canBack = h->canGoBack(), .canForward = h->canGoForward()}));
  }

  QPointer<QWebEngineView> _view;
  QPointer<Page> _page;
  SchemeLinkGate* _gate = nullptr;
};

}  // namespace

std::optional<BrowserEngineFactory> defaultBrowserEngineFactory() {
  if (qEnvironmentVariableIntValue("VELMORA_HEADLESS") == 1) return std::nullopt;
  return BrowserEngineFactory([]() -> BrowserEngine* { return new WebEngineBrowser; });
}

#else

std::optional<BrowserEngineFactory> defaultBrowserEngineFactory() { return std::nullopt; }

#endif

}  // namespace browser
