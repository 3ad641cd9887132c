#include "net/http_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "platform/task_set.h"
#include "tls_cert.h"
#include "run_task.h"

using namespace std::chrono_literals;
using net::HttpClient;
using net::HttpError;
using net::HttpErrorKind;
using net::HttpRequest;
using vtest::FakeServer;
using vtest::Reply;
using vtest::runTask;

namespace {

QUrl urlOf(const FakeServer& s, const char* path) {
  return QUrl(QString::fromStdString(s.baseUrl()) + QString::fromLatin1(path));
}

struct Fetched {
  int status = 0;
  std::vector<QByteArray> chunks;
  QByteArray body() const {
    QByteArray all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

QCoro::Task<Fetched> fetch(HttpClient& client, HttpRequest req) {
  auto res = co_await client.send(std::move(req));
  Fetched out;
  out.status = res->status();
  while (auto c = co_await res->read()) out.chunks.push_back(*c);
  co_return out;
}

// Runs a request and gives the kind of the error it failed with.
std::optional<HttpErrorKind> failureOf(HttpClient& client, HttpRequest req) {
  try {
    runTask(fetch(client, std::move(req)));
  } catch (const HttpError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// A binary body of `size` bytes, byte i being byte(i), served at GET /big.
template <class Byte>
std::shared_ptr<const std::string> serveBig(FakeServer& server, size_t size, Byte byte) {
  auto big = std::make_shared<std::string>(size, '\0');
  for (size_t i = 0; i < size; ++i) (*big)[i] = char(byte(i));
  Reply r;
  r.sharedBody = big;
  r.contentType = "application/octet-stream";
  server.route("GET", "/big", r);
  return big;
}

QCoro::Task<> sleepFor(std::chrono::milliseconds d) {
  QTimer t;
  t.setSingleShot(true);
  t.start(d);
  co_await t;
}

// Counts the socket notifiers' wake-ups of every object while it lives.
class SocketWakes : public QObject {
 public:
  SocketWakes() { QCoreApplication::instance()->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::SockAct) ++count;
    return false;
  }
};

}  // namespace

TEST(HttpClient, JsonAnswerWithHeadersAndRequestLog) {
  FakeServer server;
  Reply r;
  r.body = R"({"ok":true})";
  r.headers = {{"X-Answer", "42"}};
  server.route("POST", "/v1/echo", r);

  HttpClient client;
  HttpRequest req{.method = "POST", .url = urlOf(server, "/v1/echo?a=1")};
  req.headers = {{"Content-Type", "application/json"}, {"X-Kavri-Test", "yes"}};
  req.body = R"({"q":1})";
  auto got = runTask(fetch(client, req));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body(), QByteArray(R"({"ok":true})"));

  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/echo");
  EXPECT_EQ(log[0].query, "a=1");
  EXPECT_EQ(log[0].body, R"({"q":1})");
  EXPECT_EQ(log[0].header("x-kavri-test"), "yes");
  EXPECT_EQ(log[0].header("content-length"), "7");
  // curl's own defaults stay out of the request.
  EXPECT_FALSE(log[0].hasHeader("Accept"));
  EXPECT_FALSE(log[0].hasHeader("Expect"));
  EXPECT_FALSE(log[0].hasHeader("User-Agent"));
}

TEST(HttpClient, ResponseHeadersAreReadable) {
  FakeServer server;
  Reply r;
  r.status = 201;
  r.headers = {{"X-Kavri-Edge", "cn1"}};
  server.route("GET", "/h", r);
  HttpClient client;
  auto res = runTask(client.send({.url = urlOf(server, "/h")}));
  EXPECT_EQ(res->status(), 201);
  EXPECT_EQ(res->header("x-kavri-edge"), QByteArray("cn1"));
  EXPECT_EQ(res->header("X-KAVRI-EDGE"), QByteArray("cn1"));
  EXPECT_TRUE(res->header("missing").isEmpty());
  for (const auto& [name, value] : res->headers()) EXPECT_EQ(name, name.toLower());
}

TEST(HttpClient, StreamedAnswerArrivesInChunks) {
  FakeServer server;
  Reply r;
  r.chunked = true;
  r.chunkSize = 5;
  r.chunkDelay = 30ms;
  r.body = "0123456789abcdefghij";
  r.contentType = "text/plain";
  server.route("GET", "/stream", r);

  HttpClient client;
  auto got = runTask(fetch(client, {.url = urlOf(server, "/stream")}));
  EXPECT_EQ(got.body(), QByteArray("0123456789abcdefghij"));
  EXPECT_GE(got.chunks.size(), 3u) << "paced pieces must reach the reader one by one";
}

TEST(HttpClient, HeadersCompleteBeforeTheBody) {
  FakeServer server;
  Reply r;
  r.chunked = true;
  r.chunkSize = 4;
  r.chunkDelay = 300ms;
  r.body = "abcdefgh";
  server.route("GET", "/slow", r);

  HttpClient client;
  QElapsedTimer clock;
  clock.start();
  auto res = runTask(client.send({.url = urlOf(server, "/slow")}));
  const auto headersAt = clock.elapsed();
  EXPECT_EQ(res->status(), 200);
  auto body = runTask(res->readAll());
  EXPECT_EQ(body, QByteArray("abcdefgh"));
  EXPECT_LT(headersAt, clock.elapsed());
}

TEST(HttpClient, StreamedUploadFedInPieces) {
  FakeServer server;
  server.route("PUT", "/up", Reply{.status = 204});

  for (bool withLength : {true, false}) {
    HttpClient client;
    auto body = std::make_shared<net::RequestBody>();
    HttpRequest req{.method = "PUT", .url = urlOf(server, "/up")};
    req.stream = body;
    if (withLength) req.contentLength = 3 * 100000;

    auto feed = [](std::shared_ptr<net::RequestBody> b) -> QCoro::Task<> {
      for (char c : {'a', 'b', 'c'}) {
        co_await sleepFor(20ms);
        b->write(QByteArray(100000, c));
      }
      b->finish();
    };
    auto feeding = feed(body);
    auto got = runTask(fetch(client, req));
    EXPECT_EQ(got.status, 204);
  }
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  const std::string expected = std::string(100000, 'a') + std::string(100000, 'b') + std::string(100000, 'c');
  EXPECT_EQ(log[0].header("content-length"), "300000");
  EXPECT_EQ(log[0].body, expected);
  EXPECT_EQ(log[1].header("transfer-encoding"), "chunked");
  EXPECT_EQ(log[1].body, expected);
}

TEST(HttpClient, AbortMidBodyAndBeforeAnswer) {
  FakeServer server;
  Reply r;
  r.chunked = true;
  r.chunkSize = 4;
  r.chunkDelay = 100ms;
  r.body = std::string(400, 'x');
  server.route("GET", "/long", r);
  // Answered only past runTask's limit: the abort must end the wait.
  server.route("GET", "/late", Reply{.body = "{}", .delayBefore = 1h});

  HttpClient client;
  auto midBody = [&]() -> QCoro::Task<> {
    HttpRequest req{.url = urlOf(server, "/long")};
    auto res = co_await client.send(std::move(req));
    auto first = co_await res->read();
    EXPECT_TRUE(first.has_value());
    res->abort();
    co_await res->read();
  };
  try {
    runTask(midBody());
    ADD_FAILURE() << "read after abort must throw";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Aborted);
  }

