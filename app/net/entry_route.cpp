#include "net/entry_route.h"

#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async_timeout.h"
#include "core/json.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "core/failures.h"

Q_LOGGING_CATEGORY(lcNet, "net")

namespace net {

namespace {

using namespace std::chrono_literals;

const QString kModeKey = QStringLiteral("kavri.entry_mode");
const QString kHintKey = QStringLiteral("kavri.entry_auto_hint");
const QString kClosedText = QStringLiteral("HTTP request failed. Client is already closed.");
const QString kGatewaySilent = QStringLiteral("московский шлюз не ответил");
const QString kChinaSilent = QStringLiteral("китайский релей не ответил");

// How long a check stays fresh: a usable way, and a way that is needed but
// not usable.
constexpr auto kFreshUsable = 600s;
constexpr auto kFreshUnusable = 60s;

std::shared_ptr<EntryRoute>& currentRoute() {
  static std::shared_ptr<EntryRoute> route;
  return route;
}

bool isOfficialHost(const QUrl& url) {
  return url.host().compare(platform::kDefaultServerHost, Qt::CaseInsensitive) == 0;
}

// Trimmed and upper-cased; a country only when exactly two letters A to Z.
std::optional<QString> countryCode(const QString& text) {
  const QString code = text.trimmed().toUpper();
  if (code.size() != 2) return std::nullopt;
  for (QChar c : code)
    if (c < u'A' || c > u'Z') return std::nullopt;
  return code;
}

HttpRoute directRoute(const EntryRoute::Settings& s, const QUrl& url) {
  if (s.directAddress.isEmpty() || !isOfficialHost(url)) return {};
  return HttpRoute{.address = s.directAddress, .port = s.directPort};
}

HttpRoute gatewayRoute(const EntryRoute::Settings& s, int port) {
  return HttpRoute{.address = s.gatewayAddress, .port = port, .serverName = platform::kDefaultServerHost.toString()};
}

HttpRoute chinaRoute(const EntryRoute::Settings& s, int port) {
  return HttpRoute{.address = s.chinaAddress, .port = port, .serverName = s.chinaAddress};
}

void trust(HttpClient& client, const EntryRoute::Settings& s) {
  const QByteArray& pem = s.trustedCertificates;
  if (!pem.isEmpty()) client.setTrustedCertificates(pem);
}

HttpError closedError(const QUrl& url) {
  return HttpError(HttpErrorKind::ClientClosed, kClosedText, url, true);
}

struct ProbeAnswer {
  int status = 0;
  QByteArray edge;
  QByteArray body;
};

// One GET of the official host along `via`, redirects off, each step within
// the probe limit. None on any failure; the client is shut right after.
// `s` is the route's own, which outlives its checks.
QCoro::Task<std::optional<ProbeAnswer>> probe(const EntryRoute::Settings& s, QString path, HttpRoute via) {
  const std::chrono::milliseconds limit = s.probeStep;
  HttpClient client;
  client.setConnectTimeout(s.connectBudget);
  trust(client, s);

  auto abort = std::make_shared<AbortTrigger>();
  QTimer step;
  step.setSingleShot(true);
  QObject::connect(&step, &QTimer::timeout, [abort] { abort->fire(); });

  HttpRequest req;
  req.url = QUrl(QStringLiteral("https://") + platform::kDefaultServerHost.toString() + path);
  req.followRedirects = false;
  req.route = std::move(via);
  req.abort = abort;

  std::optional<ProbeAnswer> out;
  try {
    step.start(limit);
    std::shared_ptr<HttpResponse> res = co_await client.send(std::move(req));
    step.start(limit);
    ProbeAnswer answer;
    answer.status = res->status();
    answer.edge = res->header("x-kavri-edge");
    answer.body = co_await res->readAll();
    out = std::move(answer);
  } catch (...) {
    // Probes never fail: no answer.
    logDropped(lcNet(), "an entry probe");
  }
  step.stop();
  client.close(true);
  co_return out;
}

int probePort(int port) { return port > 0 ? port : 443; }

}  // namespace

QString entryModeName(EntryMode mode) {
  switch (mode) {
    case EntryMode::Direct:
      return QStringLiteral("direct");
    case EntryMode::Moscow:
      return QStringLiteral("moscow");
    case EntryMode::China:
      return QStringLiteral("china");
    case EntryMode::Auto:
      return QStringLiteral("auto");
  }
  return QStringLiteral("auto");
}

// ---------------------------------------------------------------------------
// The process's route and its settings

EntryRoute& EntryRoute::instance() {
  auto& route = currentRoute();
  if (!route) route = std::make_shared<EntryRoute>();
  return *route;
}

EntryRoute::EntryRoute() : EntryRoute(Settings()) {}

EntryRoute::EntryRoute(Settings settings) : _settings(std::move(settings)) {}

EntryRoute& EntryRoute::startForProcess() { return startForProcess(Settings()); }

EntryRoute& EntryRoute::startForProcess(Settings settings) {
  currentRoute() = std::make_shared<EntryRoute>(std::move(settings));
  return *currentRoute();
}

EntryRoute::Clock::time_point EntryRoute::now() const {
  const auto& clock = _settings.clock;
  return clock ? clock() : Clock::now();
}

bool EntryRoute::official(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return (scheme == u"https" || scheme == u"wss") && isOfficialHost(url);
}

std::optional<QString> EntryRoute::traceCountry(const QString& text) {
  for (const QString& line : text.split(u'\n')) {
    if (line.startsWith(u"loc=")) return countryCode(line.mid(4));
  }
  return std::nullopt;
}

EntryMode EntryRoute::modeOf(const QString& value) {
  const QString name = value.trimmed().toLower();
  if (name == u"china") return EntryMode::China;
  if (name == u"moscow") return EntryMode::Moscow;
  if (name == u"direct") return EntryMode::Direct;
  return EntryMode::Auto;
}

// ---------------------------------------------------------------------------
// Derived values and the label

bool EntryRoute::_mayNeedGateway() const { return _traceFailed || _country == u"RU"; }

bool EntryRoute::_mayNeedChina() const { return !_traceFailed && _country == u"CN"; }

bool EntryRoute::viaChina() const {
  if (_mode == EntryMode::China) return _chinaOk;
  if (_mode == EntryMode::Auto) return _chinaOk && _mayNeedChina();
  return false;
}

bool EntryRoute::viaGateway() const {
  if (_mode == EntryMode::Moscow) return _gatewayOk;
  if (_mode == EntryMode::Auto) return _gatewayOk && _mayNeedGateway() && !viaChina();
  return false;
}

EntryRoute::Way EntryRoute::_activeWay() const {
  if (viaChina()) return Way::China;
  if (viaGateway()) return Way::Gateway;
  return Way::Direct;
}

QString EntryRoute::describe() const {
  if (viaChina()) return QStringLiteral("Китай (ГЖ→ГК)");
  const QString way = viaGateway() ? QStringLiteral("Москва") : QStringLiteral("Напрямую");
  if (_country) return way + QStringLiteral(" (") + *_country + u')';
  if (_traceFailed) return way + QStringLiteral(" (страна не ответила)");
  if (viaGateway() || _mode == EntryMode::Direct) return way;
  return way + QStringLiteral(" (?)");
}

void EntryRoute::_tell(const QString& reason) {
  const Way way = _activeWay();
  if (way != _lastWay) {
    _lastWay = way;
    ++_wayGen;
  }
  QString line = QStringLiteral("вход к серверу: ") + describe();
  if (!reason.isEmpty()) line += QStringLiteral(" — ") + reason;
  if (line == _lastLine) return;
  _lastLine = line;
  qCDebug(lcNet).noquote() << line;
}

// ---------------------------------------------------------------------------
// Connections

HttpRoute EntryRoute::_directRoute(const QUrl& url) const { return directRoute(_settings, url); }

EntryRoute::Hop EntryRoute::connect(const QUrl& url) const {
  const Settings& s = _settings;
  if (official(url)) {
    if (viaChina()) return Hop{.way = Way::China, .route = chinaRoute(s, s.chinaPort)};
    if (viaGateway()) return Hop{.way = Way::Gateway, .route = gatewayRoute(s, s.gatewayPort)};
  }
  return Hop{.way = Way::Direct, .route = _directRoute(url)};
}

std::unique_ptr<HttpClient> EntryRoute::httpClient() {
  auto client = std::make_unique<HttpClient>();
  trust(*client, _settings);
  std::weak_ptr<EntryRoute> weak = weak_from_this();
  client->setRouter([weak](const QUrl& url) -> std::optional<HttpRoute> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->connect(url).route;
  });
  return client;
}

