#include "fake_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_ws_server.h"
#include "tls_cert.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vtest::FakeServer;
using vtest::Reply;
using vtest::SseEvent;

struct Req {
  std::string method = "GET";
  std::vector<std::string> headers{};
  std::optional<std::string> body{};
  std::string caPem{};    // trusted for https; else the system store
  std::string resolve{};  // a CURLOPT_RESOLVE entry, "name:port:127.0.0.1"
  long timeoutMs = 5000;
};

struct Res {
  CURLcode code = CURLE_OK;
  long status = 0;
  long newConnections = 0;
  std::string body;
  vtest::HeaderList headers;

  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
};

// A blocking libcurl handle; it keeps its connections between requests.
class Curl {
 public:
  Curl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    h_ = curl_easy_init();
  }
  ~Curl() { curl_easy_cleanup(h_); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  Res perform(const std::string& url, const Req& req = {}) {
    Res res;
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, req.timeoutMs);
    if (req.method == "HEAD") {
      curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET") {
      curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.body) {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, req.body->data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body->size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
    curl_slist* resolve =
        req.resolve.empty() ? nullptr : curl_slist_append(nullptr, req.resolve.c_str());
    curl_easy_setopt(h_, CURLOPT_RESOLVE, resolve);
    curl_blob ca{const_cast<char*>(req.caPem.data()), req.caPem.size(), CURL_BLOB_COPY};
    if (!req.caPem.empty()) curl_easy_setopt(h_, CURLOPT_CAINFO_BLOB, &ca);

    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &res);
    curl_easy_setopt(
        h_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* out) -> size_t {
          static_cast<Res*>(out)->body.append(p, size * n);
          return size * n;
        });
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &res);
    curl_easy_setopt(
        h_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t size, size_t n, void* out) -> size_t {
          auto* r = static_cast<Res*>(out);
          std::string line(p, size * n);
          if (line.rfind("HTTP/", 0) == 0) r->headers.clear();
          const auto colon = line.find(':');
          if (colon != std::string::npos) {
            const auto start = line.find_first_not_of(' ', colon + 1);
            const auto end = line.find_last_not_of("\r\n");
            r->headers.emplace_back(line.substr(0, colon),
                                    start > end ? "" : line.substr(start, end - start + 1));
          }
          return size * n;
        });

    res.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &res.status);
    curl_easy_getinfo(h_, CURLINFO_NUM_CONNECTS, &res.newConnections);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    return res;
  }

 private:
  CURL* h_ = nullptr;
};

Res fetch(const std::string& url, const Req& req = {}) { return Curl().perform(url, req); }

