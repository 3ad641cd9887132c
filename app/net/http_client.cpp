#include "net/http_client.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/ip_address.h"
#include "core/shared_library.h"
#include "net/byte_copy.h"

namespace net {

namespace {

// Unread body bytes kept per request before the socket is paused; reading
// it down to half resumes the socket.
constexpr qsizetype kHighWater = 512 * 1024;
constexpr long kBufferSize = kHttpBufferSize;
// Received pieces join the last unread chunk while it has room or stays
// below kJoinBelow. Once a body has passed one buffer's worth, its chunks are
// buffers of the full size, kept by the engine for later chunks of any of its
// transfers and reused once their reader lets go of them; small answers keep
// chunks of their own size.
constexpr qsizetype kJoinBelow = 64 * 1024;
constexpr qsizetype kRecycleFrom = kBufferSize;
constexpr std::size_t kSpareBuffers = kHighWater / kBufferSize + 2;

const QString kClosedText = QStringLiteral("HTTP request failed. Client is already closed.");

// Socket notifier signals running now: a reader resumed inside one may close
// or destroy its client, whose notifiers then go later.
int notifierSignals = 0;

// libcurl, with the TLS, LDAP, SSH and Kerberos libraries it brings, is not
// linked: it loads at the first request, so the start builds the first view
// without it, and the engine reaches it through this table.
struct CurlApi {
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_assign) multi_assign;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Why the load failed.
std::string& curlLoadError() {
  static std::string why;
  return why;
}

const CurlApi* loadCurl() {
  core::SharedLibrary lib("libcurl.so.4");
  static CurlApi c;
  lib.resolve("curl_easy_cleanup", c.easy_cleanup);
  lib.resolve("curl_easy_getinfo", c.easy_getinfo);
  lib.resolve("curl_easy_init", c.easy_init);
  lib.resolve("curl_easy_pause", c.easy_pause);
  lib.resolve("curl_easy_setopt", c.easy_setopt);
  lib.resolve("curl_easy_strerror", c.easy_strerror);
  lib.resolve("curl_global_init", c.global_init);
  lib.resolve("curl_multi_add_handle", c.multi_add_handle);
  lib.resolve("curl_multi_assign", c.multi_assign);
  lib.resolve("curl_multi_cleanup", c.multi_cleanup);
  lib.resolve("curl_multi_info_read", c.multi_info_read);
  lib.resolve("curl_multi_init", c.multi_init);
  lib.resolve("curl_multi_remove_handle", c.multi_remove_handle);
  lib.resolve("curl_multi_setopt", c.multi_setopt);
  lib.resolve("curl_multi_socket_action", c.multi_socket_action);
  lib.resolve("curl_multi_strerror", c.multi_strerror);
  lib.resolve("curl_slist_append", c.slist_append);
  lib.resolve("curl_slist_free_all", c.slist_free_all);
  if (!lib.error().empty()) {
    curlLoadError() = lib.error();
    return nullptr;
  }
  c.global_init(CURL_GLOBAL_DEFAULT);
  return &c;
}

const CurlApi& curl() {
  static const CurlApi* api = [] {
    const CurlApi* loaded = loadCurl();
    if (!loaded) qFatal("%s", curlLoadError().c_str());
    return loaded;
  }();
  return *api;
}

void ensureCurlGlobal() { (void)curl(); }

bool isTlsError(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

QByteArray hostForConnectTo(const QString& host) {
  if (core::ipv6Bytes(host))
    return "[" + host.toLatin1() + "]";
  return host.toLatin1();
}

int defaultPort(const QUrl& url) {
  const QString s = url.scheme().toLower();
  return (s == QLatin1String("https") || s == QLatin1String("wss")) ? 443 : 80;
}

bool hasHeader(const HttpHeaders& hs, QByteArrayView name) {
  for (const auto& h : hs)
    if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QString httpErrorKindName(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Refused: return QStringLiteral("refused");
    case HttpErrorKind::ConnectTimeout: return QStringLiteral("connect_timeout");
    case HttpErrorKind::TotalTimeout: return QStringLiteral("timeout");
    case HttpErrorKind::Tls: return QStringLiteral("tls");
    case HttpErrorKind::Aborted: return QStringLiteral("aborted");
    case HttpErrorKind::ClientClosed: return QStringLiteral("closed");
    case HttpErrorKind::Network: return QStringLiteral("network");
  }
  return QStringLiteral("network");
}

HttpError::HttpError(HttpErrorKind kind, const QString& message, QUrl url, bool beforeSending)
    : std::runtime_error((httpErrorKindName(kind) + QStringLiteral(": ") + message).toStdString()),
      _kind(kind),
      _message(message),
      _url(std::move(url)),
      _beforeSending(beforeSending) {}

// ---------------------------------------------------------------------------
// RequestBody

void RequestBody::write(QByteArray piece) {
  if (_finished || piece.isEmpty()) return;
  _queued += piece.size();
  _pieces.push_back(std::move(piece));
  if (_onData) _onData();
}

void RequestBody::finish() {
  if (_finished) return;
  _finished = true;
  if (_onData) _onData();
}

// ---------------------------------------------------------------------------
// Engine: one curl multi handle (one connection pool) driven by the Qt loop.

struct SocketWatch {
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
  bool offLater = false;  // curl stopped watching it during an action
};

struct HttpClient::Engine {
  HttpClient* owner;
  CURLM* multi = nullptr;
  QTimer timer;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
  std::unordered_set<SocketWatch*> watches;
  // Watches of sockets curl stopped watching (a paused transfer's), kept until the
  // socket closes: a pause and its resume then only switch the notifiers.
  std::unordered_map<curl_socket_t, SocketWatch*> parked;
  std::unordered_set<curl_socket_t> sockets;  // every connection's socket, open or pooled
  // Sockets curl stopped watching inside an action; their notifiers go off
  // once the action's readers have run, unless a reader's resume has asked
  // for them again by then. A transfer paused when its reader lags behind is
  // mostly resumed by that reader in the same action, and switching a
  // notifier off and on costs the event loop a wake-up each time.
  std::vector<curl_socket_t> offLater;
  int acting = 0;  // actions running now
  std::shared_ptr<char> alive = std::make_shared<char>();
  // Transfers that received body bytes during the current curl call; their
  // readers are woken once it returns, one wake per batch of pieces: after a
  // socket's or the timer's call, at once, and else from a queued call.
  std::vector<std::shared_ptr<Transfer>> fed;
  // Handed-out chunk buffers of the full size, oldest first, reused once unshared.
  std::vector<QByteArray> spare;
  bool cleanupQueued = false;

  explicit Engine(HttpClient* o);
  ~Engine();
  void start();  // makes the multi handle on first use
  void action(curl_socket_t s, int events);
  void switchOffLater();
  void collectDone();
  void wakeFed();
  void shutdownPool();
  void queueCleanupIfIdle();
  // Fails every transfer in flight with ClientClosed, frees their handles and
  // shuts the pool; gives the transfers back for their waiters to resume.
  std::vector<std::shared_ptr<Transfer>> endAll();

  static int onSocket(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
  static int onCloseSocket(void* userp, curl_socket_t s);
  static int onTimer(CURLM* multi, long timeoutMs, void* userp);
};

// One request in flight. Curl callbacks only record what happened; waiting
// coroutines are resumed from a queued call on the event loop or, for bytes
// a socket's call brought, right after that call, never from inside curl.
struct Transfer : std::enable_shared_from_this<Transfer> {
  HttpClient::Engine* engine = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectTo = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  HttpRequest req;
  QUrl url;  // as the caller named it
  std::chrono::milliseconds connectLimit{0};

  int status = 0;
  HttpHeaders headers;
  bool headersReady = false;
  bool connected = false;  // the request is about to go out on a ready connection
  // Not sent: the pooled connection had been closed by the server while idle.
  bool staleConnection = false;
  bool openedSocket = false;  // a new connection was made for this request
  bool once = false;  // never sent twice (HttpRequest::sendOnce)
  bool heard = false;  // the server answered since the request last went out
  // A request that went once was about to go again after its connection died.
  bool resendRefused = false;
  std::deque<QByteArray> chunks;  // unread body, oldest first
  qsizetype buffered = 0;
  qint64 received = 0;
  bool recvPaused = false;
  bool sendPaused = false;
  bool done = false;
  std::optional<HttpError> error;

  std::coroutine_handle<> waiter;
  bool wakeQueued = false;
  bool fedPending = false;  // listed in the engine's fed list
  int abortListener = 0;
  // The set's task the request started in; its waiter resumes under it.
  std::shared_ptr<AbortTrigger> scope;
  int scopeListener = 0;

  ~Transfer() { releaseCurl(); }

  void wake() {
    if (!waiter || wakeQueued) return;
    wakeQueued = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->resumeWaiter(); },
        Qt::QueuedConnection);
  }

  void resumeWaiter() {
    wakeQueued = false;
    if (auto h = std::exchange(waiter, {})) {
      platform::TaskScope in(scope);
      h.resume();
    }
  }

  void releaseCurl() {
    if (easy) {
      if (engine && engine->multi) curl().multi_remove_handle(engine->multi, easy);
      curl().easy_cleanup(easy);
      easy = nullptr;
    }
    curl().slist_free_all(headerList);
    headerList = nullptr;
    curl().slist_free_all(connectTo);
    connectTo = nullptr;
    // A request sent again on a fresh connection hands its body to a new
    // transfer: this one's end must not take the new one's hook away.
    if (req.stream && req.stream->_reader == this) {
      req.stream->_onData = nullptr;
      req.stream->_reader = nullptr;
    }
    if (req.abort && abortListener) req.abort->unlisten(abortListener);
    abortListener = 0;
    if (scope && scopeListener) scope->unlisten(scopeListener);
    scopeListener = 0;
  }

  // Ends the transfer with an error or, when none, successfully.
  void finish(std::optional<HttpError> err) {
    if (settle(std::move(err))) wake();
  }

  // Ends the transfer and frees its curl handle, leaving its waiter waiting;
  // false when it had ended before.
  bool settle(std::optional<HttpError> err) {
    if (done) return false;
    auto keep = shared_from_this();
    done = true;
    error = std::move(err);
    if (engine) {
      CURL* e = easy;
      releaseCurl();
      engine->active.erase(e);
      engine->queueCleanupIfIdle();
      engine = nullptr;
    } else {
      releaseCurl();
    }
    return true;
  }

  void fail(HttpErrorKind kind, const QString& message) { finish(failure(kind, message)); }

  HttpError failure(HttpErrorKind kind, const QString& message) const {
    return HttpError(kind, message, url, !connected);
  }

  // An empty buffer for len received bytes: a spare one whose reader has let
  // go, or a fresh one of the full buffer size.
  QByteArray takeSpare(qsizetype len) {
    std::vector<QByteArray>& spare = engine->spare;
    // Newest first: the buffer let go of last is the one still in the cache.
    for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
      if (!it->isDetached()) continue;
      // Pairs with the release of the last reader's reference (maybe on
      // another thread) before this thread writes into the buffer.
      std::atomic_thread_fence(std::memory_order_acquire);
      QByteArray buf = std::move(*it);
      spare.erase(std::next(it).base());
      buf.truncate(0);
      return buf;
    }
    QByteArray buf;
    buf.reserve(std::max<qsizetype>(len, kBufferSize));
    return buf;
  }

