#pragma once

// The way to the official server: directly, through the gateway in Moscow or
// through the relay in China. One EntryRoute per process picks the way of
// each request from the user's entry mode, the country the CDN reports, health
// probes of the detours and failures seen on real requests. Other servers are
// always reached directly.
//
//   auto client = net::EntryRoute::instance().client();
//
// The route is the process's because the way out is this computer's, shared by
// every session; its settings are its own, given when it is made.
//   HttpRequest req{.url = QUrl("https://api.velmora.app/v1/me")};
//   auto res = co_await client->send(std::move(req));

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "net/http_client.h"
#include "platform/async.h"
#include "platform/deployment.h"

namespace platform {
class Prefs;
}

namespace net {

// Stored under "kavri.entry_mode" by its name.
enum class EntryMode { Direct, Moscow, China, Auto };

// "direct", "moscow", "china", "auto".
QString entryModeName(EntryMode mode);

class RoutedClient;

// Owned by a shared_ptr: clients and running checks keep their route alive.
class EntryRoute : public std::enable_shared_from_this<EntryRoute> {
 public:
  using Clock = std::chrono::steady_clock;

  // Build settings and limits; tests point them at loopback servers.
  struct Settings {
    QString gatewayAddress = platform::kGatewayAddress.toString();
    int gatewayPort = 0;  // 0: the URL's port (443 for probes)
    QString chinaAddress = platform::kChinaRouteAddress.toString();
    int chinaPort = 0;
    QString tracePath = platform::kTracePath.toString();
    // Where direct connections to the official host go instead of its own
    // address; empty: the host name is resolved as usual.
    QString directAddress{};
    int directPort = 0;
    std::chrono::milliseconds connectBudget{5000};  // one detour connection; probe connections
    std::chrono::milliseconds checkWait{3000};      // longest wait of a request for a check
    std::chrono::milliseconds probeStep{5000};      // each step of a probe
    QByteArray trustedCertificates{};  // PEM for every client made here; empty: the system's
    std::function<Clock::time_point()> clock{};  // empty: Clock::now
    // Where the chosen mode and the last check's hint are kept, asked at each
    // use (the process's preferences); empty or null: for this run only.
    std::function<platform::Prefs*()> prefs{};
  };

  enum class Way { Direct, Gateway, China };

  // Where one request's connection goes.
  struct Hop {
    Way way = Way::Direct;
    HttpRoute route{};  // empty address: the URL's own host
  };

  EntryRoute();
  explicit EntryRoute(Settings settings);
  EntryRoute(const EntryRoute&) = delete;
  EntryRoute& operator=(const EntryRoute&) = delete;

  // The route of the process: the one the entry started, else one with the
  // default settings, made on first use.
  static EntryRoute& instance();
  // A new route of the process with these settings (the entry's trusted
  // authorities; tests' loopback servers). Clients made before keep theirs.
  static EntryRoute& startForProcess(Settings settings);
  static EntryRoute& startForProcess();

  const Settings& settings() const { return _settings; }
  // Takes effect from the next connection and check (tests change a live route).
  void setSettings(Settings settings) { _settings = std::move(settings); }

  // Official: the official host over "https" or "wss".
  static bool official(const QUrl& url);
  // The country of a trace page: the first "loc=" line, two letters A to Z.
  static std::optional<QString> traceCountry(const QString& text);
  // Trimmed and lower-cased "china", "moscow" or "direct"; anything else is auto.
  static EntryMode modeOf(const QString& value);

  // A new client on this route.
  std::shared_ptr<RoutedClient> client();
  // A platform client whose connections go the way connect() picks, without
  // falling back to direct when a detour fails.
  std::unique_ptr<HttpClient> httpClient();
  // Where a new connection for the URL goes now.
  Hop connect(const QUrl& url) const;
  // Completes when a request to the URL may go.
  QCoro::Task<> ensure(QUrl url);
  // Learns from an answer to an official URL.
  void answered(const QUrl& url, int status, const QByteArray& server, const QByteArray& edgeFail);
  void gatewayFailed(const QString& reason);
  void chinaFailed(const QString& reason);

  QString describe() const;
  // The way requests go now.
  Way way() const { return _activeWay(); }
  bool viaGateway() const;
  bool viaChina() const;

  EntryMode mode() const { return _mode; }
  void setMode(EntryMode mode);
  void saveMode(EntryMode mode);
  QCoro::Task<EntryMode> loadSavedMode();

  std::optional<QString> country() const { return _country; }
  bool checking() const { return _running.running(); }
  quint64 wayGen() const { return _wayGen; }
  QString lastLine() const { return _lastLine; }

 private:
  friend class RoutedClient;

  Clock::time_point now() const;
  static QCoro::Task<std::optional<QString>> _cloudflareCountry(const Settings& s);
  static QCoro::Task<bool> _gatewayHealthy(const Settings& s);
  static QCoro::Task<bool> _chinaHealthy(const Settings& s);
  static QCoro::Task<std::optional<QString>> _chinaCloudflareCountry(const Settings& s);

  bool _mayNeedGateway() const;
  bool _mayNeedChina() const;
  Way _activeWay() const;
  HttpRoute _directRoute(const QUrl& url) const;
  // A detour connection was made, or failed before the request went out.
  void _connected(Way way);
  void _connectFailed(Way way, HttpErrorKind kind);

  void _startCheck();
  QCoro::Task<bool> _check();
  void _markDone();
  void _tell(const QString& reason = {});
  void _saveAutoHint();
  void _applyAutoHint(const QString& text);

  Settings _settings;
  EntryMode _mode = EntryMode::Auto;
  quint64 _modeGen = 0;
  std::optional<QString> _country;
  bool _traceFailed = false;
  bool _gatewayOk = false;
  bool _chinaOk = false;
  bool _prefsReached = false;
  bool _hinted = false;
  std::optional<Clock::time_point> _lastCheck;
  platform::SingleFlight<bool> _running;
  QString _lastLine;
  quint64 _gatewayFailures = 0;
  quint64 _chinaFailures = 0;
  quint64 _gatewayTimeouts = 0;
  quint64 _chinaTimeouts = 0;
  quint64 _wayGen = 0;
  Way _lastWay = Way::Direct;
};

// Sends official URLs along the route (a detour that fails before the request
// goes out is retried directly) and other URLs on a plain client. The
// platform client is replaced whenever the way in use changes.
class RoutedClient : public HttpTransport {
 public:
  explicit RoutedClient(std::shared_ptr<EntryRoute> route);
  ~RoutedClient() override;
  RoutedClient(const RoutedClient&) = delete;
  RoutedClient& operator=(const RoutedClient&) = delete;

  QCoro::Task<std::shared_ptr<HttpResponse>> send(HttpRequest request) override;
  void close(bool force = false) override;
  bool isClosed() const;
  // Requests in flight on the clients it holds.
  int activeRequests() const;

 private:
  struct State;
  std::shared_ptr<EntryRoute> _route;
  std::shared_ptr<State> _st;  // shared with requests in flight
};

}  // namespace net

// Routines of the server client for the app's entry and the settings.
QCoro::Task<> apiLoadEntryMode();
QString apiEntryMode();
void apiSetEntryMode(const QString& name);
bool apiCanChooseEntryMode(const QString& serverAddress);
// The way to the official server and its words; none for another server.
struct ApiRoute {
  net::EntryRoute::Way way = net::EntryRoute::Way::Direct;
  QString label;
};
std::optional<ApiRoute> apiRoute(const QString& serverAddress);