  // A trigger fired while waiting for the answer.
  auto trigger = std::make_shared<net::AbortTrigger>();
  QTimer::singleShot(100ms, [trigger] { trigger->fire(); });
  EXPECT_EQ(failureOf(client, {.url = urlOf(server, "/late"), .abort = trigger}), HttpErrorKind::Aborted);
  // A trigger fired before sending.
  EXPECT_EQ(failureOf(client, {.url = urlOf(server, "/late"), .abort = trigger}), HttpErrorKind::Aborted);
  EXPECT_EQ(client.activeRequests(), 0);
}

TEST(HttpClient, RedirectsFollowedUnlessTurnedOff) {
  FakeServer server;
  server.route("GET", "/from", Reply{.status = 302, .headers = {{"Location", "/to"}}, .body = "moved"});
  server.route("GET", "/to", Reply{.body = "here"});

  HttpClient client;
  HttpRequest req{.url = urlOf(server, "/from"), .followRedirects = false};
  auto res = runTask(client.send(req));
  EXPECT_EQ(res->status(), 302);
  EXPECT_EQ(res->header("location"), QByteArray("/to"));
  EXPECT_EQ(runTask(res->readAll()), QByteArray("moved"));

  req.followRedirects = true;
  auto followed = runTask(fetch(client, req));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body(), QByteArray("here"));
}