Reply textReply(std::string body) {
  Reply r;
  r.contentType = "text/plain";
  r.body = std::move(body);
  return r;
}

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(FakeServerTest, RoutedReplyAndRequestLog) {
  FakeServer server;
  Reply created;
  created.status = 201;
  created.headers = {{"X-Reply", "yes"}};
  created.body = R"({"id":7})";
  server.route("POST", "/v1/items", created);

  const Res res = fetch(server.baseUrl() + "/v1/items?tag=a%20b&x=1",
                        {.method = "POST",
                         .headers = {"X-Custom: abc", "Content-Type: application/json"},
                         .body = R"({"name":"n"})"});
  EXPECT_EQ(res.code, CURLE_OK);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, R"({"id":7})");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.header("X-Reply"), "yes");

  ASSERT_EQ(server.requestCount(), 1u);
  const vtest::RecordedRequest rec = server.requests().front();
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.path, "/v1/items");
  EXPECT_EQ(rec.query, "tag=a%20b&x=1");
  EXPECT_EQ(rec.header("x-custom"), "abc");
  EXPECT_TRUE(rec.hasHeader("X-CUSTOM"));
  EXPECT_FALSE(rec.hasHeader("REMOTE_ADDR"));  // httplib's own additions stay out
  EXPECT_EQ(rec.body, R"({"name":"n"})");
  EXPECT_EQ(rec.remoteAddr, "127.0.0.1");

  server.clearRequests();
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(FakeServerTest, RouteSelection) {
  FakeServer server;
  server.route("*", "/thing", textReply("star"));
  server.route("GET", "/thing", textReply("stale"));
  server.route("GET", "/thing",
               [](const vtest::RecordedRequest& r) { return textReply("got " + r.query); });

  EXPECT_EQ(fetch(server.baseUrl() + "/thing?q=1").body, "got q=1");
  EXPECT_EQ(fetch(server.baseUrl() + "/thing", {.method = "DELETE"}).body, "star");
  const Res head = fetch(server.baseUrl() + "/thing?q=1", {.method = "HEAD"});
  EXPECT_EQ(head.status, 200);  // through the GET route
  EXPECT_EQ(head.header("Content-Length"), "7");
  EXPECT_EQ(head.header("Accept-Ranges"), "none");  // not httplib's default "bytes"
  EXPECT_EQ(head.body, "");

  const Res missing = fetch(server.baseUrl() + "/nowhere", {.method = "PUT", .body = "x"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{}");
  ASSERT_TRUE(server.waitForRequests(4, 1s));
  EXPECT_EQ(server.requests().back().path, "/nowhere");
  EXPECT_FALSE(server.waitForRequests(5, 20ms));
}

TEST(FakeServerTest, RangesAndIfRange) {
  const std::string body = "0123456789abcdefghij";
  FakeServer server;
  Reply ranged;
  ranged.body = body;
  ranged.ranged = true;
  ranged.etag = "\"v1\"";
  server.route("GET", "/ranged", ranged);
  Reply whole = ranged;
  whole.ranged = false;
  server.route("GET", "/whole", whole);

  struct Case {
    const char* path;
    std::string range;
    std::string ifRange;
    long status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"/ranged", "bytes=0-19", "", 206, body, "bytes 0-19/20"},
      {"/ranged", "bytes=2-5", "", 206, "2345", "bytes 2-5/20"},
      {"/ranged", "bytes=15-", "", 206, "fghij", "bytes 15-19/20"},
      {"/ranged", "bytes=10-99", "", 206, "abcdefghij", "bytes 10-19/20"},
      {"/ranged", "bytes=-3", "", 206, "hij", "bytes 17-19/20"},
      {"/ranged", "bytes=2-5", "\"v1\"", 206, "2345", "bytes 2-5/20"},
      {"/ranged", "bytes=2-5", "\"v0\"", 200, body, ""},
      {"/ranged", "bytes=20-", "", 416, "", "bytes */20"},
      {"/ranged", "", "", 200, body, ""},
      {"/ranged", "bytes=5-2", "", 200, body, ""},  // httplib would answer 416 itself
      {"/whole", "bytes=2-5", "", 200, body, ""},
      {"/whole", "items=1-2", "", 200, body, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " Range: " + c.range + " If-Range: " + c.ifRange);
    Req req;
    if (!c.range.empty()) req.headers.push_back("Range: " + c.range);
    if (!c.ifRange.empty()) req.headers.push_back("If-Range: " + c.ifRange);
    const Res res = fetch(server.baseUrl() + c.path, req);
    EXPECT_EQ(res.code, CURLE_OK);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.header("Content-Range"), c.contentRange);
    EXPECT_EQ(res.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(res.header("ETag"), "\"v1\"");
    EXPECT_EQ(res.header("Accept-Ranges"), std::string(c.path) == "/ranged" ? "bytes" : "");
  }
  EXPECT_EQ(server.requestCount(), std::size(cases));
}

TEST(FakeServerTest, SharedBodyOf64MiB) {
  auto big = std::make_shared<std::string>(64u << 20, '\0');
  for (std::size_t i = 0; i < big->size(); i += 4096)
    (*big)[i] = static_cast<char>('a' + i / 4096 % 26);
  big->back() = 'Z';
  FakeServer server;
  Reply reply;
  reply.contentType = "application/octet-stream";
  reply.sharedBody = big;
  reply.ranged = true;
  server.route("GET", "/big", reply);

  const Res head = fetch(server.baseUrl() + "/big", {.method = "HEAD"});
  EXPECT_EQ(head.header("Content-Length"), std::to_string(big->size()));
  EXPECT_TRUE(head.body.empty());

  const Res all = fetch(server.baseUrl() + "/big");
  EXPECT_EQ(all.code, CURLE_OK);
  EXPECT_TRUE(all.body == *big) << "got " << all.body.size() << " bytes";

  const Res tail = fetch(server.baseUrl() + "/big", {.headers = {"Range: bytes=67108860-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, big->substr(big->size() - 4));
}

TEST(FakeServerTest, BodyDelivery) {
  const std::string body = "abcdefghij";
  struct Case {
    const char* name;
    bool chunked;
    std::size_t chunkSize;
    std::chrono::milliseconds chunkDelay;
    std::chrono::milliseconds delayBefore;
    std::optional<std::size_t> cutAfter;
    CURLcode code;
    std::string body;
    long atLeastMs;
  };
  const Case cases[] = {
      {"plain", false, 16384, 0ms, 0ms, {}, CURLE_OK, body, 0},
      {"delayed", false, 16384, 0ms, 100ms, {}, CURLE_OK, body, 100},
      {"paced", false, 3, 40ms, 0ms, {}, CURLE_OK, body, 120},
      {"chunked paced", true, 3, 40ms, 0ms, {}, CURLE_OK, body, 120},
      {"cut", false, 16384, 0ms, 0ms, 4, CURLE_PARTIAL_FILE, "abcd", 0},
      {"chunked cut", true, 16384, 0ms, 0ms, 4, CURLE_PARTIAL_FILE, "abcd", 0},
      {"paced cut", false, 3, 10ms, 0ms, 7, CURLE_PARTIAL_FILE, "abcdefg", 20},
      {"cut at the end", false, 16384, 0ms, 0ms, 10, CURLE_OK, body, 0},
  };
  FakeServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    reply.contentType = "text/plain";
    reply.body = body;
    reply.chunked = c.chunked;
    reply.chunkSize = c.chunkSize;
    reply.chunkDelay = c.chunkDelay;
    reply.delayBefore = c.delayBefore;
    reply.cutAfter = c.cutAfter;
    server.route("GET", "/body", reply);

    const auto start = Clock::now();
    // Compression would change the bytes on the wire: the server must not apply it.
    const Res res = fetch(server.baseUrl() + "/body", {.headers = {"Accept-Encoding: gzip, br"}});
    EXPECT_EQ(res.code, c.code);
    EXPECT_EQ(res.body, c.body);
    EXPECT_GE(msSince(start), c.atLeastMs);
    EXPECT_EQ(res.header("Content-Encoding"), "");
    EXPECT_EQ(res.header("Transfer-Encoding"), c.chunked ? "chunked" : "");
    EXPECT_EQ(res.header("Content-Length"), c.chunked ? "" : "10");
  }
}

TEST(FakeServerTest, KeepAliveReusesOneConnection) {
  FakeServer server;
  server.route("GET", "/ping", Reply{});
  Curl curl;
  for (int i = 0; i < 8; ++i) {
    const Res res = curl.perform(server.baseUrl() + "/ping");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.newConnections, i == 0 ? 1 : 0) << "request " << i;
  }
}

TEST(FakeServerTest, EventStream) {
  FakeServer server;
  Reply stream;
  stream.sse = true;
  stream.events = {SseEvent{.event = "greeting", .data = "hello", .id = "1"},
                   SseEvent{.data = "line1\nline2", .delayBefore = 30ms},
                   SseEvent{.raw = "data: raw\n\n"}};
  server.route("GET", "/events", stream);
  Reply cut = stream;
  cut.cutAfterEvents = 1;
  server.route("GET", "/cut", cut);

  const auto start = Clock::now();
  const Res full = fetch(server.baseUrl() + "/events");
  EXPECT_EQ(full.code, CURLE_OK);
  EXPECT_GE(msSince(start), 30);
  EXPECT_EQ(full.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(full.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(full.body,
            "event: greeting\nid: 1\ndata: hello\n\n"
            "data: line1\ndata: line2\n\n"
            "data: raw\n\n");

  const Res partial = fetch(server.baseUrl() + "/cut");
  EXPECT_EQ(partial.code, CURLE_PARTIAL_FILE);
  const std::string second = "data: line1\ndata: line2\n\n";
  EXPECT_EQ(partial.body,
            "event: greeting\nid: 1\ndata: hello\n\n" + second.substr(0, second.size() / 2));
}

TEST(FakeServerTest, StopEndsStalledStreamsPacedBodiesAndIdleLinks) {
  auto server = std::make_unique<FakeServer>();
  Reply stalled;
  stalled.sse = true;
  stalled.events = {SseEvent{.data = "first"}};
  stalled.stallAtEnd = true;
  server->route("GET", "/stall", stalled);
  Reply paced;
  paced.body = std::string(100, 'x');
  paced.chunkSize = 10;
  paced.chunkDelay = 10s;
  server->route("GET", "/paced", paced);
  server->route("GET", "/ping", Reply{});

  Curl idle;  // holds its kept-alive connection across stop()
  ASSERT_EQ(idle.perform(server->baseUrl() + "/ping").status, 200);
  const std::string base = server->baseUrl();
  auto sse = std::async(std::launch::async, [&] { return fetch(base + "/stall"); });
  auto body = std::async(std::launch::async, [&] { return fetch(base + "/paced"); });
  ASSERT_TRUE(server->waitForRequests(3));
  std::this_thread::sleep_for(50ms);

  const auto start = Clock::now();
  server.reset();
  EXPECT_LT(msSince(start), 500);
  const Res sseRes = sse.get();
  EXPECT_EQ(sseRes.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(sseRes.body, "data: first\n\n");
  const Res bodyRes = body.get();
  EXPECT_EQ(bodyRes.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(bodyRes.body, std::string(10, 'x'));
}

TEST(FakeServerTest, SilentServerAndUnusedPort) {
  vtest::SilentServer silent;
  const Res hung =
      fetch("http://127.0.0.1:" + std::to_string(silent.port()) + "/", {.timeoutMs = 200});
  EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);

  const Res refused = fetch("http://127.0.0.1:" + std::to_string(vtest::unusedPort()) + "/");
  EXPECT_EQ(refused.code, CURLE_COULDNT_CONNECT);
}

TEST(FakeServerTest, TlsNameChecks) {
  struct Case {
    std::string certFor;
    std::string urlHost;
    bool trustCa;
    CURLcode code;
  };
  const Case cases[] = {
      {"localhost", "localhost", true, CURLE_OK},
      {"127.0.0.1", "127.0.0.1", true, CURLE_OK},
      {"localhost", "other.test", true, CURLE_PEER_FAILED_VERIFICATION},
      {"127.0.0.1", "localhost", true, CURLE_PEER_FAILED_VERIFICATION},
      {"localhost", "localhost", false, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certFor + " as " + c.urlHost + (c.trustCa ? "" : " untrusted"));
    FakeServer server(vtest::TlsOptions{c.certFor});
    server.route("GET", "/hello", textReply("secure"));
    EXPECT_TRUE(server.tls());
    EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(server.port()));
    const std::string port = std::to_string(server.port());
    const Res res = fetch("https://" + c.urlHost + ":" + port + "/hello",
                          {.caPem = c.trustCa ? server.caPem() : "",
                           .resolve = c.urlHost + ":" + port + ":127.0.0.1"});
    EXPECT_EQ(res.code, c.code) << curl_easy_strerror(res.code);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(res.body, "secure");
    }
  }
  EXPECT_EQ(FakeServer().caPem(), "");
}

TEST(TlsIdentityTest, LeafChainsToItsAuthorityForItsNameOnly) {
  auto readCert = [](const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    return std::unique_ptr<X509, decltype(&X509_free)>(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  };
  struct Case {
    std::string host;
    std::string ip;  // matching IP, or empty for a DNS name
  };
  for (const Case& c :
       {Case{"svc.test", ""}, Case{"127.0.0.1", "127.0.0.1"}, Case{"[::1]", "::1"}}) {
    SCOPED_TRACE(c.host);
    const vtest::TlsIdentity id = vtest::makeTlsIdentity(c.host);
    auto ca = readCert(id.caPem);
    auto leaf = readCert(id.certPem);
    ASSERT_TRUE(ca && leaf);
    EXPECT_EQ(X509_cmp(leaf.get(), id.cert.get()), 0);
    EXPECT_EQ(X509_check_private_key(leaf.get(), id.key.get()), 1);
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(leaf.get()), 0);

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    X509_STORE_add_cert(store.get(), ca.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr);
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));

    const unsigned sanOnly = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    if (c.ip.empty()) {
      EXPECT_EQ(X509_check_host(leaf.get(), c.host.c_str(), 0, sanOnly, nullptr), 1);
      EXPECT_EQ(X509_check_host(leaf.get(), "other.test", 0, sanOnly, nullptr), 0);
    } else {
      EXPECT_EQ(X509_check_ip_asc(leaf.get(), c.ip.c_str(), 0), 1);
      EXPECT_EQ(X509_check_ip_asc(leaf.get(), "10.0.0.1", 0), 0);
      EXPECT_EQ(X509_check_host(leaf.get(), c.ip.c_str(), 0, sanOnly, nullptr), 0);
    }
  }
}

bool waitFor(QSignalSpy& spy, int count = 1) {
  while (spy.count() < count) {
    if (!spy.wait(2000)) return false;
  }
  return true;
}

TEST(FakeWsServerTest, EchoRecordAndServerClose) {
  vtest::FakeWsServer server;
  server.setTextHandler([](const QString& text) { return QStringList{"echo:" + text}; });
  QSignalSpy serverConnected(&server, &vtest::FakeWsServer::connected);
  QSignalSpy serverBinary(&server, &vtest::FakeWsServer::binaryReceived);
  QSignalSpy serverDisconnected(&server, &vtest::FakeWsServer::disconnected);

  QWebSocket client;
  QSignalSpy clientConnected(&client, &QWebSocket::connected);
  QSignalSpy clientText(&client, &QWebSocket::textMessageReceived);
  QSignalSpy clientDisconnected(&client, &QWebSocket::disconnected);
  QNetworkRequest request(server.url("/ws/events?v=2"));
  request.setRawHeader("X-Token", "t1");
  client.open(request);
  ASSERT_TRUE(waitFor(clientConnected));
  ASSERT_TRUE(waitFor(serverConnected));
  EXPECT_EQ(server.url("x").toString(), QStringLiteral("ws://127.0.0.1:%1/x").arg(server.port()));

  client.sendTextMessage("hi");
  ASSERT_TRUE(waitFor(clientText));
  EXPECT_EQ(clientText.at(0).at(0).toString(), "echo:hi");
  server.sendText("push");
  ASSERT_TRUE(waitFor(clientText, 2));
  EXPECT_EQ(clientText.at(1).at(0).toString(), "push");
  client.sendBinaryMessage(QByteArray("\x01\x02", 2));
  ASSERT_TRUE(waitFor(serverBinary));

  const auto conns = server.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].path(), "/ws/events");
  EXPECT_EQ(conns[0].url.query(), "v=2");
  EXPECT_EQ(conns[0].header("x-token"), "t1");
  EXPECT_EQ(conns[0].texts, QStringList{"hi"});
  EXPECT_EQ(conns[0].binaries, QList<QByteArray>{QByteArray("\x01\x02", 2)});
  EXPECT_EQ(server.receivedTexts(), QStringList{"hi"});
  EXPECT_EQ(server.openCount(), 1);

  server.closeAll(4000, "bye");
  ASSERT_TRUE(waitFor(clientDisconnected));
  ASSERT_TRUE(waitFor(serverDisconnected));
  EXPECT_EQ(int(client.closeCode()), 4000);
  EXPECT_EQ(client.closeReason(), "bye");
  EXPECT_EQ(server.openCount(), 0);
}