std::shared_ptr<RoutedClient> EntryRoute::client() {
  return std::make_shared<RoutedClient>(shared_from_this());
}

void EntryRoute::_connected(Way way) {
  if (way == Way::Gateway) _gatewayTimeouts = 0;
  if (way == Way::China) _chinaTimeouts = 0;
}

void EntryRoute::_connectFailed(Way way, HttpErrorKind kind) {
  if (way == Way::Direct) return;
  quint64& timeouts = way == Way::Gateway ? _gatewayTimeouts : _chinaTimeouts;
  const bool timeout = kind == HttpErrorKind::ConnectTimeout;
  if (timeout) ++timeouts;
  // One time-out alone is forgiven.
  if (timeout && timeouts <= 1) return;
  if (way == Way::Gateway)
    gatewayFailed(httpErrorKindName(kind));
  else
    chinaFailed(httpErrorKindName(kind));
}

void EntryRoute::gatewayFailed(const QString& reason) {
  ++_gatewayFailures;
  _gatewayTimeouts = 0;
  if (!_gatewayOk) return;
  _gatewayOk = false;
  _lastCheck = now();
  _tell(QStringLiteral("шлюз: сбой (") + reason + u')');
}

void EntryRoute::chinaFailed(const QString& reason) {
  ++_chinaFailures;
  _chinaTimeouts = 0;
  if (!_chinaOk) return;
  _chinaOk = false;
  _lastCheck = now();
  _tell(QStringLiteral("китайский релей: сбой (") + reason + u')');
}