TEST(HttpClient, RefusedAndTimedOutAreDistinct) {
  HttpClient client;
  client.setConnectTimeout(300ms);
  const QUrl refused(QStringLiteral("http://127.0.0.1:%1/x").arg(vtest::unusedPort()));
  try {
    runTask(client.send({.url = refused}));
    ADD_FAILURE() << "connection must be refused";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Refused);
    EXPECT_TRUE(e.beforeSending());
  }

  // A listener that never answers the TLS handshake: the connection time-out
  // (without it, the request would hang).
  vtest::SilentServer silent;
  const QUrl hanging(QStringLiteral("https://127.0.0.1:%1/x").arg(silent.port()));
  EXPECT_EQ(failureOf(client, {.url = hanging}), HttpErrorKind::ConnectTimeout);

  // The request's own limit while the server thinks.
  FakeServer server;
  server.route("GET", "/think", Reply{.body = "{}", .delayBefore = 3s});
  EXPECT_EQ(failureOf(client, {.url = urlOf(server, "/think"), .totalTimeout = 300ms}),
            HttpErrorKind::TotalTimeout);
}

TEST(HttpClient, TlsWithChosenServerName) {
  enum class Trust { Own, None, Another };
  struct Case {
    const char* certName;
    Trust trust;
    bool passes;
  };
  const std::string anotherCa = vtest::makeTlsIdentity("api.velmora.test").caPem;
  for (const Case& c : {Case{"api.velmora.test", Trust::Own, true}, Case{"other.test", Trust::Own, false},
                        Case{"api.velmora.test", Trust::None, false},
                        Case{"api.velmora.test", Trust::Another, false}}) {
    FakeServer server(vtest::TlsOptions{.hostName = c.certName});
    server.route("GET", "/v1/health", Reply{.body = R"({"status":"ok"})"});
    HttpClient client;
    if (c.trust == Trust::Own) client.setTrustedCertificates(QByteArray::fromStdString(server.caPem()));
    if (c.trust == Trust::Another) client.setTrustedCertificates(QByteArray::fromStdString(anotherCa));
    HttpRequest req{.url = QUrl(QStringLiteral("https://api.velmora.test/v1/health"))};
    req.route = net::HttpRoute{.address = QStringLiteral("127.0.0.1"), .port = server.port()};
    auto kind = failureOf(client, req);
    if (c.passes) {
      EXPECT_FALSE(kind.has_value()) << c.certName;
      ASSERT_EQ(server.requestCount(), 1u);
      EXPECT_EQ(server.requests()[0].header("host"), "api.velmora.test");
    } else {
      EXPECT_EQ(kind, HttpErrorKind::Tls) << c.certName << " trust=" << int(c.trust);
    }
  }
}

TEST(HttpClient, RoutedRequestKeepsTheUrlsHost) {
  // Plain route: the connection goes to the chosen address and port.
  FakeServer plain;
  plain.route("GET", "/v1/x", Reply{.body = "{}"});
  HttpClient client;
  client.setRouter([&](const QUrl& url) -> std::optional<net::HttpRoute> {
    if (url.host() != QLatin1String("api.velmora.test")) return std::nullopt;
    return net::HttpRoute{.address = QStringLiteral("127.0.0.1"), .port = plain.port()};
  });
  auto got = runTask(fetch(client, {.url = QUrl(QStringLiteral("http://api.velmora.test:8123/v1/x"))}));
  EXPECT_EQ(got.status, 200);
  ASSERT_EQ(plain.requestCount(), 1u);
  EXPECT_EQ(plain.requests()[0].header("host"), "api.velmora.test:8123");

  // A relay that ends TLS under its own address: TLS names 127.0.0.1, the
  // request still names the URL's host.
  FakeServer relay(vtest::TlsOptions{.hostName = "127.0.0.1"});
  relay.route("GET", "/v1/health", Reply{.body = R"({"status":"ok"})"});
  HttpClient viaRelay;
  viaRelay.setTrustedCertificates(QByteArray::fromStdString(relay.caPem()));
  HttpRequest req{.url = QUrl(QStringLiteral("https://api.velmora.test/v1/health"))};
  req.route = net::HttpRoute{
      .address = QStringLiteral("127.0.0.1"), .port = relay.port(), .serverName = QStringLiteral("127.0.0.1")};
  auto relayed = runTask(fetch(viaRelay, req));
  EXPECT_EQ(relayed.status, 200);
  ASSERT_EQ(relay.requestCount(), 1u);
  EXPECT_EQ(relay.requests()[0].header("host"), "api.velmora.test");
}