  void keep(const char* p, qsizetype len) {
    const bool bulk = received >= kBufferSize;
    buffered += len;
    received += len;
    if (!chunks.empty()) {
      QByteArray& last = chunks.back();
      if (len <= last.capacity() - last.size() || last.size() + len <= kJoinBelow) {
        appendBytes(last, p, len);
        return;
      }
    }
    QByteArray buf = bulk && engine ? takeSpare(len) : QByteArray();
    appendBytes(buf, p, len);
    chunks.push_back(std::move(buf));
  }

  // The oldest unread chunk; a large buffer is kept to be reused.
  QByteArray take() {
    QByteArray out = std::move(chunks.front());
    chunks.pop_front();
    buffered -= out.size();
    if (out.capacity() >= kRecycleFrom && engine) {
      std::vector<QByteArray>& spare = engine->spare;
      if (spare.size() == kSpareBuffers) spare.erase(spare.begin());
      spare.push_back(out);
    }
    if (recvPaused && buffered <= kHighWater / 2) {
      recvPaused = false;
      setPause();
    }
    return out;
  }

  void setPause() {
    if (!easy) return;
    // Resuming may hand over pieces curl held back, from inside this call.
    curl().easy_pause(easy, (recvPaused ? CURLPAUSE_RECV : 0) | (sendPaused ? CURLPAUSE_SEND : 0));
    if (engine) engine->wakeFed();
  }