void EntryRoute::answered(const QUrl& url, int status, const QByteArray& server,
                          const QByteArray& edgeFail) {
  if (!isOfficialHost(url)) return;
  const QString reason = QStringLiteral("ответ ") + QString::number(status);
  if (viaChina() && (status == 502 || status == 503 || status == 504) &&
      !edgeFail.trimmed().isEmpty()) {
    chinaFailed(reason);
  } else if (viaGateway() && (status == 502 || status == 504) && server.contains("openresty")) {
    gatewayFailed(reason);
  }
}

// ---------------------------------------------------------------------------
// Checks

QCoro::Task<std::optional<QString>> EntryRoute::_cloudflareCountry(const Settings& s) {
  const QString path = s.tracePath;
  HttpRoute via = directRoute(s, QUrl(QStringLiteral("https://") + platform::kDefaultServerHost.toString()));
  std::optional<ProbeAnswer> answer = co_await probe(s, path, std::move(via));
  if (!answer || answer->status != 200) co_return std::nullopt;
  co_return traceCountry(QString::fromUtf8(answer->body));
}

QCoro::Task<std::optional<QString>> EntryRoute::_chinaCloudflareCountry(const Settings& s) {
  const QString path = s.tracePath;
  HttpRoute via = chinaRoute(s, probePort(s.chinaPort));
  std::optional<ProbeAnswer> answer = co_await probe(s, path, std::move(via));
  if (!answer || answer->status != 200 || answer->edge.trimmed().isEmpty()) co_return std::nullopt;
  co_return traceCountry(QString::fromUtf8(answer->body));
}