TEST(HttpClient, CloseLetsRequestsFinishAndForceCloseEndsThem) {
  FakeServer server;
  server.route("GET", "/slow", Reply{.body = "done", .delayBefore = 200ms});
  server.route("GET", "/never", Reply{.body = "late", .delayBefore = 1h});

  {
    HttpClient client;
    auto inFlight = fetch(client, {.url = urlOf(server, "/slow")});
    vtest::spin(50ms);
    client.close();
    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(runTask(std::move(inFlight)).body(), QByteArray("done"));
    try {
      runTask(client.send({.url = urlOf(server, "/slow")}));
      ADD_FAILURE() << "a closed client takes no requests";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::ClientClosed);
      EXPECT_EQ(e.message(), QStringLiteral("HTTP request failed. Client is already closed."));
    }
  }
  {
    HttpClient client;
    auto inFlight = fetch(client, {.url = urlOf(server, "/never")});
    vtest::spin(50ms);
    client.close(true);
    try {
      runTask(std::move(inFlight));
      ADD_FAILURE() << "force close ends requests in flight";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::ClientClosed);
    }
  }
}

// A client that goes away ends what it carried: the waiters of its requests
// (for an answer's head, for the next piece of a body) end with ClientClosed
// before it is gone, with no turn of the event loop after, so their frames and
// curl handles go with it (the leak check sees any left).
TEST(HttpClient, ClientThatGoesAwayEndsItsWaitersAtOnce) {
  FakeServer server;
  server.route("GET", "/late", Reply{.body = "{}", .delayBefore = 1h});
  Reply paced;
  paced.body = "first-and-then-much-later";
  paced.chunked = true;
  paced.chunkSize = 5;
  paced.chunkDelay = 1h;
  server.route("GET", "/paced", paced);

  for (const bool destroy : {true, false}) {
    auto client = std::make_unique<HttpClient>();
    std::optional<HttpErrorKind> headKind, bodyKind;
    QByteArray firstPiece;
    auto waitHead = [&]() -> QCoro::Task<> {
      try {
        HttpRequest req{.url = urlOf(server, "/late")};
        co_await client->send(std::move(req));
      } catch (const HttpError& e) {
        headKind = e.kind();
      }
    };
    auto waitBody = [&]() -> QCoro::Task<> {
      try {
        HttpRequest req{.url = urlOf(server, "/paced")};
        auto res = co_await client->send(std::move(req));
        if (auto c = co_await res->read()) firstPiece = *c;
        while (co_await res->read()) {
        }
      } catch (const HttpError& e) {
        bodyKind = e.kind();
      }
    };
    auto head = waitHead();
    auto body = waitBody();
    ASSERT_TRUE(vtest::spinUntil([&] { return !firstPiece.isEmpty() && server.requestCount() >= 2; }));
    EXPECT_EQ(client->activeRequests(), 2);
    if (destroy)
      client.reset();
    else
      client->close(true);
    EXPECT_EQ(headKind, HttpErrorKind::ClientClosed) << (destroy ? "destroyed" : "closed");
    EXPECT_EQ(bodyKind, HttpErrorKind::ClientClosed) << (destroy ? "destroyed" : "closed");
    EXPECT_TRUE(head.isReady() && body.isReady());
    if (client) {
      EXPECT_EQ(client->activeRequests(), 0);
      EXPECT_EQ(failureOf(*client, {.url = urlOf(server, "/late")}), HttpErrorKind::ClientClosed)
          << "a request after the close fails at once";
    }
    server.clearRequests();
  }
}