  void completed(CURLcode code) {
    if (code == CURLE_OK) {
      finish(std::nullopt);
      return;
    }
    QString text = QString::fromUtf8(errorText[0] ? errorText : curl().easy_strerror(code));
    if (resendRefused) {
      fail(HttpErrorKind::Network, QStringLiteral("the connection closed before an answer came"));
    } else if (code == CURLE_COULDNT_CONNECT) {
      long osErr = 0;
      curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
      fail(osErr == ECONNREFUSED ? HttpErrorKind::Refused : HttpErrorKind::Network, text);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      // Before the connection was ready it is the connection time-out, unless
      // the request's own, shorter limit is what ran out.
      bool connect = !connected;
      if (connect && req.totalTimeout && *req.totalTimeout < connectLimit) {
        curl_off_t total = 0;
        curl().easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
        if (total / 1000 >= req.totalTimeout->count() - 5) connect = false;
      }
      fail(connect ? HttpErrorKind::ConnectTimeout : HttpErrorKind::TotalTimeout, text);
    } else if (isTlsError(code)) {
      fail(HttpErrorKind::Tls, text);
    } else {
      fail(HttpErrorKind::Network, text);
    }
  }

  // --- curl callbacks -------------------------------------------------------

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    t->heard = true;
    if (t->headersReady) return len;  // trailers
    QByteArrayView line(p, qsizetype(len));
    if (line.startsWith("HTTP/")) {
      t->headers.clear();
      const QList<QByteArray> parts = line.toByteArray().simplified().split(' ');
      t->status = parts.size() > 1 ? parts[1].toInt() : 0;
      return len;
    }
    const QByteArray trimmed = line.toByteArray().trimmed();
    if (trimmed.isEmpty()) {
      if (t->status >= 100 && t->status < 200) return len;  // interim answer
      const bool redirect = t->status == 301 || t->status == 302 || t->status == 303 ||
                            t->status == 307 || t->status == 308;
      if (t->req.followRedirects && redirect && hasHeader(t->headers, "location")) return len;
      t->headersReady = true;
      t->wake();
      return len;
    }
    const qsizetype colon = trimmed.indexOf(':');
    if (colon > 0)
      t->headers.emplace_back(trimmed.left(colon).trimmed().toLower(), trimmed.mid(colon + 1).trimmed());
    return len;
  }

