// velmora-web: WebPage on QtWebEngine, one page per tab in the browser's own
// profile (its cookies and sign-ins kept apart from the user's browsers).

#include <QHostAddress>
#include <QOpenGLContext>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "browser/web_page.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <memory>

namespace browser {
namespace {

constexpr int kHttpCacheBytes = 1 << 20;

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
    // Left to itself the engine sizes the memory cache by the machine's RAM
    // (tens of MB), and each new page's copy stayed for the process's life.
    // It keeps no entry over an eighth of its size: small scripts, styles and
    // pictures a site's pages share, not whole big pages.
    profile->setHttpCacheMaximumSize(kHttpCacheBytes);
  }
  return profile;
}

// Whether `chain` (the site's certificate first) leads to one of `roots`
// and names `host`, as OpenSSL checks it.
bool chainsTo(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& roots, const QString& host) {
  if (chain.isEmpty() || roots.isEmpty() || host.isEmpty()) return false;
  auto x509 = [](const QSslCertificate& c) {
    const QByteArray der = c.toDer();
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &p, long(der.size()));
  };
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> rest(
      sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  std::unique_ptr<X509, decltype(&X509_free)> leaf(x509(chain.first()), &X509_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          &X509_STORE_CTX_free);
  if (!store || !rest || !leaf || !context) return false;
  for (const QSslCertificate& root : roots) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(x509(root), &X509_free);
    if (!cert || X509_STORE_add_cert(store.get(), cert.get()) != 1) return false;
  }
  for (qsizetype i = 1; i < chain.size(); ++i) {
    X509* cert = x509(chain[i]);
    if (!cert || sk_X509_push(rest.get(), cert) <= 0) {
      X509_free(cert);
      return false;
    }
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), rest.get()) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  const QByteArray name = host.toUtf8();
  const bool named = QHostAddress(host).isNull()
                         ? X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size()) == 1
                         : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
  return named && X509_verify_cert(context.get()) == 1;
}

// A development server's page (its authority named by VELMORA_TRUST_CA, as
// the app's own requests trust it) opens; any other certificate error stands.
bool trustedForDevelopment(const QWebEngineCertificateError& error) {
  if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid) return false;
  const QString path = qEnvironmentVariable("VELMORA_TRUST_CA");
  if (path.isEmpty()) return false;
  const QList<QSslCertificate> roots =
      QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
  return chainsTo(error.certificateChain(), roots, error.url().host());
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
    QObject::connect(_page, &QWebEnginePage::certificateError, _page, [](const QWebEngineCertificateError& error) {
      if (!trustedForDevelopment(error)) return;
      QWebEngineCertificateError accepted = error;
      accepted.acceptCertificate();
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
  // Without the shared context (made by openWebPage before it loads this
  // library) the engine crashes at its first profile.
  if (!QOpenGLContext::globalShareContext()) {
    qWarning("velmora-web: no page, no OpenGL context is shared with the pages");
    return nullptr;
  }
  return new browser::QtWebPage(host);
}