QCoro::Task<bool> EntryRoute::_chinaHealthy(const Settings& s) {
  HttpRoute via = chinaRoute(s, probePort(s.chinaPort));
  std::optional<ProbeAnswer> answer = co_await probe(s, QStringLiteral("/v1/health"), std::move(via));
  co_return answer && answer->status == 200 && !answer->edge.trimmed().isEmpty() &&
      answer->body.contains("\"ok\"");
}

QCoro::Task<bool> EntryRoute::_gatewayHealthy(const Settings& s) {
  HttpRoute via = gatewayRoute(s, probePort(s.gatewayPort));
  std::optional<ProbeAnswer> answer = co_await probe(s, QStringLiteral("/v1/health"), std::move(via));
  co_return answer && answer->status == 200 && answer->body.contains("\"ok\"");
}

void EntryRoute::_markDone() {
  _lastCheck = now();
  _hinted = false;
}

void EntryRoute::_startCheck() {
  std::function<QCoro::Task<bool>()> start = [self = shared_from_this()] { return self->_check(); };
  _running.run(std::move(start));
}

QCoro::Task<bool> EntryRoute::_check() {
  auto keep = shared_from_this();
  const EntryMode mode = _mode;
  const quint64 gen = _modeGen;
  const auto stale = [this, mode, gen] { return _mode != mode || _modeGen != gen; };
  bool failed = false;
  try {
    if (mode == EntryMode::Direct) {
      _markDone();
    } else if (mode == EntryMode::China) {
      const quint64 failures = _chinaFailures;
      bool ok = co_await _chinaHealthy(_settings);
      if (stale()) co_return false;
      if (_chinaFailures != failures) ok = false;
      _chinaOk = ok;
      _gatewayOk = false;
      if (ok) _chinaTimeouts = 0;
      _markDone();
      _tell(ok ? QString() : kChinaSilent);
    } else if (mode == EntryMode::Moscow) {
      const quint64 failures = _gatewayFailures;
      bool ok = co_await _gatewayHealthy(_settings);
      if (stale()) co_return false;
      if (_gatewayFailures != failures) ok = false;
      _gatewayOk = ok;
      _chinaOk = false;
      if (ok) _gatewayTimeouts = 0;
      _markDone();
      _tell(ok ? QString() : kGatewaySilent);
    } else {
      const quint64 gatewayFailures = _gatewayFailures;
      const quint64 chinaFailures = _chinaFailures;
      std::optional<QString> country = co_await _cloudflareCountry(_settings);
      if (stale()) co_return false;
      std::optional<QCoro::Task<bool>> gatewayProbe;
      bool proven = false;
      if (!country) {
        _traceFailed = true;
        gatewayProbe.emplace(_gatewayHealthy(_settings));
        country = co_await _chinaCloudflareCountry(_settings);
        if (stale()) co_return false;
        if (country) {
          // The relay has just answered.
          _traceFailed = false;
          proven = true;
        }
      } else {
        _traceFailed = false;
      }
      if (country) _country = country;

      if (country == u"CN") {
        bool ok = proven;
        if (!ok) {
          ok = co_await _chinaHealthy(_settings);
          if (stale()) co_return false;
        }
        if (_chinaFailures != chinaFailures) ok = false;
        _chinaOk = ok;
        _gatewayOk = false;
        if (ok) _chinaTimeouts = 0;
        _markDone();
        _tell(ok ? QString() : kChinaSilent);
        _saveAutoHint();
      } else if (!country || country == u"RU") {
        if (!gatewayProbe) gatewayProbe.emplace(_gatewayHealthy(_settings));
        bool ok = co_await std::move(*gatewayProbe);
        if (stale()) co_return false;
        if (_gatewayFailures != gatewayFailures) ok = false;
        _gatewayOk = ok;
        _chinaOk = false;
        if (ok) _gatewayTimeouts = 0;
        _markDone();
        _tell(ok ? QString() : kGatewaySilent);
        _saveAutoHint();
      } else {
        _chinaOk = false;
        _gatewayOk = false;
        _markDone();
        _tell();
        _saveAutoHint();
      }
    }
  } catch (...) {
    logDropped(lcNet(), "the entry check");
    failed = true;
  }
  if (failed && !stale()) _markDone();
  co_return true;
}