  static size_t onWrite(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    if (len == 0) return 0;
    if (t->buffered >= kHighWater) {
      t->recvPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->headersReady = true;
    t->keep(p, qsizetype(len));
    if (t->buffered >= kHighWater && t->easy) {
      // Pausing here, with the piece taken, rather than refusing the next
      // one spares curl holding a refused piece aside to hand over later.
      t->recvPaused = true;
      curl().easy_pause(t->easy, CURLPAUSE_RECV | (t->sendPaused ? CURLPAUSE_SEND : 0));
    }
    if (!t->fedPending && t->engine) {
      t->fedPending = true;
      t->engine->fed.push_back(t->shared_from_this());
    } else if (!t->engine) {
      t->wake();
    }
    return len;
  }

  static size_t onRead(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const qsizetype cap = qsizetype(size * n);
    RequestBody& b = *t->req.stream;
    qsizetype out = 0;
    while (out < cap && b._front < b._pieces.size()) {
      QByteArray& piece = b._pieces[b._front];
      const qsizetype k = std::min(cap - out, piece.size() - b._offset);
      copyBytes(buf + out, piece.constData() + b._offset, size_t(k));
      out += k;
      b._offset += k;
      b._queued -= k;
      if (b._offset == piece.size()) {
        piece = QByteArray();
        ++b._front;
        b._offset = 0;
      }
    }
    if (b._front == b._pieces.size()) {
      b._pieces.clear();
      b._front = 0;
    }
    if (out > 0) return size_t(out);
    if (b._finished) return 0;
    t->sendPaused = true;
    return CURL_READFUNC_PAUSE;
  }

  // A pooled connection that has something to read before the request went
  // out is one the server ended while it idled (over TLS its farewell alert
  // waits there; curl takes such a link for alive).
  bool reusedAndEnded(int localPort, int peerPort) const {
    if (openedSocket || !engine) return false;
    for (const curl_socket_t s : engine->sockets) {
      sockaddr_storage local{}, peer{};
      socklen_t len = sizeof local;
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0 || portOf(local) != localPort) continue;
      len = sizeof peer;
      if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || portOf(peer) != peerPort) continue;
      char byte = 0;
      const ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    return false;
  }

