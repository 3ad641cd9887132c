#pragma once

// A real HTTP(S) server on 127.0.0.1 with a random port, scripted by each
// test. It runs cpp-httplib on background threads; every method here is
// thread-safe. Grow it with the endpoints each feature calls.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QWebSocketServer;

namespace vtest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method{};
  std::string path{};   // as sent (not decoded), without the query
  std::string query{};  // raw, without "?"
  HeaderList headers{}; // as received; httplib sorts them by name, repeats stay in order
  std::string body{};
  std::string remoteAddr{};
  int remotePort = 0;  // the client's end of the connection

  // First value of a header, case-insensitive name; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// One server-sent event. `raw`, when set, is written as it stands instead of
// the formatted event (for malformed or split frames).
struct SseEvent {
  std::string event{};
  std::string data{};  // may hold line ends: sent as several "data:" lines
  std::string id{};
  std::optional<std::string> raw{};
  std::chrono::milliseconds delayBefore{0};
};

struct Reply {
  int status = 200;
  HeaderList headers{};
  std::string contentType = "application/json";
  std::string body{};
  // A large body shared between requests without copying; used instead of
  // `body` when set.
  std::shared_ptr<const std::string> sharedBody{};

  std::chrono::milliseconds delayBefore{0};  // wait before the status line

  // Body delivery.
  bool chunked = false;                      // Transfer-Encoding: chunked
  std::size_t chunkSize = 16 * 1024;         // piece size for chunked or paced bodies
  std::chrono::milliseconds chunkDelay{0};   // pause between pieces
  std::optional<std::size_t> cutAfter{};       // close the link after this many body bytes

  // Ranges: honour "Range" (206 with Content-Range, 416 past the end) and
  // "If-Range" against `etag`; off answers every request with the whole body.
  bool ranged = false;
  std::string etag{};

  // Event stream: when `sse` is set the answer is text/event-stream with
  // these events; then the stream ends, stalls (keeps the link open and
  // silent until the server stops) or is cut after `cutAfterEvents` events
  // in the middle of the next one.
  bool sse = false;
  std::vector<SseEvent> events{};
  bool stallAtEnd = false;
  std::optional<std::size_t> cutAfterEvents{};
  // After `events`: called again and again for the bytes to write next. It
  // may block, but must return none once `alive` turns false (the server
  // stops or the client went away); none ends the stream cleanly, an empty
  // text drops the link.
  std::function<std::optional<std::string>(const std::function<bool()>& alive)> feed{};
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct TlsOptions {
  // The certificate names this host: a DNS name, or an IP address text
  // (then it is an IP subject alternative name).
  std::string hostName = "localhost";
};

struct ServerOptions {
  std::optional<TlsOptions> tls{};  // HTTPS with a fresh certificate
  // A front on the public port that hands WebSocket upgrades to the servers
  // given to takeWebSockets and pipes everything else to the routes. Also
  // on for every server while VELMORA_FAKE_FRONT is 1 (to run a suite
  // through it).
  bool webSockets = false;
};

class FakeServer {
 public:
  FakeServer();                           // plain HTTP
  explicit FakeServer(TlsOptions tls);    // HTTPS with a fresh certificate
  explicit FakeServer(ServerOptions options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string baseUrl() const;
  bool tls() const;
  // PEM of the certificate authority that signed the server's certificate
  // (empty for plain HTTP); clients trust it to pass the name check.
  std::string caPem() const;

  // Routes by method ("GET", "POST", ..., or "*" for any) and exact path;
  // HEAD falls back to the GET route. A later route for the same method and
  // path replaces the earlier one. A path segment "*" matches any one
  // non-empty segment ("/v1/threads/*/read"); exact paths win over such
  // patterns, and a later pattern over an earlier one.
  void route(const std::string& method, const std::string& path, Reply reply);
  void route(const std::string& method, const std::string& path, Handler handler);
  // Unrouted requests get 404 with an empty JSON object.

  // With the front: a WebSocket upgrade whose path begins with `pathPrefix`
  // goes to `sockets` (QWebSocketServer::handleConnection on its thread; it
  // need not listen). `admit`, called on the front's thread with the
  // opening request, gives an HTTP status to refuse it with, or 0. The
  // upgrade is logged as a request; no route or gate runs. False without a
  // front. Release the server before it goes.
  using Admit = std::function<int(const RecordedRequest&)>;
  bool takeWebSockets(const std::string& pathPrefix, QWebSocketServer* sockets, Admit admit = {});
  void releaseWebSockets(QWebSocketServer* sockets);
  bool servesWebSockets() const;

  // Called on the server's thread with each request as it arrives, before
  // its route runs.
  void onRequest(std::function<void(const RecordedRequest&)> watcher);
  // Called on the server's thread with each request no route serves (it is
  // answered 404 "{}").
  void onUnrouted(std::function<void(const RecordedRequest&)> watcher);
  // Called on the server's thread before a request's route; an answer it
  // gives is sent instead of the route's (closed chats, for one).
  void gate(std::function<std::optional<Reply>(const RecordedRequest&)> check);
  // Further checks tried after `gate`, in the order added; the first answer
  // wins. The number it gives takes the check away again.
  int addGate(std::function<std::optional<Reply>(const RecordedRequest&)> check);
  void removeGate(int id);
  // Called on the server's thread after a request's route has run, before
  // its answer is written.
  void afterRoute(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Only the requests whose path begins with `pathPrefix`.
  std::size_t requestCount(std::string_view pathPrefix) const;
  void clearRequests();
  // Waits until at least n requests were logged; false on time-out.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // From a route: waits until the client of `request` closes its
  // connection; false when the limit passes or the server stops first.
  bool waitForHangUp(const RecordedRequest& request, std::chrono::milliseconds limit) const;

  // While paused every request is dropped unanswered: the server closes
  // the connection as a lost link would (the client sees a network
  // error). Dropped requests are logged and counted; no route runs.
  void setPaused(bool paused);
  bool paused() const;
  std::size_t droppedCount() const;

  // Closes every open connection as a server closes kept-alive links that
  // idled past its limit, and waits until they are gone on its side (the
  // front's too). Call it while no request runs.
  void closeIdleConnections();

  void stop();  // ends stalled streams and closes the listener

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The segments of a raw path ("/a/b" gives "a", "b"), and one of them
// percent-decoded ("" when missing).
std::vector<std::string> splitPath(const std::string& path);
std::string pathSegment(const RecordedRequest& req, std::size_t index);

// A TCP listener on 127.0.0.1 that accepts connections and never answers
// (for connection and TLS time-outs).
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// A port on 127.0.0.1 with nothing listening (connections are refused). It
// stays bound, not listening, until the process ends, so no other test
// running beside this one can take it.
int unusedPort();
// A port on 127.0.0.1 that was free a moment ago, for a program to listen on.
int freePort();

}  // namespace vtest