QCoro::Task<> EntryRoute::ensure(QUrl url) {
  if (!official(url) || _mode == EntryMode::Direct) co_return;
  const auto t = now();

  if (_mode == EntryMode::Moscow || _mode == EntryMode::China) {
    const bool usable = _mode == EntryMode::Moscow ? _gatewayOk : _chinaOk;
    if (!_lastCheck) {
      // A newly chosen fixed way is trusted at first.
      _lastCheck = t;
      co_return;
    }
    const auto fresh = usable ? kFreshUsable : kFreshUnusable;
    if (t - *_lastCheck >= fresh && !_running.running()) _startCheck();
    co_return;
  }

  const bool detour = viaChina() || viaGateway();
  const bool may = _mayNeedChina() || _mayNeedGateway();
  const bool wantsDetour = may && !detour;
  const bool underHint = !_lastCheck && _hinted && !wantsDetour;
  const auto fresh = wantsDetour ? kFreshUnusable : kFreshUsable;
  if (!(_lastCheck && t - *_lastCheck < fresh) && !_running.running()) _startCheck();
  if (underHint) co_return;
  if (!_running.running() || (_lastCheck && !wantsDetour)) co_return;

  auto keep = shared_from_this();
  std::function<QCoro::Task<bool>()> start = [keep] { return keep->_check(); };
  QCoro::Task<bool> running = _running.run(std::move(start));
  try {
    co_await withTimeout(std::move(running), _settings.checkWait);
  } catch (...) {
    // The wait ends; the check goes on.
    logDropped(lcNet(), "waiting for the entry check");
  }
}

// ---------------------------------------------------------------------------
// Modes and the saved hint

void EntryRoute::setMode(EntryMode mode) {
  ++_modeGen;
  if (mode == _mode) return;
  _mode = mode;
  // A probe in flight now counts as failed.
  ++_gatewayFailures;
  ++_chinaFailures;
  _running.forget();
  _gatewayTimeouts = 0;
  _chinaTimeouts = 0;
  _lastCheck.reset();
  _hinted = false;
  _chinaOk = mode == EntryMode::China;
  _gatewayOk = mode == EntryMode::Moscow;
  _tell(QStringLiteral("режим: ") + entryModeName(mode));
}

void EntryRoute::saveMode(EntryMode mode) {
  setMode(mode);
  try {
    platform::Prefs* prefs = _settings.prefs ? _settings.prefs() : nullptr;
    if (!prefs) return;
    _prefsReached = true;
    prefs->setString(kModeKey, entryModeName(mode));
  } catch (...) {
    // Not saved: the mode holds for this run.
    logDropped(lcNet(), "saving the entry mode");
  }
}

QCoro::Task<EntryMode> EntryRoute::loadSavedMode() {
  auto keep = weak_from_this().lock();
  const quint64 gen = _modeGen;
  EntryMode mode = _mode;
  try {
    platform::Prefs* store = _settings.prefs ? _settings.prefs() : nullptr;
    if (!store) co_return mode;
    platform::Prefs& prefs = *store;
    _prefsReached = true;
    const EntryMode saved = modeOf(prefs.getString(kModeKey).value_or(QString()));
    if (_modeGen != gen) co_return EntryMode(_mode);
    if (saved != _mode) setMode(saved);
    if (saved == EntryMode::Auto && !_lastCheck)
      _applyAutoHint(prefs.getString(kHintKey).value_or(QString()));
    mode = saved;
  } catch (...) {
    logDropped(lcNet(), "reading the entry mode");
    mode = _mode;
  }
  co_return mode;
}