  static int portOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
  }

  static curl_socket_t onOpenSocket(void* ud, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(ud);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    t->openedSocket = true;
    if (t->engine) t->engine->sockets.insert(fd);
    return fd;
  }

  static int onPrereq(void* ud, char*, char*, int peerPort, int localPort) {
    auto* t = static_cast<Transfer*>(ud);
    // Curl sends a request again, unasked, when the reused connection it went
    // on died before any answer; one that goes once fails instead.
    if (t->once && t->connected && !t->heard) {
      t->resendRefused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    t->heard = false;
    if (t->reusedAndEnded(localPort, peerPort)) {
      t->staleConnection = true;
      return CURL_PREREQFUNC_ABORT;
    }
    t->connected = true;
    return CURL_PREREQFUNC_OK;
  }
};

HttpClient::Engine::Engine(HttpClient* o) : owner(o) {
  timer.setSingleShot(true);
  // Curl asks for short waits (often 0 or 1 ms) between steps of a transfer.
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [this] { action(CURL_SOCKET_TIMEOUT, 0); });
}

HttpClient::Engine::~Engine() {
  for (auto& t : endAll()) t->resumeWaiter();
}

std::vector<std::shared_ptr<Transfer>> HttpClient::Engine::endAll() {
  std::vector<std::shared_ptr<Transfer>> ended;
  ended.reserve(active.size());
  for (auto& [easy, t] : active) ended.push_back(t);
  for (auto& t : ended) t->settle(t->failure(HttpErrorKind::ClientClosed, kClosedText));
  shutdownPool();
  return ended;
}

void HttpClient::Engine::start() {
  if (multi) return;
  ensureCurlGlobal();
  multi = curl().multi_init();
  curl().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
  curl().multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
  curl().multi_setopt(multi, CURLMOPT_TIMERDATA, this);
}

void HttpClient::Engine::shutdownPool() {
  timer.stop();
  spare.clear();
  if (!multi) return;
  // Cleaning up closes the pooled connections; curl reports their sockets
  // removed, which drops the notifiers.
  CURLM* m = multi;
  curl().multi_cleanup(m);
  multi = nullptr;
  for (SocketWatch* w : watches) {
    for (QSocketNotifier* n : {w->read, w->write}) {
      if (notifierSignals > 0) {
        n->setEnabled(false);
        n->deleteLater();
      } else {
        delete n;
      }
    }
    delete w;
  }
  watches.clear();
  parked.clear();
  offLater.clear();
}

void HttpClient::Engine::queueCleanupIfIdle() {
  if (!owner->_closed || !active.empty() || cleanupQueued) return;
  cleanupQueued = true;
  QMetaObject::invokeMethod(
      owner,
      [this] {
        cleanupQueued = false;
        if (owner->_closed && active.empty()) shutdownPool();
      },
      Qt::QueuedConnection);
}

void HttpClient::Engine::action(curl_socket_t s, int events) {
  if (!multi) return;
  int running = 0;
  ++acting;
  curl().multi_socket_action(multi, s, events, &running);
  auto batch = std::move(fed);
  fed.clear();
  for (auto& t : batch) t->fedPending = false;
  collectDone();
  // Last, as resumed readers may close or destroy the client: a queued wake
  // per batch would cost the event loop a wake-up of its own each time.
  const std::weak_ptr<char> living = alive;
  for (auto& t : batch)
    if (!t->wakeQueued) t->resumeWaiter();
  if (living.expired()) return;
  --acting;
  switchOffLater();
}

void HttpClient::Engine::switchOffLater() {
  auto list = std::move(offLater);
  offLater.clear();
  for (const curl_socket_t s : list) {
    auto it = parked.find(s);
    if (it == parked.end() || !it->second->offLater) continue;
    it->second->offLater = false;
    it->second->read->setEnabled(false);
    it->second->write->setEnabled(false);
  }
}