// A reader resumes right after the socket's call that brought its bytes; it
// may end its client there, closing it by force or destroying it.
TEST(HttpClient, ReaderMayEndItsClientOnAChunk) {
  FakeServer server;
  Reply paced;
  paced.body = std::string(64 * 1024, 'p');
  paced.chunked = true;
  paced.chunkSize = 1024;
  paced.chunkDelay = 5ms;
  server.route("GET", "/paced", paced);
  for (const bool destroy : {false, true}) {
    auto* client = new HttpClient;
    auto readThenEnd = [&]() -> QCoro::Task<qsizetype> {
      HttpRequest req{.url = urlOf(server, "/paced")};
      auto res = co_await client->send(std::move(req));
      qsizetype got = 0;
      for (int i = 0; i < 3; ++i)
        if (auto c = co_await res->read()) got += c->size();
      if (destroy) {
        delete client;
        client = nullptr;
      } else {
        client->close(true);
      }
      try {
        while (auto c = co_await res->read()) got += c->size();
        ADD_FAILURE() << "the rest of the body came after the client ended";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::ClientClosed);
      }
      co_return got;
    };
    EXPECT_GT(runTask(readThenEnd()), 0) << (destroy ? "destroyed" : "closed");
    vtest::spin(20ms);  // what the ended client left to go later goes
    delete client;
  }
}

TEST(HttpClient, ConnectionsArePooledPerClient) {
  FakeServer server;
  server.route("GET", "/p", Reply{.body = "{}"});
  HttpClient client;
  for (int i = 0; i < 3; ++i) runTask(fetch(client, {.url = urlOf(server, "/p")}));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].remoteAddr, log[2].remoteAddr) << "the pooled connection is reused";
}

// A paused transfer's socket stays readable, as the server has more to send:
// while the transfer waits for its reader, the socket wakes nobody, and the
// reader that comes later gets every byte.
TEST(HttpClient, SlowReaderPausesWithoutLosingBytesOrWakingTheLoop) {
  FakeServer server;
  const auto big = serveBig(server, 12 * 1024 * 1024, [](size_t i) { return i * 31 % 251; });

  HttpClient client;
  auto res = runTask(client.send({.url = urlOf(server, "/big")}));
  vtest::spin(300ms);  // nobody reads: the transfer pauses at its high-water mark
  {
    SocketWakes wakes;
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(wakes.count, 0);
  }
  QByteArray all = runTask(res->readAll());
  ASSERT_EQ(all.size(), qsizetype(big->size()));
  EXPECT_TRUE(all == QByteArray::fromRawData(big->data(), qsizetype(big->size())));
}

// A transfer ended while paused lets its socket and its watch go; the next
// connections (maybe on the same descriptor) pause and resume as before.
TEST(HttpClient, ATransferEndedWhilePausedLeavesTheNextWhole) {
  FakeServer server;
  const auto big = serveBig(server, 4 * 1024 * 1024, [](size_t i) { return i * 17 % 253; });
  const QByteArray whole = QByteArray::fromRawData(big->data(), qsizetype(big->size()));

  HttpClient client;
  auto unread = runTask(client.send({.url = urlOf(server, "/big")}));
  ASSERT_TRUE(runTask(unread->read()).has_value());
  // While another body is read whole the unread one passes its pause mark.
  for (int i = 0; i < 3; ++i) {
    if (i == 1) unread->abort();
    auto res = runTask(client.send({.url = urlOf(server, "/big")}));
    EXPECT_TRUE(runTask(res->readAll()) == whole) << i;
  }
  EXPECT_EQ(client.activeRequests(), 0);
}

// Bodies that end just below, at and just past the point where the engine
// pauses an unread transfer, sized or chunked, still arrive whole once read.
TEST(HttpClient, BodiesAroundThePauseMarkArriveWhole) {
  FakeServer server;
  HttpClient client;
  for (const bool chunked : {false, true}) {
    for (const size_t size : {size_t(256 * 1024), size_t(512 * 1024 - 1), size_t(512 * 1024),
                              size_t(512 * 1024 + 1), size_t(528 * 1024), size_t(2 * 1024 * 1024)}) {
      auto body = std::make_shared<std::string>(size, '\0');
      for (size_t i = 0; i < size; ++i) (*body)[i] = char(i * 7 % 253);
      Reply r;
      r.sharedBody = body;
      r.contentType = "application/octet-stream";
      r.chunked = chunked;
      const std::string path = "/b" + std::to_string(size) + (chunked ? "c" : "");
      server.route("GET", path, r);
      auto res = runTask(client.send({.url = urlOf(server, path.c_str())}));
      vtest::spin(100ms);  // unread: the transfer pauses
      const QByteArray all = runTask(res->readAll(), 10s);
      ASSERT_EQ(all.size(), qsizetype(size)) << size << (chunked ? " chunked" : "");
      EXPECT_TRUE(all == QByteArray::fromRawData(body->data(), qsizetype(size))) << size;
    }
  }
}

