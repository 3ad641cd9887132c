// The front of the fake server: HTTP goes through unchanged, upgrades reach
// the WebSocket server that took their path; and the device link behind it.

#include "fake_front.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "fake_bridge.h"
#include "fake_server.h"
#include "fake_terminal.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeServer;
using vtest::Reply;
using Json = nlohmann::ordered_json;

bool waitFor(QSignalSpy& spy, int count = 1) {
  while (spy.count() < count)
    if (!spy.wait(3000)) return false;
  return true;
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  long newConnections = 0;
  std::string body;
};

// Blocking GETs on one curl handle (it keeps its connection).
class Curl {
 public:
  Curl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    h_ = curl_easy_init();
  }
  ~Curl() { curl_easy_cleanup(h_); }
  Fetched get(const std::string& url, const std::string& caPem = {}) {
    Fetched f;
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
    if (!caPem.empty()) curl_easy_setopt(h_, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(
        h_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* out) -> size_t {
          static_cast<std::string*>(out)->append(p, size * n);
          return size * n;
        });
    f.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_getinfo(h_, CURLINFO_NUM_CONNECTS, &f.newConnections);
    return f;
  }

 private:
  CURL* h_ = nullptr;
};

// A client socket that trusts the server's authority.
std::unique_ptr<QWebSocket> socketFor(const FakeServer& server) {
  auto ws = std::make_unique<QWebSocket>();
  if (server.tls()) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(server.caPem())));
    ws->setSslConfiguration(conf);
  }
  return ws;
}

QNetworkRequest openingOf(const FakeServer& server, const std::string& path, const std::string& token = {}) {
  std::string url = server.baseUrl();
  url.replace(0, 4, "ws");  // http(s) -> ws(s)
  QNetworkRequest request(QUrl(QString::fromStdString(url + path)));
  if (!token.empty()) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
  return request;
}

// Opens a socket; the error text when it was refused.
std::optional<QString> refusal(QWebSocket& ws, const QNetworkRequest& request) {
  QSignalSpy connected(&ws, &QWebSocket::connected);
  QSignalSpy disconnected(&ws, &QWebSocket::disconnected);
  QSignalSpy failed(&ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
  ws.open(request);
  for (int i = 0; i < 100 && connected.isEmpty() && disconnected.isEmpty() && failed.isEmpty(); ++i)
    connected.wait(50);
  if (!connected.isEmpty()) return std::nullopt;
  return ws.errorString();
}

TEST(FakeFrontTest, RequestHeads) {
  struct Case {
    std::string head;
    bool ok;
    std::string path, query, upgrade;
  };
  const Case cases[] = {
      {"GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\nUpgrade:  websocket \r\n\r\n", true, "/a/b", "x=1", "websocket"},
      {"POST / HTTP/1.0\r\n\r\n", true, "/", "", ""},
      {"GET /a HTTP/1.1\r\nHost: h\r\n", false, "", "", ""},              // no blank line
      {"GET a HTTP/1.1\r\n\r\n", false, "", "", ""},                      // not a path
      {"GET /a SPDY/3\r\n\r\n", false, "", "", ""},
      {"GET /a HTTP/1.1\r\nno colon\r\n\r\n", false, "", "", ""},
      {" /a HTTP/1.1\r\n\r\n", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const auto r = vtest::parseRequestHead(c.head);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!r) continue;
    EXPECT_EQ(r->path, c.path);
    EXPECT_EQ(r->query, c.query);
    EXPECT_EQ(r->header("upgrade"), c.upgrade);
  }
}

class FrontModes : public ::testing::TestWithParam<bool> {};

TEST_P(FrontModes, PipesRoutesAndHandsUpgradesToTheirServer) {
  const bool tls = GetParam();
  vtest::ServerOptions options{.webSockets = true};
  if (tls) options.tls = vtest::TlsOptions{"127.0.0.1"};
  FakeServer server(options);
  ASSERT_TRUE(server.servesWebSockets());
  EXPECT_EQ(server.tls(), tls);
  server.route("GET", "/hello", Reply{.contentType = "text/plain", .body = "hi"});
  // Large enough to stall the pipe on a reader that has not caught up.
  auto big = std::make_shared<const std::string>(6 * 1024 * 1024 + 7, 'z');
  server.route("GET", "/big", Reply{.sharedBody = big});

  Curl curl;
  const Fetched first = curl.get(server.baseUrl() + "/hello", server.caPem());
  EXPECT_EQ(first.code, CURLE_OK) << curl_easy_strerror(first.code);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "hi");
  const Fetched again = curl.get(server.baseUrl() + "/big", server.caPem());
  EXPECT_EQ(again.newConnections, 0) << "the kept-alive link goes through the front too";
  EXPECT_TRUE(again.body == *big) << again.body.size();

  QWebSocketServer sockets(QStringLiteral("t"), QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.takeWebSockets("/ws/", &sockets));
  QSignalSpy accepted(&sockets, &QWebSocketServer::newConnection);
  auto client = socketFor(server);
  QSignalSpy text(client.get(), &QWebSocket::textMessageReceived);
  ASSERT_EQ(refusal(*client, openingOf(server, "/ws/echo?x=1", "tok")), std::nullopt);
  ASSERT_TRUE(waitFor(accepted));
  QWebSocket* peer = sockets.nextPendingConnection();
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->requestUrl().path(), "/ws/echo");
  EXPECT_EQ(peer->request().rawHeader("Authorization"), "Bearer tok");
  peer->sendTextMessage(QStringLiteral("привет"));
  ASSERT_TRUE(waitFor(text));
  EXPECT_EQ(text[0][0].toString(), QStringLiteral("привет"));
  const auto log = server.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().path, "/ws/echo");
  EXPECT_EQ(log.back().query, "x=1");

  // A path nobody took goes to the routes, which know no such thing.
  auto stray = socketFor(server);
  const auto refused = refusal(*stray, openingOf(server, "/other"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->contains("404")) << refused->toStdString();

  server.releaseWebSockets(&sockets);
  auto late = socketFor(server);
  EXPECT_TRUE(refusal(*late, openingOf(server, "/ws/echo")).has_value());
  delete peer;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FrontModes, ::testing::Bool());