void HttpClient::Engine::wakeFed() {
  if (fed.empty()) return;
  auto batch = std::move(fed);
  fed.clear();
  for (auto& t : batch) {
    t->fedPending = false;
    t->wake();
  }
}

void HttpClient::Engine::collectDone() {
  int left = 0;
  while (CURLMsg* msg = curl().multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active.find(msg->easy_handle);
    if (it == active.end()) continue;
    auto t = it->second;
    t->completed(msg->data.result);
  }
}

int HttpClient::Engine::onSocket(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
  auto* e = static_cast<Engine*>(userp);
  auto* w = static_cast<SocketWatch*>(socketp);
  if (what == CURL_POLL_REMOVE) {
    if (w) {
      if (e->acting > 0) {
        w->offLater = true;
        e->offLater.push_back(s);
      } else {
        w->read->setEnabled(false);
        w->write->setEnabled(false);
      }
      e->parked[s] = w;
      curl().multi_assign(e->multi, s, nullptr);
    }
    return 0;
  }
  if (!w) {
    if (auto it = e->parked.find(s); it != e->parked.end()) {
      w = it->second;
      e->parked.erase(it);
      curl().multi_assign(e->multi, s, w);
    }
  }
  if (!w) {
    w = new SocketWatch;
    // Made off: only the kind curl asks for below is watched.
    w->read = new QSocketNotifier(QSocketNotifier::Read);
    w->read->setSocket(qintptr(s));
    w->write = new QSocketNotifier(QSocketNotifier::Write);
    w->write->setSocket(qintptr(s));
    QObject::connect(w->read, &QSocketNotifier::activated, e->owner, [e, s] {
      ++notifierSignals;
      e->action(s, CURL_CSELECT_IN);
      --notifierSignals;
    });
    QObject::connect(w->write, &QSocketNotifier::activated, e->owner, [e, s] {
      ++notifierSignals;
      e->action(s, CURL_CSELECT_OUT);
      --notifierSignals;
    });
    e->watches.insert(w);
    curl().multi_assign(e->multi, s, w);
  }
  w->offLater = false;
  w->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
  w->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
  return 0;
}

int HttpClient::Engine::onCloseSocket(void* userp, curl_socket_t s) {
  auto* e = static_cast<Engine*>(userp);
  e->sockets.erase(s);
  if (auto it = e->parked.find(s); it != e->parked.end()) {
    SocketWatch* w = it->second;
    e->parked.erase(it);
    e->watches.erase(w);
    // May run inside a notifier's own signal: deleted later, and off now, as
    // one left on by an action would watch a closed or reused descriptor.
    for (QSocketNotifier* n : {w->read, w->write}) {
      n->setEnabled(false);
      n->deleteLater();
    }
    delete w;
  }
  return ::close(s);
}

int HttpClient::Engine::onTimer(CURLM*, long timeoutMs, void* userp) {
  auto* e = static_cast<Engine*>(userp);
  if (timeoutMs < 0)
    e->timer.stop();
  else
    e->timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
  return 0;
}

// ---------------------------------------------------------------------------
// Awaiting a transfer

namespace {

// Holds a plain pointer: the awaiting frame keeps the transfer alive, and
// g++ 12 mishandles temporaries with destructors inside co_await.
struct TransferWait {
  Transfer* t;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { t->waiter = h; }
  void await_resume() const noexcept {}
};

}  // namespace

// ---------------------------------------------------------------------------
// HttpClient

HttpClient::HttpClient(QObject* parent) : QObject(parent), _engine(std::make_unique<Engine>(this)) {}

HttpClient::~HttpClient() { close(true); }

int HttpClient::activeRequests() const { return int(_engine->active.size()); }

void HttpClient::close(bool force) {
  _closed = true;
  if (!force) {
    _engine->queueCleanupIfIdle();
    return;
  }
  // Their waiters resume now, not from the event loop, which may never turn
  // again: their frames end and let go of what they hold. Last, as a resumed
  // waiter may destroy this client.
  for (auto& t : _engine->endAll()) t->resumeWaiter();
}