// The engine reuses the buffers of chunks once their reader lets go: chunks a
// reader still holds, here or on another thread, must keep their bytes.
TEST(HttpClient, ChunksHeldByTheReaderKeepTheirBytes) {
  FakeServer server;
  const auto big = serveBig(server, 9 * 1024 * 1024, [](size_t i) { return (i * 2654435761u) >> 24; });

  HttpClient client;
  auto readHolding = [&]() -> QCoro::Task<std::vector<QByteArray>> {
    HttpRequest req{.url = urlOf(server, "/big")};
    auto res = co_await client.send(std::move(req));
    std::vector<QByteArray> held;
    std::vector<std::thread> readers;
    std::atomic<qint64> seenElsewhere{0};
    while (auto c = co_await res->read()) {
      held.push_back(*c);
      // Every third chunk is also read and dropped on another thread.
      if (held.size() % 3 == 0)
        readers.emplace_back([copy = *c, &seenElsewhere] { seenElsewhere += copy.count('\x7f'); });
    }
    for (auto& t : readers) t.join();
    co_return held;
  };
  const std::vector<QByteArray> held = runTask(readHolding());
  EXPECT_GT(held.size(), 4u);
  QByteArray all;
  for (const QByteArray& c : held) all += c;
  ASSERT_EQ(all.size(), qsizetype(big->size()));
  EXPECT_TRUE(all == QByteArray::fromRawData(big->data(), qsizetype(big->size())));
}

// The engine keeps chunk buffers for its later transfers: bodies read in turn
// and at once, sized and chunked, arrive whole, and chunks an earlier body's
// reader still holds keep their bytes.
TEST(HttpClient, TransfersOfOneClientShareChunkBuffersSafely) {
  FakeServer server;
  const auto pattern = [](size_t size, unsigned seed) {
    auto body = std::make_shared<std::string>(size, '\0');
    for (size_t i = 0; i < size; ++i) (*body)[i] = char((i * 2654435761u + seed) >> 24);
    return body;
  };
  struct Route {
    const char* path;
    std::shared_ptr<std::string> body;
    bool chunked;
  };
  const std::vector<Route> routes = {{"/a", pattern(3 * 1024 * 1024 + 5, 1), false},
                                     {"/b", pattern(1024 * 1024 + 123, 2), true},
                                     {"/c", pattern(700 * 1024, 3), false}};
  for (const Route& route : routes) {
    Reply r;
    r.sharedBody = route.body;
    r.contentType = "application/octet-stream";
    r.chunked = route.chunked;
    server.route("GET", route.path, r);
  }
  const auto same = [](const QByteArray& got, const std::shared_ptr<std::string>& want) {
    return got == QByteArray::fromRawData(want->data(), qsizetype(want->size()));
  };
  const auto joined = [](const std::vector<QByteArray>& chunks) {
    QByteArray all;
    for (const QByteArray& c : chunks) all += c;
    return all;
  };

  HttpClient client;
  // In turn, the first body's chunks held to the end.
  const Fetched held = runTask(fetch(client, {.url = urlOf(server, "/a")}));
  for (const Route& route : routes) {
    auto res = runTask(client.send({.url = urlOf(server, route.path)}));
    EXPECT_TRUE(same(runTask(res->readAll()), route.body)) << route.path;
  }
  EXPECT_TRUE(same(joined(held.chunks), routes[0].body)) << "held chunks were written over";

  // At once, a chunk of each in turn, each let go of once appended.
  auto readTogether = [&]() -> QCoro::Task<std::vector<QByteArray>> {
    std::vector<std::shared_ptr<net::HttpResponse>> answers;
    for (const Route& route : routes) {
      HttpRequest req{.url = urlOf(server, route.path)};
      answers.push_back(co_await client.send(std::move(req)));
    }
    std::vector<QByteArray> got(routes.size());
    for (bool more = true; more;) {
      more = false;
      for (size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) continue;
        if (auto c = co_await answers[i]->read()) {
          got[i].append(*c);
          more = true;
        } else {
          answers[i].reset();
        }
      }
    }
    co_return got;
  };
  const auto together = runTask(readTogether(), 20s);
  for (size_t i = 0; i < routes.size(); ++i)
    EXPECT_TRUE(same(together[i], routes[i].body)) << routes[i].path << " read at once";
}