TEST(FakeFrontTest, PauseAndStopEndLinksBehindTheFront) {
  auto server = std::make_unique<FakeServer>(vtest::ServerOptions{.webSockets = true});
  server->route("GET", "/ping", Reply{});
  Curl curl;
  ASSERT_EQ(curl.get(server->baseUrl() + "/ping").status, 200);
  server->setPaused(true);
  // A new link: curl would send a request lost on a kept-alive one again.
  EXPECT_NE(Curl().get(server->baseUrl() + "/ping").code, CURLE_OK);
  EXPECT_EQ(server->droppedCount(), 1u);
  server->setPaused(false);
  ASSERT_EQ(curl.get(server->baseUrl() + "/ping").status, 200);
  const std::string base = server->baseUrl();
  server.reset();
  EXPECT_EQ(curl.get(base + "/ping").code, CURLE_COULDNT_CONNECT);
}

TEST(FakeFrontTest, ServerWithoutFrontTakesNoSockets) {
  FakeServer server;
  QWebSocketServer sockets(QStringLiteral("t"), QWebSocketServer::NonSecureMode);
  if (server.servesWebSockets()) GTEST_SKIP() << "VELMORA_FAKE_FRONT puts every server behind the front";
  EXPECT_FALSE(server.takeWebSockets("/", &sockets));
  EXPECT_THROW(vtest::FakeBridge bridge(server), std::runtime_error);
}

QByteArray outputOf(const QSignalSpy& frames) {
  QByteArray all;
  for (const auto& frame : frames) all += frame[0].toByteArray();
  return all;
}

bool waitForOutput(QSignalSpy& frames, const QByteArray& what) {
  for (int i = 0; i < 100 && !outputOf(frames).contains(what); ++i) frames.wait(50);
  return outputOf(frames).contains(what);
}