void EntryRoute::_saveAutoHint() {
  if (!_prefsReached || _mode != EntryMode::Auto) return;
  Json hint = Json::object();
  hint["country"] = _country ? Json(_country->toStdString()) : Json(nullptr);
  hint["china"] = viaChina();
  hint["gateway"] = viaGateway();
  hint["trace_failed"] = _traceFailed;
  try {
    if (platform::Prefs* prefs = _settings.prefs ? _settings.prefs() : nullptr)
      prefs->setString(kHintKey, QString::fromStdString(hint.dump()));
  } catch (...) {
    // The next start checks without a hint.
    logDropped(lcNet(), "saving the entry hint");
  }
}

void EntryRoute::_applyAutoHint(const QString& text) {
  if (text.isEmpty()) return;
  const QByteArray bytes = text.toUtf8();
  const Json hint = jsonParseOrDiscarded(bytes);
  if (!hint.is_object()) return;
  const auto flag = [&hint](const char* key) {
    auto it = hint.find(key);
    return it != hint.end() && it->is_boolean() && it->get<bool>();
  };
  std::optional<QString> country;
  if (auto it = hint.find("country"); it != hint.end() && it->is_string())
    country = countryCode(QString::fromStdString(it->get<std::string>()));
  const bool china = flag("china");
  const bool gateway = flag("gateway");
  const bool failed = flag("trace_failed");

  if (china || gateway) {
    if (!country && china) country = QStringLiteral("CN");
    _country = country;
    _traceFailed = china ? false : failed ? true : country != u"RU";
    _chinaOk = china;
    _gatewayOk = gateway && !china;
    _hinted = viaChina() || viaGateway();
    if (_hinted)
      _tell(QStringLiteral("авто-кэш: ") +
            (viaChina() ? QStringLiteral("china") : QStringLiteral("gateway")));
    return;
  }
  if (country) _country = country;
  _traceFailed = failed;
  if (country && !failed && country != u"CN" && country != u"RU") {
    _chinaOk = false;
    _gatewayOk = false;
    _hinted = true;
    _tell(QStringLiteral("авто-кэш: direct (") + *country + u')');
  }
}

// ---------------------------------------------------------------------------
// RoutedClient

struct RoutedClient::State {
  bool closed = false;
  std::shared_ptr<HttpClient> plain;
  std::shared_ptr<HttpClient> client;  // made by the route for `gen`
  quint64 gen = 0;
  // Replaced clients, kept until their requests are done.
  std::vector<std::shared_ptr<HttpClient>> retired;

  std::shared_ptr<HttpClient> plainClient(const EntryRoute::Settings& s) {
    if (!plain) {
      plain = std::make_shared<HttpClient>();
      trust(*plain, s);
    }
    return plain;
  }

  std::shared_ptr<HttpClient> routed(EntryRoute& route) {
    std::erase_if(retired, [](const std::shared_ptr<HttpClient>& c) {
      return c.use_count() == 1 && c->activeRequests() == 0;
    });
    if (!client || gen != route.wayGen()) {
      if (client) {
        client->close();
        retired.push_back(std::move(client));
      }
      gen = route.wayGen();
      client = route.httpClient();
    }
    return client;
  }

  void closeAll(bool force) {
    closed = true;
    // Over a copy: a forced close resumes the requests' waiters, which end
    // their own holds on these clients.
    std::vector<std::shared_ptr<HttpClient>> all = retired;
    for (const auto& c : {plain, client})
      if (c) all.push_back(c);
    for (const auto& c : all) c->close(force);
  }
};