TEST(HttpClient, CutBodyFailsAfterTheBytesThatCame) {
  FakeServer server;
  Reply r;
  r.body = std::string(1000, 'z');
  r.cutAfter = 100;
  server.route("GET", "/cut", r);
  HttpClient client;
  auto readAll = [&]() -> QCoro::Task<qsizetype> {
    HttpRequest req{.url = urlOf(server, "/cut")};
    auto res = co_await client.send(std::move(req));
    qsizetype n = 0;
    try {
      while (auto c = co_await res->read()) n += c->size();
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Network);
      EXPECT_FALSE(e.beforeSending());
      co_return n;
    }
    ADD_FAILURE() << "a cut body must fail";
    co_return n;
  };
  EXPECT_EQ(runTask(readAll()), 100);
}

// A request started inside a task set's task is aborted at the transport
// when the set goes: the connection closes before the server answers, and
// the task ends with the aborted error instead of reading an answer.
TEST(HttpClient, RequestsOfATaskSetsTaskAreAbortedWithTheSet) {
  FakeServer server;
  std::promise<bool> hungUp;
  auto seen = hungUp.get_future();
  server.route("GET", "/held", [&](const vtest::RecordedRequest& req) {
    hungUp.set_value(server.waitForHangUp(req, 30s));
    return Reply{};
  });

  HttpClient client;
  std::optional<HttpErrorKind> failed;
  bool answered = false;
  auto tasks = std::make_unique<platform::TaskSet>();
  tasks->start([&]() -> QCoro::Task<> {
    try {
      HttpRequest req{.url = urlOf(server, "/held")};
      auto res = co_await client.send(std::move(req));
      answered = true;
    } catch (const HttpError& e) {
      failed = e.kind();
    }
  });
  ASSERT_TRUE(vtest::spinUntil([&] { return server.requestCount("/held") == 1; }));
  ASSERT_EQ(client.activeRequests(), 1);

  tasks.reset();
  EXPECT_EQ(client.activeRequests(), 0);  // the transfer is gone at once
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  ASSERT_TRUE(vtest::spinUntil([&] { return failed.has_value(); }));
  EXPECT_EQ(failed, HttpErrorKind::Aborted);
  EXPECT_FALSE(answered);

  // A request outside any set is left alone.
  server.route("GET", "/plain", Reply{.body = "{}"});
  EXPECT_EQ(runTask(fetch(client, {.url = urlOf(server, "/plain")})).status, 200);
}

// A kept-alive connection the server closed while it idled: the next request
// goes out on a fresh one, and the server sees it once. Curl's own check of a
// pooled connection and its retry of a reused one that died before any byte
// of the answer do this; the test keeps them working here, through the TLS
// front too, for bodies sent in one write and in many.
TEST(HttpClient, ConnectionClosedWhileIdleIsRetriedOnce) {
  struct Case {
    const char* name;
    bool front;
    const char* method;
    int bodySize = 7;
  };
  for (const Case& c : {Case{"plain GET", false, "GET"}, Case{"plain POST", false, "POST"},
                        Case{"tls front GET", true, "GET"}, Case{"tls front POST", true, "POST"},
                        Case{"tls front PUT", true, "PUT"}, Case{"plain big POST", false, "POST", 3 << 20},
                        Case{"tls big POST", true, "POST", 3 << 20}}) {
    vtest::ServerOptions options;
    if (c.front) options = {.tls = vtest::TlsOptions{"127.0.0.1"}, .webSockets = true};
    FakeServer server(options);
    server.route("*", "/p", Reply{.body = "{}"});
    HttpClient client;
    client.setTrustedCertificates(QByteArray::fromStdString(server.caPem()));
    HttpRequest req{.method = c.method, .url = urlOf(server, "/p"), .body = QByteArray(c.bodySize, 'a')};
    runTask(fetch(client, req));
    for (int round = 0; round < 2; ++round) {
      server.closeIdleConnections();
      server.clearRequests();
      Fetched got;
      try {
        got = runTask(fetch(client, req));
      } catch (const HttpError& e) {
        ADD_FAILURE() << c.name << " round " << round << ": " << e.what();
        continue;
      }
      EXPECT_EQ(got.status, 200) << c.name;
      EXPECT_EQ(server.requestCount(), 1u) << c.name << " round " << round;
    }
  }
}