QCoro::Task<std::shared_ptr<HttpResponse>> HttpClient::send(HttpRequest request) {
  const QUrl original = request.url;
  if (_closed) throw HttpError(HttpErrorKind::ClientClosed, kClosedText, original, true);
  std::shared_ptr<AbortTrigger> scope = platform::TaskScope::current();
  if ((request.abort && request.abort->fired()) || (scope && scope->fired()))
    throw HttpError(HttpErrorKind::Aborted, QStringLiteral("aborted"), original, true);

  HttpRequest again = request;
  std::shared_ptr<Transfer> t = _start(std::move(request), scope, false);
  while (!t->headersReady && !t->done) co_await TransferWait{t.get()};
  // Nothing went out on a connection the server had closed while it idled:
  // the request goes once more, at once, on a new one.
  if (!t->headersReady && t->staleConnection && !_closed && !(again.abort && again.abort->fired()) &&
      !(scope && scope->fired())) {
    t = _start(std::move(again), scope, true);
    while (!t->headersReady && !t->done) co_await TransferWait{t.get()};
  }
  if (!t->headersReady) {
    if (t->error) throw *t->error;
    throw HttpError(HttpErrorKind::Network, QStringLiteral("no answer"), original, !t->connected);
  }
  co_return std::shared_ptr<HttpResponse>(new HttpResponse(t));
}

namespace {

// The method and the body; true when the request sends one.
bool setMethodAndBody(CURL* easy, const HttpRequest& r, Transfer* raw) {
  const QByteArray method = r.method.toUpper();
  const bool hasBody = r.stream || !r.body.isEmpty() || method == "POST" || method == "PUT" ||
                       method == "PATCH";
  if (method == "HEAD") {
    curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    curl().easy_setopt(easy, CURLOPT_POST, 1L);
    if (r.stream) {
      curl().easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
      curl().easy_setopt(easy, CURLOPT_READDATA, raw);
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.contentLength.value_or(-1)));
    } else {
      // The body lives in the transfer for as long as curl may read it.
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
      curl().easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.constData());
    }
    if (method != "POST") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
  } else if (method != "GET") {
    curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
  }
  return hasBody;
}

// The headers, in the caller's order; curl adds none of its own choosing.
curl_slist* headerListOf(const HttpRequest& r, bool hasBody) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : r.headers) {
    const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
    list = curl().slist_append(list, line.constData());
  }
  if (!hasHeader(r.headers, "accept")) list = curl().slist_append(list, "Accept:");
  if (!hasHeader(r.headers, "expect")) list = curl().slist_append(list, "Expect:");
  if (hasBody && !hasHeader(r.headers, "content-type")) list = curl().slist_append(list, "Content-Type:");
  return list;
}

}  // namespace