// bash behind the relay on the server's own port: typing, a dropped link
// that the next connection takes up with the same shell, the exit code.
TEST(FakeTerminalTest, BashThroughTheServersOwnPort) {
  FakeServer server(vtest::ServerOptions{.tls = vtest::TlsOptions{"127.0.0.1"}, .webSockets = true});
  vtest::FakeAuth auth(server, {"request", "media"});
  vtest::FakeTerminal terminals(auth);
  const std::string path = terminals.addSession("Песочница");

  auto ws = socketFor(server);
  QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
  QSignalSpy bytes(ws.get(), &QWebSocket::binaryMessageReceived);
  QSignalSpy closed(ws.get(), &QWebSocket::disconnected);
  ASSERT_EQ(refusal(*ws, openingOf(server, path, "tok")), std::nullopt);
  ASSERT_TRUE(waitFor(text));
  EXPECT_EQ(Json::parse(text[0][0].toString().toStdString())["title"], "Песочница");
  ws->sendBinaryMessage("echo $((6*7))-$$\r");
  ASSERT_TRUE(waitForOutput(bytes, "42-"));
  const QByteArray afterMark = outputOf(bytes).mid(outputOf(bytes).indexOf("42-") + 3);
  const QByteArray pid = afterMark.left(afterMark.indexOf('\r'));

  EXPECT_EQ(terminals.dropLinks(), 1);
  ASSERT_TRUE(waitFor(closed));

  auto again = socketFor(server);
  QSignalSpy text2(again.get(), &QWebSocket::textMessageReceived);
  QSignalSpy bytes2(again.get(), &QWebSocket::binaryMessageReceived);
  QSignalSpy closed2(again.get(), &QWebSocket::disconnected);
  ASSERT_EQ(refusal(*again, openingOf(server, path, "tok")), std::nullopt);
  again->sendBinaryMessage("echo $((6*7))-$$\r");
  ASSERT_TRUE(waitForOutput(bytes2, "42-" + pid)) << "the same shell: " << pid.toStdString();
  again->sendBinaryMessage("exit 2\r");
  ASSERT_TRUE(waitFor(closed2));
  ASSERT_GE(text2.size(), 2);
  EXPECT_EQ(text2.back()[0].toString(), R"({"type":"exit","code":2})");
  EXPECT_TRUE(terminals.sessions().size() == 1) << "the session stays until it is deleted";
}

// An independent client (python3-websockets) checks the relay's frames and
// close codes on the server's own port.
TEST(FakeTerminalTest, OutsidePeerThroughTheFront) {
  if (!QFile::exists(QStringLiteral("/usr/bin/python3")) ||
      QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import websockets")}) != 0)
    GTEST_SKIP() << "python3-websockets is not installed";
  FakeServer server(vtest::ServerOptions{.webSockets = true});
  vtest::FakeAuth auth(server, {"request", "media"});
  vtest::FakeTerminal terminals(auth);
  const std::string path = terminals.addSession("Песочница");
  std::string base = server.baseUrl();
  base.replace(0, 4, "ws");
  QProcess peer;
  peer.setProcessChannelMode(QProcess::MergedChannels);
  peer.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(VELMORA_SOURCE_DIR "/tests/peers/terminal_relay_peer.py"), QString::fromStdString(base),
              QString::fromStdString(path), QStringLiteral("tok")});
  QSignalSpy finished(&peer, &QProcess::finished);
  ASSERT_TRUE(finished.wait(30000));
  const QString out = QString::fromUtf8(peer.readAll());
  EXPECT_EQ(peer.exitCode(), 0) << out.toStdString();
  EXPECT_EQ(out, "ready Песочница\nsize 30 100\nexit 3\nclosed 1000\nunknown 4404\n");
}