RoutedClient::RoutedClient(std::shared_ptr<EntryRoute> route)
    : _route(std::move(route)), _st(std::make_shared<State>()) {}

RoutedClient::~RoutedClient() { _st->closeAll(true); }

void RoutedClient::close(bool force) { _st->closeAll(force); }

bool RoutedClient::isClosed() const { return _st->closed; }

int RoutedClient::activeRequests() const {
  int n = 0;
  for (const HttpClient* c : {_st->plain.get(), _st->client.get()})
    if (c) n += c->activeRequests();
  for (const auto& c : _st->retired) n += c->activeRequests();
  return n;
}

QCoro::Task<std::shared_ptr<HttpResponse>> RoutedClient::send(HttpRequest request) {
  const QUrl url = request.url;
  std::shared_ptr<State> st = _st;
  if (!EntryRoute::official(url)) {
    if (st->closed) throw closedError(url);
    std::shared_ptr<HttpClient> plain = st->plainClient(_route->settings());
    co_return co_await plain->send(std::move(request));
  }

  std::shared_ptr<EntryRoute> route = _route;
  co_await route->ensure(url);
  if (st->closed) throw closedError(url);
  std::shared_ptr<HttpClient> client = st->routed(*route);
  const EntryRoute::Hop hop = route->connect(url);

  std::shared_ptr<HttpResponse> res;
  if (hop.way == EntryRoute::Way::Direct) {
    request.route = hop.route;
    res = co_await client->send(std::move(request));
  } else {
    HttpRequest direct = request;
    const auto started = std::chrono::steady_clock::now();
    const std::chrono::milliseconds budget = route->settings().connectBudget;
    request.route = hop.route;
    request.connectTimeout =
        std::min(budget, request.connectTimeout.value_or(client->connectTimeout()));
    std::optional<HttpErrorKind> failure;
    try {
      res = co_await client->send(std::move(request));
    } catch (const HttpError& e) {
      const HttpErrorKind kind = e.kind();
      // Cancelled, closed or out of the caller's own time: not the way's fault.
      const bool passOn = kind == HttpErrorKind::Aborted || kind == HttpErrorKind::ClientClosed ||
                          kind == HttpErrorKind::TotalTimeout;
      if (!e.beforeSending()) route->_connected(hop.way);
      if (!e.beforeSending() || passOn) throw;
      failure = kind;
    }
    if (res) {
      route->_connected(hop.way);
    } else {
      route->_connectFailed(hop.way, *failure);
      if (st->closed) throw closedError(url);
      // The same request, directly; the detour never got it.
      if (direct.totalTimeout) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        direct.totalTimeout = std::max(std::chrono::milliseconds(1), *direct.totalTimeout - spent);
      }
      direct.route = route->_directRoute(url);
      client = st->routed(*route);
      res = co_await client->send(std::move(direct));
    }
  }
  route->answered(url, res->status(), res->header("server"), res->header("x-kavri-edge-fail"));
  co_return res;
}

}  // namespace net

// ---------------------------------------------------------------------------
// Routines of the server client

QCoro::Task<> apiLoadEntryMode() { co_await net::EntryRoute::instance().loadSavedMode(); }

QString apiEntryMode() { return net::entryModeName(net::EntryRoute::instance().mode()); }

void apiSetEntryMode(const QString& name) {
  net::EntryRoute::instance().saveMode(net::EntryRoute::modeOf(name));
}

bool apiCanChooseEntryMode(const QString& serverAddress) {
  const QUrl url(platform::canonicalServerUrl(serverAddress), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  return net::EntryRoute::official(url);
}

std::optional<ApiRoute> apiRoute(const QString& serverAddress) {
  if (!apiCanChooseEntryMode(serverAddress)) return std::nullopt;
  const net::EntryRoute& route = net::EntryRoute::instance();
  return ApiRoute{route.way(), route.describe()};
}