std::shared_ptr<Transfer> HttpClient::_start(HttpRequest request, std::shared_ptr<AbortTrigger> scope, bool fresh) {
  const QUrl original = request.url;
  _engine->start();
  auto t = std::make_shared<Transfer>();
  t->engine = _engine.get();
  t->req = std::move(request);
  t->url = original;
  t->scope = scope;
  t->connectLimit = t->req.connectTimeout.value_or(_connectTimeout);
  HttpRequest& r = t->req;
  t->once = r.sendOnce || hasHeader(r.headers, "x-device-proof");

  CURL* easy = curl().easy_init();
  t->easy = easy;
  Transfer* raw = t.get();

  // Where the connection goes.
  QUrl target = r.url;
  std::optional<HttpRoute> route = r.route;
  if (!route && _router) route = _router(r.url);
  if (route && !route->address.isEmpty()) {
    const int port = r.url.port(defaultPort(r.url));
    QString name = route->serverName.isEmpty() ? r.url.host() : route->serverName;
    if (name.compare(r.url.host(), Qt::CaseInsensitive) != 0) {
      // TLS names another host than the request: the URL carries the TLS
      // name and the Host header keeps the request's own host.
      if (!hasHeader(r.headers, "host")) {
        QByteArray host = hostForConnectTo(r.url.host());
        if (r.url.port(-1) > 0 && r.url.port() != defaultPort(r.url))
          host += ':' + QByteArray::number(r.url.port());
        r.headers.emplace(r.headers.begin(), "Host", host);
      }
      target.setHost(name);
    }
    const QByteArray entry = hostForConnectTo(name) + ':' + QByteArray::number(port) + ':' +
                             hostForConnectTo(route->address) + ':' +
                             QByteArray::number(route->port > 0 ? route->port : port);
    t->connectTo = curl().slist_append(nullptr, entry.constData());
    curl().easy_setopt(easy, CURLOPT_CONNECT_TO, t->connectTo);
  }

  const QByteArray urlText =
      r.target.isEmpty()
          ? target.toEncoded()
          : target.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) + r.target;
  curl().easy_setopt(easy, CURLOPT_URL, urlText.constData());
  // Dot segments are the server's to read, not curl's to squash.
  curl().easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl().easy_setopt(easy, CURLOPT_PRIVATE, raw);
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, raw->errorText);
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_PROXY, "");
  curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Key exchange on X25519 first: the P-384 that a machine's OpenSSL settings
  // may put first costs milliseconds of this thread's CPU per handshake.
  curl().easy_setopt(easy, CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384:P-521");
  if (!_caPem.isEmpty()) {
    // These authorities alone: not the system's file or folder as well.
    curl_blob blob{const_cast<char*>(_caPem.constData()), size_t(_caPem.size()), CURL_BLOB_COPY};
    curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl().easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(t->connectLimit.count()));
  if (r.totalTimeout) curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<qint64>(1, r.totalTimeout->count())));
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
  curl().easy_setopt(easy, CURLOPT_MAXREDIRS, long(r.maxRedirects));
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, raw);
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, raw);
  curl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
  curl().easy_setopt(easy, CURLOPT_PREREQDATA, raw);
  if (fresh) curl().easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
  curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, raw);
  // The pool closes connections after their request is gone: the engine hears of it.
  curl().easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::onCloseSocket);
  curl().easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, _engine.get());

  const bool hasBody = setMethodAndBody(easy, r, raw);
  t->headerList = headerListOf(r, hasBody);
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);

  if (r.stream) {
    std::weak_ptr<Transfer> weak = t;
    r.stream->_reader = t.get();
    r.stream->_onData = [weak] {
      if (auto s = weak.lock(); s && s->sendPaused) {
        s->sendPaused = false;
        s->setPause();
      }
    };
  }
  if (r.abort) {
    std::weak_ptr<Transfer> weak = t;
    t->abortListener = r.abort->listen([weak] {
      if (auto s = weak.lock()) s->fail(HttpErrorKind::Aborted, QStringLiteral("aborted"));
    });
  }
  if (t->scope) {
    std::weak_ptr<Transfer> weak = t;
    t->scopeListener = t->scope->listen([weak] {
      if (auto s = weak.lock()) s->fail(HttpErrorKind::Aborted, QStringLiteral("aborted"));
    });
  }

  _engine->active.emplace(easy, t);
  if (CURLMcode mc = curl().multi_add_handle(_engine->multi, easy); mc != CURLM_OK) {
    _engine->active.erase(easy);
    t->engine = nullptr;
    t->fail(HttpErrorKind::Network, QString::fromUtf8(curl().multi_strerror(mc)));
  }
  return t;
}

// ---------------------------------------------------------------------------
// HttpResponse

HttpResponse::HttpResponse(std::shared_ptr<Transfer> t) : _t(std::move(t)) {}

HttpResponse::~HttpResponse() { abort(); }

int HttpResponse::status() const { return _t->status; }

const HttpHeaders& HttpResponse::headers() const { return _t->headers; }

QByteArray HttpResponse::header(QByteArrayView name) const {
  for (const auto& h : _t->headers)
    if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

QUrl HttpResponse::url() const { return _t->url; }

void HttpResponse::abort() {
  if (!_t->done) _t->fail(HttpErrorKind::Aborted, QStringLiteral("aborted"));
}

QCoro::Task<std::optional<QByteArray>> HttpResponse::read() {
  auto t = _t;
  for (;;) {
    if (!t->chunks.empty()) co_return t->take();
    if (t->done) {
      if (t->error) throw *t->error;
      co_return std::nullopt;
    }
    co_await TransferWait{t.get()};
  }
}

QCoro::Task<QByteArray> HttpResponse::readAll() {
  QByteArray all;
  while (auto chunk = co_await read()) all.append(*chunk);
  co_return all;
}

}  // namespace net