TEST(FakeWsServerTest, RejectedConnectionGetsTheCloseCode) {
  vtest::FakeWsServer server;
  server.setConnectionHandler([](const vtest::FakeWsServer::Connection& c) {
    return c.path() == "/denied" ? vtest::FakeWsServer::reject(4401, "no")
                                 : vtest::FakeWsServer::Admission{};
  });
  QSignalSpy serverConnected(&server, &vtest::FakeWsServer::connected);
  QWebSocket client;
  QSignalSpy clientDisconnected(&client, &QWebSocket::disconnected);
  client.open(server.url("/denied"));
  ASSERT_TRUE(waitFor(clientDisconnected));
  EXPECT_EQ(int(client.closeCode()), 4401);
  EXPECT_EQ(client.closeReason(), "no");
  EXPECT_EQ(serverConnected.count(), 0);
  ASSERT_EQ(server.connections().size(), 1u);
}

TEST(FakeWsServerTest, SecureEchoAndClientCloseCode) {
  vtest::FakeWsServer server(vtest::TlsOptions{"127.0.0.1"});
  server.setTextHandler([](const QString& text) { return QStringList{text, text}; });
  QSignalSpy serverDisconnected(&server, &vtest::FakeWsServer::disconnected);

  QWebSocket client;
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setCaCertificates(QSslCertificate::fromData(server.caPem()));
  client.setSslConfiguration(conf);
  QSignalSpy clientConnected(&client, &QWebSocket::connected);
  QSignalSpy clientText(&client, &QWebSocket::textMessageReceived);
  EXPECT_TRUE(server.url().toString().startsWith("wss://127.0.0.1:"));
  client.open(server.url("/secure"));
  ASSERT_TRUE(waitFor(clientConnected));
  client.sendTextMessage("twice");
  ASSERT_TRUE(waitFor(clientText, 2));

  client.close(QWebSocketProtocol::CloseCode(4100), "done");
  ASSERT_TRUE(waitFor(serverDisconnected));
  const auto conns = server.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_FALSE(conns[0].open);
  EXPECT_EQ(conns[0].closeCode, 4100);
  EXPECT_EQ(conns[0].closeReason, "done");
}

}  // namespace
