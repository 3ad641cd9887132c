#pragma once

// The platform HTTP client: libcurl's multi interface driven by the Qt event
// loop (socket notifiers and one timer, no extra threads), exposed to
// coroutines. Every server call of the app goes through it.
//
//   net::HttpClient client;
//   auto res = co_await client.send({.method = "GET", .url = url});
//   while (auto chunk = co_await res->read()) consume(*chunk);
//
// g++ 12 destroys braced temporaries and capturing lambdas that stand inside
// a co_await expression twice: inside coroutines, name the request first
// (HttpRequest req{...}; co_await client.send(std::move(req));).

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/task_scope.h"

namespace net {

// The receive buffer of every transfer: the most a socket read hands over.
inline constexpr long kHttpBufferSize = 256 * 1024;

enum class HttpErrorKind {
  Refused,         // nothing listens at the address
  ConnectTimeout,  // the connection (TCP and TLS) did not open in time
  TotalTimeout,    // the request's own time limit ran out
  Tls,             // handshake or certificate check failed
  Aborted,         // the caller aborted the request
  ClientClosed,    // the client was closed before or during the request
  Network,         // any other transport failure (reset, cut body, bad name)
};

// The name of a kind, as used in logs and route failure lines.
QString httpErrorKindName(HttpErrorKind kind);

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, const QString& message, QUrl url = {}, bool beforeSending = false);
  HttpErrorKind kind() const { return _kind; }
  QString message() const { return _message; }
  QUrl url() const { return _url; }
  // Failed before the connection was ready and any byte of the request went
  // out: safe to send again along another way.
  bool beforeSending() const { return _beforeSending; }

 private:
  HttpErrorKind _kind;
  QString _message;
  QUrl _url;
  bool _beforeSending;
};

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// A request body fed in pieces while the request runs. Writes never block;
// the pieces queue until the connection takes them.
class RequestBody {
 public:
  void write(QByteArray piece);
  void finish();
  bool finished() const { return _finished; }
  qint64 queuedBytes() const { return _queued; }

 private:
  friend struct Transfer;
  friend class HttpClient;
  std::vector<QByteArray> _pieces;
  std::size_t _front = 0;
  qsizetype _offset = 0;
  qint64 _queued = 0;
  bool _finished = false;
  std::function<void()> _onData;  // set by the transfer that reads it
  const void* _reader = nullptr;  // that transfer: only it clears the hook
};

// Fires once; every request that holds it is aborted then (also one that
// has not started yet).
using AbortTrigger = platform::AbortTrigger;

// Where a request's connection goes instead of the URL's host: TCP to
// `address`:`port`, TLS with `serverName` for both the name indication and
// the certificate check. The request still names the URL's host.
struct HttpRoute {
  QString address{};
  int port = 0;
  QString serverName{};  // empty: the URL's host
};

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url{};
  // Path and query as sent, escapes kept (QUrl decodes "%2E"); empty: the url's.
  QByteArray target{};
  HttpHeaders headers{};  // sent in this order
  QByteArray body{};      // whole body, unless `stream` is set
  std::shared_ptr<RequestBody> stream{};
  std::optional<qint64> contentLength{};  // with `stream`; none: chunked
  bool followRedirects = true;
  int maxRedirects = 5;
  std::optional<std::chrono::milliseconds> totalTimeout{};
  std::optional<std::chrono::milliseconds> connectTimeout{};  // else the client's
  // Also aborted with the set's task it starts in (platform/task_set.h).
  std::shared_ptr<AbortTrigger> abort{};
  std::optional<HttpRoute> route{};  // else the client's router, if any
  // Goes out at most once: when the connection dies after it went, the send
  // fails and is not made again below the caller. Always so for a request
  // that carries a device proof ("X-Device-Proof"), whose nonce the server
  // takes once; the caller retries with a new proof.
  bool sendOnce = false;
};

struct Transfer;
class HttpClient;

// The answer to a request: status and headers are known; the body is read
// in chunks until the end. Dropping the answer aborts what is left of it.
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const;
  const HttpHeaders& headers() const;  // names in lower case, in arrival order
  // First value of a header (name compared case-insensitively); empty when absent.
  QByteArray header(QByteArrayView name) const;
  QUrl url() const;  // the last URL after redirects

  // The next chunk of the body, or none at its end; throws HttpError.
  QCoro::Task<std::optional<QByteArray>> read();
  // The rest of the body; throws HttpError.
  QCoro::Task<QByteArray> readAll();
  void abort();

 private:
  friend class HttpClient;
  explicit HttpResponse(std::shared_ptr<Transfer> t);
  std::shared_ptr<Transfer> _t;
};

// What sends requests: the platform client, or a client that picks the way
// to the server for each connection.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Completes when the status and headers have arrived; throws HttpError.
  virtual QCoro::Task<std::shared_ptr<HttpResponse>> send(HttpRequest request) = 0;
  // No new requests; those in flight finish. With force, those in flight
  // fail with ClientClosed, their waiters resume before it returns, and
  // pooled connections are shut. Destroying a client closes it by force.
  virtual void close(bool force = false) = 0;
};

class HttpClient : public QObject, public HttpTransport {
  Q_OBJECT
 public:
  using Router = std::function<std::optional<HttpRoute>(const QUrl&)>;

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  void setConnectTimeout(std::chrono::milliseconds t) { _connectTimeout = t; }
  std::chrono::milliseconds connectTimeout() const { return _connectTimeout; }
  // The certificate authorities (PEM) trusted, in place of the system's.
  void setTrustedCertificates(QByteArray pem) { _caPem = std::move(pem); }
  // The connection factory: decides per URL where connections go.
  void setRouter(Router router) { _router = std::move(router); }

  QCoro::Task<std::shared_ptr<HttpResponse>> send(HttpRequest request) override;
  void close(bool force = false) override;
  bool isClosed() const { return _closed; }
  int activeRequests() const;

 private:
  friend struct Transfer;
  struct Engine;
  // Makes the transfer of `request` and hands it to the engine; `fresh`
  // forbids a pooled connection.
  std::shared_ptr<Transfer> _start(HttpRequest request, std::shared_ptr<AbortTrigger> scope, bool fresh);
  std::unique_ptr<Engine> _engine;
  std::chrono::milliseconds _connectTimeout{30000};
  QByteArray _caPem;
  Router _router;
  bool _closed = false;
};

}  // namespace net