// The device link: openings by token, hello and welcome, pings, requests
// and their answers, revocation.
TEST(FakeBridgeTest, LinksByTokenAnswersAndRevokes) {
  FakeServer server(vtest::ServerOptions{.tls = vtest::TlsOptions{"127.0.0.1"}, .webSockets = true});
  vtest::FakeBridge bridge(server);
  std::vector<std::string> said;
  std::vector<std::pair<std::string, bool>> links;
  bridge.report = [&said](const std::string& line) { said.push_back(line); };
  bridge.onLink = [&links](const std::string& id, bool up) { links.emplace_back(id, up); };
  bridge.allow("kv_once_m1", "m1");

  struct Refused {
    std::string path, token, status;
  };
  for (const Refused& r : {Refused{"/v1/devices/connect", "", "401"}, Refused{"/v1/devices/connect", "nope", "401"},
                           Refused{"/v1/devices/connectx", "kv_once_m1", "404"}}) {
    SCOPED_TRACE(r.path + " " + r.token);
    auto ws = socketFor(server);
    const auto refused = refusal(*ws, openingOf(server, r.path, r.token));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(QString::fromStdString(r.status))) << refused->toStdString();
  }

  auto ws = socketFor(server);
  QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
  QSignalSpy closed(ws.get(), &QWebSocket::disconnected);
  ASSERT_EQ(refusal(*ws, openingOf(server, "/v1/devices/connect", "kv_once_m1")), std::nullopt);
  EXPECT_FALSE(bridge.linked());
  EXPECT_EQ(bridge.send({{"op", "list"}}), "") << "no request before the hello";
  ws->sendTextMessage(R"({"type":"hello","folders":[{"alias":"work","display":"work","root_id":"r1"}]})");
  ASSERT_TRUE(waitFor(text));
  EXPECT_EQ(text[0][0].toString(), R"({"type":"welcome"})");
  EXPECT_TRUE(bridge.linked());
  EXPECT_EQ(bridge.linkedDevice(), "m1");
  EXPECT_EQ(bridge.folders()[0]["alias"], "work");
  EXPECT_EQ(links, (std::vector<std::pair<std::string, bool>>{{"m1", true}}));

  const std::string id = bridge.send({{"op", "list"}, {"folder", "work"}});
  ASSERT_TRUE(waitFor(text, 2));
  const Json request = Json::parse(text[1][0].toString().toStdString());
  EXPECT_EQ(request["id"], id);
  EXPECT_EQ(request["op"], "list");
  ws->sendTextMessage(QString::fromStdString(Json{{"id", id}, {"ok", true}, {"files", {"a.md"}}}.dump()));
  ws->sendTextMessage(QStringLiteral("[1]"));
  bridge.setPingEvery(20ms);
  ASSERT_TRUE(waitFor(text, 3));
  EXPECT_EQ(text[2][0].toString(), R"({"type":"ping"})");
  ws->sendTextMessage(QStringLiteral(R"({"type":"pong"})"));
  for (int i = 0; i < 50 && bridge.pongs() == 0; ++i) text.wait(50);
  EXPECT_EQ(bridge.pongs(), 1);
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& s) {
    return s.find("device answer:") == 0 && s.find("a.md") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                          [](const std::string& s) { return s.find("not a JSON object") != std::string::npos; }));

  // A request line of the local server's input, then revocation.
  std::string answer;
  EXPECT_TRUE(vtest::deviceLine(bridge, R"(/device search work src {"pattern":"TODO"})",
                                [&answer](const std::string& s) { answer = s; }));
  EXPECT_NE(answer.find("\"pattern\":\"TODO\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"path\":\"src\""), std::string::npos) << answer;
  EXPECT_FALSE(vtest::deviceLine(bridge, "/devices", [](const std::string&) {}));
  EXPECT_TRUE(vtest::deviceLine(bridge, "/device revoke", [&answer](const std::string& s) { answer = s; }));
  ASSERT_TRUE(waitFor(closed));
  EXPECT_EQ(int(ws->closeCode()), 4403);
  EXPECT_EQ(answer, "device revoked (4403)");
  for (int i = 0; i < 20 && links.size() < 2; ++i) text.wait(20);
  EXPECT_EQ(links.back(), (std::pair<std::string, bool>{"m1", false}));
  auto again = socketFor(server);
  const auto refused = refusal(*again, openingOf(server, "/v1/devices/connect", "kv_once_m1"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->contains("403")) << refused->toStdString();
}

}  // namespace
