// velmora-web: WebPage on QtWebEngine, one page per tab in the browser's own
// profile (its cookies and sign-ins kept apart from the user's browsers).

#include <QOpenGLContext>
#include <QPointer>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "browser/web_page.h"

#include <unistd.h>

namespace browser {
namespace {

QWebEngineProfile* browserProfile() {
  static QPointer<QWebEngineProfile> profile;
  if (!profile) {
    // Chromium refuses its sandbox to root and then ends the whole program:
    // as root the pages run without it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
      qWarning("velmora-web: running as root, the pages run without Chromium's sandbox");
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    profile = new QWebEngineProfile(QStringLiteral("velmora-browser"));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  }
  return profile;
}

PageLoad loadOf(const QWebEngineLoadingInfo& info) {
  PageLoad load;
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus: load.status = PageLoad::Status::started; break;
    case QWebEngineLoadingInfo::LoadSucceededStatus: load.status = PageLoad::Status::succeeded; break;
    case QWebEngineLoadingInfo::LoadStoppedStatus: load.status = PageLoad::Status::stopped; break;
    case QWebEngineLoadingInfo::LoadFailedStatus: load.status = PageLoad::Status::failed; break;
  }
  load.url = info.url().isEmpty() ? QString() : info.url().toString(QUrl::FullyEncoded);
  load.errorCode = info.errorCode();
  switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::CertificateErrorDomain: load.domain = PageLoad::Domain::certificate; break;
    case QWebEngineLoadingInfo::DnsErrorDomain: load.domain = PageLoad::Domain::dns; break;
    default: load.domain = PageLoad::Domain::other; break;
  }
  load.errorText = info.errorString();
  return load;
}

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  WebPageHost* host = nullptr;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return host && host->acceptNavigation(url.toString(QUrl::FullyEncoded), isMainFrame);
  }

  QWebEnginePage* createWindow(WebWindowType) override {
    // A stand-in page only learns the address and hands it over.
    auto* popup = new QWebEnginePage(profile(), this);
    QPointer<Page> self(this);
    connect(popup, &QWebEnginePage::urlChanged, this, [self, popup](const QUrl& url) {
      if (url.isEmpty()) return;
      popup->deleteLater();
      if (self && self->host) self->host->popupOpened(url.toString(QUrl::FullyEncoded));
    });
    return popup;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

class QtWebPage final : public WebPage {
 public:
  explicit QtWebPage(WebPageHost* host) {
    _view = new QWebEngineView;
    _page = new Page(browserProfile(), _view);
    _page->host = host;
    _view->setPage(_page);
    QWebEngineSettings* s = _page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page's script cannot leave the web by itself; a tap on an app link
    // reaches acceptNavigationRequest, which asks the host.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    QObject::connect(_page, &QWebEnginePage::urlChanged, _page, [page = _page.data()](const QUrl& url) {
      if (page->host) page->host->urlChanged(url.toString(QUrl::FullyEncoded));
    });
    QObject::connect(_page, &QWebEnginePage::titleChanged, _page, [page = _page.data()](const QString& title) {
      if (page->host) page->host->titleChanged(title);
    });
    QObject::connect(_page, &QWebEnginePage::loadingChanged, _page,
                     [page = _page.data()](const QWebEngineLoadingInfo& info) {
                       if (page->host) page->host->loadChanged(loadOf(info));
                     });
  }

  ~QtWebPage() override {
    if (_page) _page->host = nullptr;
    if (_view) _view->deleteLater();
  }

  QWidget* view() override { return _view; }

  void load(const QString& url) override {
    if (_page) _page->load(QUrl(url));
  }

  void runJs(const QString& script, std::function<void(const QVariant&)> done) override {
    if (!_page) return done(QVariant());
    _page->runJavaScript(script, QWebEngineScript::ApplicationWorld, std::move(done));
  }

  void trigger(Action action) override {
    if (!_page) return;
    switch (action) {
      case Action::back: _page->triggerAction(QWebEnginePage::Back); break;
      case Action::forward: _page->triggerAction(QWebEnginePage::Forward); break;
      case Action::reload: _page->triggerAction(QWebEnginePage::Reload); break;
      case Action::stop: _page->triggerAction(QWebEnginePage::Stop); break;
    }
  }

  bool canGoBack() const override { return _page && _page->history()->canGoBack(); }
  bool canGoForward() const override { return _page && _page->history()->canGoForward(); }

 private:
  QPointer<QWebEngineView> _view;
  QPointer<Page> _page;
};

}  // namespace
}  // namespace browser

extern "C" Q_DECL_EXPORT browser::WebPage* velmora_web_open(browser::WebPageHost* host) {
  // Without the shared context (an application made before
  // platform::setApplicationAttributes) the engine crashes at its first profile.
  if (!QOpenGLContext::globalShareContext()) {
    qWarning("velmora-web: no page, the application was made without Qt::AA_ShareOpenGLContexts");
    return nullptr;
  }
  return new browser::QtWebPage(host);
}
