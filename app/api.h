#pragma once

// The client of one server address for one signed-in user: JSON calls with
// auth, request signing and clock sync, token renewal and sign-out.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api_error.h"
#include "device_proof.h"
#include "json.h"
#include "net/http_client.h"
#include "platform/async.h"

// The outcome of one token renewal.
enum class Renewed { yes, none, refused, offline };

// What a child window's lender answers: a fresh access token and how it went.
struct LendRecord {
  std::optional<QString> access{};
  Renewed how = Renewed::offline;
};

using HttpClientFactory = std::function<std::shared_ptr<net::HttpTransport>()>;

// The default factories; they make routed clients once the route exists.
std::shared_ptr<net::HttpTransport> createDefaultHttpClient();
std::shared_ptr<net::HttpTransport> createDefaultStreamClient();

struct ApiOptions {
  std::shared_ptr<net::HttpTransport> client{};
  std::shared_ptr<DeviceProof> deviceProof{};
  HttpClientFactory pieceClient{};
  std::shared_ptr<net::HttpTransport> stream{};
  HttpClientFactory streamClient{};
  std::optional<std::chrono::milliseconds> streamSilence{};
};

class Api {
 public:
  static constexpr const char* kCookieMarker = "__httponly_cookie__";

  explicit Api(const QString& serverAddress, ApiOptions options = {});
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Fields, in the order of the server client core.
  QString server;
  std::optional<QString> accessToken;
  std::shared_ptr<net::HttpTransport> client;
  HttpClientFactory pieceClient;
  std::shared_ptr<net::HttpTransport> stream;
  bool _ownsStream = false;
  HttpClientFactory streamClient;
  std::shared_ptr<DeviceProof> deviceProof;
  std::function<void()> onSessionLost;
  std::function<void(const QString& path)> onShareClosed;
  bool renewOffline = false;
  std::function<QCoro::Task<LendRecord>(std::optional<QString> stale)> lendAccess;
  std::chrono::milliseconds streamSilence{45000};
  // Limit of one JSON call, sending and reading together.
  std::chrono::milliseconds callTimeout{45000};

  // Completes with the decoded JSON of a 2xx answer, or null for an empty
  // body; throws ApiError, net::HttpError or a JSON format error.
  QCoro::Task<Json> call(QString method, QString path, std::optional<Json> body = std::nullopt);

  net::HttpHeaders _headersFor(const QString& method, const QString& path, bool json = false);
  QUrl _uri(const QString& path) const;
  void _requireAuth(quint64 generation) const;
  static QString _detail(const QByteArray& body, int status);
  static std::optional<Json> _extra(const QByteArray& body);
  quint64 authGeneration() const { return _authGen; }
  bool isClosed() const { return _closed; }

  // Sign-in tokens and renewal.
  QCoro::Task<Renewed> renew();
  QCoro::Task<bool> refresh();
  QCoro::Task<bool> _refreshFor(quint64 generation);
  QCoro::Task<bool> hasSession();
  QCoro::Task<> logout();
  QCoro::Task<> forgetAuth();
  // A sign-in on this object: new generation, open again, the given token.
  void signedIn(const QString& access);
  static QString _extractRefreshMarker(const Json& answer);
  QCoro::Task<> _saveRefresh(std::optional<QString> marker);
  QCoro::Task<std::optional<QString>> _refreshToken();

  // A whole answer of an auth post.
  struct Answer {
    int status = 0;
    net::HttpHeaders headers{};
    QByteArray body{};
  };
  QCoro::Task<Answer> _authPost(QString path, Json body, std::chrono::milliseconds limit,
                                net::HttpHeaders headers = {});
  static bool _refusedSession(const Answer& answer);
  void _syncServerTime(const net::HttpHeaders& headers, const std::optional<Json>& body);

 private:
  QCoro::Task<Renewed> _renewTask(quint64 gen);
  QCoro::Task<Renewed> _renewMain(quint64 gen);
  QCoro::Task<Renewed> _renewChild(quint64 gen);
  QCoro::Task<bool> _logoutTask();
  QCoro::Task<Answer> _send(net::HttpRequest request, std::chrono::milliseconds limit);
  bool _stale(quint64 gen) const { return _closed || _authGen != gen; }
  // Cookies of the refresh credential in cookie mode: kept in the secure
  // store, never in a plain file.
  QCoro::Task<> _keepCookies(const net::HttpHeaders& headers);
  QCoro::Task<std::optional<QString>> _cookieHeader();

  quint64 _authGen = 0;
  bool _closed = false;
  platform::SingleFlight<Renewed> _renewing;
  platform::SingleFlight<bool> _loggingOut;

  // ---- event streams (api_stream.cpp) ----
 public:
  // ---- end of event streams ----

  // ---- raw calls, uploads, downloads, byte and agent calls (api_upload.cpp,
  // api_download.cpp, api_bytes.cpp, api_agent.cpp) ----
 public:
  // ---- end of transfers ----
};

// Decodes an answer body by the charset its content type names (UTF-8 when
// none).
QString decodeBody(const QByteArray& body, const net::HttpHeaders& headers);