// A streamed body whose request goes again on a fresh connection (the pooled
// one had ended while it idled, over TLS) is still fed: the pieces written
// after the connection took the first wake the transfer that now reads it.
TEST(HttpClient, AStreamedBodySentAgainOnAFreshConnectionIsFedToTheEnd) {
  FakeServer server(vtest::ServerOptions{.tls = vtest::TlsOptions{"127.0.0.1"}, .webSockets = true});
  server.route("*", "/p", Reply{.body = "{}"});
  HttpClient client;
  client.setTrustedCertificates(QByteArray::fromStdString(server.caPem()));
  runTask(fetch(client, {.url = urlOf(server, "/p")}));
  server.closeIdleConnections();
  server.clearRequests();

  auto body = std::make_shared<net::RequestBody>();
  HttpRequest req{.method = "PUT", .url = urlOf(server, "/p")};
  req.stream = body;
  req.contentLength = 3 * 100000;
  // The first piece is there before the request starts, as an upload's feed writes it.
  body->write(QByteArray(100000, 'a'));
  auto feed = [](std::shared_ptr<net::RequestBody> b) -> QCoro::Task<> {
    for (char c : {'b', 'c'}) {
      while (b->queuedBytes() > 0) co_await sleepFor(5ms);
      co_await sleepFor(20ms);
      b->write(QByteArray(100000, c));
    }
    b->finish();
  };
  auto feeding = feed(body);
  const auto got = runTask(fetch(client, req), 20s);
  EXPECT_EQ(got.status, 200);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, std::string(100000, 'a') + std::string(100000, 'b') + std::string(100000, 'c'));
}

// A server that reads a POST and drops the connection unanswered the first
// time it sees the request's nonce, and refuses a nonce it has seen. Curl
// sends a request again when the reused connection it went on dies so: a
// request with a proof (or marked to go once) reaches the server once and
// fails, where a plain one goes again and meets the refusal.
TEST(HttpClient, ARequestWithAProofIsNeverSentTwice) {
  struct Case {
    const char* name;
    bool tls;
    const char* header;
    bool sendOnce;
    std::size_t reached;
  };
  for (const Case& c : {Case{"proof", false, "X-Device-Proof", false, 1},
                        Case{"proof over tls", true, "X-Device-Proof", false, 1},
                        Case{"marked to go once", false, "X-Nonce", true, 1},
                        Case{"plain", false, "X-Nonce", false, 2}}) {
    FakeServer server(c.tls ? vtest::ServerOptions{.tls = vtest::TlsOptions{"127.0.0.1"}} : vtest::ServerOptions{});
    std::mutex mu;
    std::set<std::string> seen;
    server.onRequest([&](const vtest::RecordedRequest& r) {
      if (r.method != "POST") return;
      std::lock_guard lock(mu);
      server.setPaused(seen.insert(r.header(c.header)).second);
    });
    server.gate([](const vtest::RecordedRequest& r) -> std::optional<Reply> {
      if (r.method != "POST") return std::nullopt;
      return Reply{.status = 401, .body = R"({"detail":"nonce_reused"})"};
    });
    server.route("GET", "/warm", Reply{.body = "{}"});
    HttpClient client;
    client.setTrustedCertificates(QByteArray::fromStdString(server.caPem()));
    // The POST goes on the pooled connection this leaves.
    ASSERT_EQ(runTask(fetch(client, {.url = urlOf(server, "/warm")})).status, 200) << c.name;
    HttpRequest post{.method = "POST",
                     .url = urlOf(server, "/v1/messages"),
                     .headers = {{c.header, "nonce-1"}},
                     .body = "{}",
                     .sendOnce = c.sendOnce};
    std::optional<int> status;
    std::optional<HttpError> error;
    try {
      status = runTask(fetch(client, post)).status;
    } catch (const HttpError& e) {
      error = e;
    }
    EXPECT_EQ(server.requestCount("/v1/messages"), c.reached) << c.name;
    if (c.reached == 1) {
      ASSERT_TRUE(error) << c.name << " answered " << status.value_or(0);
      EXPECT_EQ(error->kind(), HttpErrorKind::Network) << c.name;
      EXPECT_FALSE(error->beforeSending()) << c.name;
    } else {
      EXPECT_EQ(status, 401) << c.name;
    }
  }
}
