#include "fake_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "fake_front.h"
#include "tls_cert.h"

namespace vtest {
namespace {

using namespace std::chrono_literals;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// httplib files these among the request headers itself.
bool isInjectedHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// One thread per connection: stalled streams and idle keep-alive links never
// hold up other requests. httplib calls both methods from its listener thread.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    for (auto& w : workers_) w.thread.join();
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
};

// Hands `visit(fd, peerPort)` each accepted socket on `port` (a socket whose
// local end is that port and that has a peer) until it returns true.
// httplib hands out no connection handles, so the process's descriptors are read.
template <class Visit>
void forAccepted(int port, Visit visit) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (visit(fd, int(ntohs(peer.sin_port)))) return;
  }
}

// Shuts down accepted connections on `port`: every one, or only the one whose
// peer is at `peerPort`. An idle keep-alive link would hold stop() for its
// whole time-out.
void shutDownAccepted(int port, std::optional<int> peerPort) {
  forAccepted(port, [&](int fd, int peer) {
    if (peerPort && peer != *peerPort) return false;
    ::shutdown(fd, SHUT_RDWR);
    return peerPort.has_value();
  });
}

// The accepted socket on `port` whose peer is at `peerPort`, or -1.
int acceptedSocket(int port, int peerPort) {
  int found = -1;
  forAccepted(port, [&](int fd, int peer) {
    if (peer != peerPort) return false;
    found = fd;
    return true;
  });
  return found;
}

void shutDownConnections(int port) { shutDownAccepted(port, std::nullopt); }
void shutDownConnection(int port, int peerPort) { shutDownAccepted(port, peerPort); }

// The answer to a Range header for a body of `size` bytes. Only single ranges
// are served; anything else is ignored, as a server may.
struct RangeAnswer {
  enum Kind { Ignore, Partial, Unsatisfiable } kind = Ignore;
  std::size_t first = 0;
  std::size_t last = 0;
};

RangeAnswer parseRange(std::string_view spec, std::size_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (spec.substr(0, prefix.size()) != prefix) return {};
  spec.remove_prefix(prefix.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  auto number = [](std::string_view text, std::size_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
  };
  const std::string_view firstText = spec.substr(0, dash);
  const std::string_view lastText = spec.substr(dash + 1);
  std::size_t first = 0;
  std::size_t last = 0;
  if (firstText.empty()) {  // "-n": the last n bytes
    if (!number(lastText, last)) return {};
    if (last == 0 || size == 0) return {RangeAnswer::Unsatisfiable};
    return {RangeAnswer::Partial, size - std::min(last, size), size - 1};
  }
  if (!number(firstText, first)) return {};
  if (lastText.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!number(lastText, last) || last < first) {
    return {};
  }
  if (first >= size) return {RangeAnswer::Unsatisfiable};
  return {RangeAnswer::Partial, first, std::min(last, size - 1)};
}

std::string formatEvent(const SseEvent& ev) {
  if (ev.raw) return *ev.raw;
  std::string out;
  if (!ev.event.empty()) out += "event: " + ev.event + "\n";
  if (!ev.id.empty()) out += "id: " + ev.id + "\n";
  for (std::size_t start = 0;;) {
    const auto nl = ev.data.find('\n', start);
    out += "data: " + ev.data.substr(start, nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out + "\n";
}

// Marks the response the routed handler filled, so the error handler (which
// httplib also calls for routed answers from 400 up) leaves it alone. Each
// connection has its own thread; the logger clears the mark after every answer.
thread_local const httplib::Response* tlServed = nullptr;

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

struct FakeServer::Impl {
  bool tls = false;
  std::string caPem;
  std::unique_ptr<httplib::Server> server;
  int port = 0;      // the public one: the front's when there is one
  int httpPort = 0;  // httplib's
  std::unique_ptr<FakeFront> front;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::mutex stopMutex;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // the log grew, or the server is stopping
  bool stopping = false;
  std::vector<RecordedRequest> log;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  // Routes whose path holds "*" segments, newest last.
  struct Pattern {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Pattern> patterns;
  std::function<void(const RecordedRequest&)> watcher, unrouted;
  std::function<std::optional<Reply>(const RecordedRequest&)> gate;
  std::vector<std::pair<int, std::function<std::optional<Reply>(const RecordedRequest&)>>> gates;
  int lastGate = 0;
  std::function<void(const RecordedRequest&)> after;
  std::atomic<bool> paused{false};
  std::atomic<std::size_t> dropped{0};

  void start();
  void startFront(const TlsIdentity* tls);
  // Sleeps for `d`, cut short to return false when the server stops.
  bool pause(std::chrono::milliseconds d) {
    if (d <= 0ms) return true;
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }
  void waitForStop() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopping; });
  }
  Handler findRoute(const std::string& method, const std::string& path) const;
  void serve(const httplib::Request& req, httplib::Response& res);
  void answer(const RecordedRequest& rec, const Reply& reply, httplib::Response& res);
  void answerEvents(const Reply& reply, const std::string& type, httplib::Response& res);
};

void FakeServer::Impl::start() {
  if (!server->is_valid()) throw std::runtime_error("FakeServer: server set-up failed");
  server->new_task_queue = [] { return new ConnectionThreads; };
  server->set_keep_alive_max_count(1000);
  // The read limit also bounds the TLS handshake; at the default 5 s a client
  // stalled on a loaded machine lost its connection before sending anything.
  server->set_read_timeout(60, 0);
  // Headers and body go out in separate writes; without this, Nagle and the
  // peer's delayed ACK hold every answer back by ~40 ms.
  server->set_tcp_nodelay(true);

  const httplib::Server::Handler handler = [this](const httplib::Request& req,
                                                  httplib::Response& res) { serve(req, res); };
  server->Get(".*", handler);  // also takes HEAD
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  // httplib answers a Range it cannot parse with 416 before routing; serve
  // those requests as well (a body they carry has not been read).
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (tlServed == &res || res.status != 416) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        serve(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server->set_logger([](const httplib::Request&, const httplib::Response&) { tlServed = nullptr; });

  port = httpPort = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("FakeServer: cannot bind to 127.0.0.1");
  thread = std::thread([this] {
    server->listen_after_bind();
    finished = true;
  });
  while (!server->is_running() && !finished) std::this_thread::sleep_for(1ms);
  if (finished) {
    thread.join();
    throw std::runtime_error("FakeServer: listen failed");
  }
}

// The exact method, then GET for HEAD, then "*".
Handler FakeServer::Impl::findRoute(const std::string& method, const std::string& path) const {
  const auto parts = splitPath(path);
  auto find = [&](const std::string& m) -> Handler {
    auto it = routes.find({m, path});
    if (it != routes.end()) return it->second;
    for (auto p = patterns.rbegin(); p != patterns.rend(); ++p) {
      if (p->method != m || p->segments.size() != parts.size()) continue;
      bool same = true;
      for (std::size_t i = 0; same && i < parts.size(); ++i)
        same = p->segments[i] == "*" ? !parts[i].empty() : p->segments[i] == parts[i];
      if (same) return p->handler;
    }
    return Handler();
  };
  Handler h = find(method);
  if (!h && method == "HEAD") h = find("GET");
  return h ? h : find("*");
}

void FakeServer::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  tlServed = &res;
  RecordedRequest rec;
  rec.method = req.method;
  const auto q = req.target.find('?');
  rec.path = req.target.substr(0, q);
  if (q != std::string::npos) rec.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    if (!isInjectedHeader(k)) rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;
  rec.remoteAddr = req.remote_addr;
  rec.remotePort = req.remote_port;

  // Ranges and encodings are this server's business: stop httplib from
  // slicing (it would cut our own slice again) or compressing the answer.
  // The request is httplib's own non-const object, handed in as const.
  auto& raw = const_cast<httplib::Request&>(req);
  raw.ranges.clear();
  raw.headers.erase("Accept-Encoding");

  Handler handler;
  std::function<void(const RecordedRequest&)> watch, unrouted;
  std::vector<std::function<std::optional<Reply>(const RecordedRequest&)>> checks;
  std::function<void(const RecordedRequest&)> afterHook;
  {
    std::lock_guard lock(mu);
    log.push_back(rec);
    handler = findRoute(rec.method, rec.path);
    watch = watcher;
    unrouted = this->unrouted;
    if (gate) checks.push_back(gate);
    for (const auto& g : gates) checks.push_back(g.second);
    afterHook = after;
  }
  cv.notify_all();
  if (watch) watch(rec);
  if (paused) {
    ++dropped;
    shutDownConnection(httpPort, req.remote_port);
    res.status = 503;  // written to a closed link: nobody reads it
    return;
  }

  Reply reply;
  std::optional<Reply> gated;
  for (const auto& check : checks)
    if ((gated = check(rec))) break;
  if (gated) {
    reply = std::move(*gated);
  } else if (handler) {
    reply = handler(rec);
  } else {
    reply.status = 404;
    reply.body = "{}";
    if (unrouted) unrouted(rec);
  }
  if (afterHook) afterHook(rec);
  if (!pause(reply.delayBefore)) {
    res.status = 503;
    return;
  }
  answer(rec, reply, res);
}

void FakeServer::Impl::answer(const RecordedRequest& rec, const Reply& reply,
                              httplib::Response& res) {
  res.status = reply.status;
  std::string type = reply.sse ? "text/event-stream" : reply.contentType;
  for (const auto& [k, v] : reply.headers) {
    if (iequals(k, "Content-Type")) {
      type = v;
    } else {
      res.set_header(k, v);
    }
  }
  if (!reply.etag.empty()) res.set_header("ETag", reply.etag);
  // httplib adds "Accept-Ranges: bytes" to every HEAD answer that names none.
  if (!reply.ranged && rec.method == "HEAD" && !res.has_header("Accept-Ranges")) {
    res.set_header("Accept-Ranges", "none");
  }
  if (reply.sse) return answerEvents(reply, type, res);

  auto body = reply.sharedBody ? reply.sharedBody : std::make_shared<const std::string>(reply.body);
  std::size_t first = 0;
  std::size_t size = body->size();
  if (reply.ranged) {
    res.set_header("Accept-Ranges", "bytes");
    const bool ifRangeMatches = !rec.hasHeader("If-Range") || rec.header("If-Range") == reply.etag;
    if (reply.status == 200 && rec.hasHeader("Range") && ifRangeMatches) {
      const RangeAnswer range = parseRange(rec.header("Range"), size);
      if (range.kind == RangeAnswer::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      if (range.kind == RangeAnswer::Partial) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
        first = range.first;
        size = range.last - range.first + 1;
      }
    }
  }

  const auto delay = reply.chunkDelay;
  // Unpaced fixed-length bodies go in large slices: small sends cost a lot on loopback.
  const std::size_t piece = !reply.chunked && delay <= 0ms
                                ? std::size_t{1} << 20
                                : std::max<std::size_t>(reply.chunkSize, 1);
  const auto cutAfter = reply.cutAfter;
  if (reply.chunked) {
    res.set_chunked_content_provider(type, [this, body, first, size, piece, delay, cutAfter](
                                               std::size_t offset, httplib::DataSink& sink) {
      if (cutAfter && offset >= *cutAfter) return false;  // no closing chunk
      if (offset >= size) {
        sink.done();
        return true;
      }
      if (offset > 0 && !pause(delay)) return false;
      std::size_t n = std::min(piece, size - offset);
      if (cutAfter) n = std::min(n, *cutAfter - offset);
      return sink.write(body->data() + first + offset, n);
    });
  } else if (size > 0) {
    const std::size_t limit = std::min(size, cutAfter.value_or(size));
    // Content-Length stays `size`; the link closes after `limit` bytes.
    res.set_content_provider(size, type,
                             [this, body, first, limit, piece, delay](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= limit) return false;
                               if (offset > 0 && !pause(delay)) return false;
                               return sink.write(body->data() + first + offset,
                                                 std::min(piece, limit - offset));
                             });
  } else if (!type.empty()) {
    res.set_header("Content-Type", type);
  }
  // httplib would send an empty value as it stands; without one it says text/plain.
  if (type.empty()) res.headers.erase("Content-Type");
}

void FakeServer::Impl::answerEvents(const Reply& reply, const std::string& type,
                                    httplib::Response& res) {
  struct Stream {
    std::vector<SseEvent> events;
    bool stallAtEnd;
    std::optional<std::size_t> cutAfterEvents;
    std::function<std::optional<std::string>(const std::function<bool()>&)> feed;
    std::size_t next = 0;
  };
  auto s = std::make_shared<Stream>(Stream{reply.events, reply.stallAtEnd, reply.cutAfterEvents, reply.feed});
  res.set_chunked_content_provider(type, [this, s](std::size_t, httplib::DataSink& sink) {
    if (s->next < s->events.size()) {
      const SseEvent& ev = s->events[s->next];
      if (!pause(ev.delayBefore)) return false;
      const std::string bytes = formatEvent(ev);
      if (s->cutAfterEvents && s->next == *s->cutAfterEvents) {
        if (bytes.size() >= 2) sink.write(bytes.data(), bytes.size() / 2);
        return false;
      }
      ++s->next;
      // An empty write would end httplib's chunk loop without the last chunk.
      return bytes.empty() || sink.write(bytes.data(), bytes.size());
    }
    if (s->cutAfterEvents) return false;
    if (s->feed) {
      auto alive = [this, &sink] {
        {
          std::lock_guard lock(mu);
          if (stopping) return false;
        }
        return sink.is_writable();
      };
      std::optional<std::string> bytes = s->feed(alive);
      if (!bytes) {
        sink.done();
        return true;
      }
      return !bytes->empty() && sink.write(bytes->data(), bytes->size());
    }
    if (s->stallAtEnd) {
      waitForStop();
      return false;
    }
    sink.done();
    return true;
  });
}

namespace {
bool frontForced() {
  const char* v = std::getenv("VELMORA_FAKE_FRONT");
  return v && std::string_view(v) == "1";
}
}  // namespace

void FakeServer::Impl::startFront(const TlsIdentity* identity) {
  try {
    front = std::make_unique<FakeFront>(httpPort, identity);
  } catch (...) {
    server->stop();
    thread.join();
    throw;
  }
  port = front->port();
  front->onUpgrade([this](const RecordedRequest& rec) {
    std::function<void(const RecordedRequest&)> watch;
    {
      std::lock_guard lock(mu);
      log.push_back(rec);
      watch = watcher;
    }
    cv.notify_all();
    if (watch) watch(rec);
  });
}

FakeServer::FakeServer() : FakeServer(ServerOptions{}) {}

FakeServer::FakeServer(TlsOptions tls) : FakeServer(ServerOptions{.tls = std::move(tls)}) {}

FakeServer::FakeServer(ServerOptions options) : d(std::make_unique<Impl>()) {
  const bool front = options.webSockets || frontForced();
  std::optional<TlsIdentity> id;
  if (options.tls) {
    id = makeTlsIdentity(options.tls->hostName);
    d->tls = true;
    d->caPem = id->caPem;
  }
  if (id && !front) {
    // SSL_CTX_use_certificate and _PrivateKey take their own references.
    d->server = std::make_unique<httplib::SSLServer>(id->cert.get(), id->key.get());
  } else {
    d->server = std::make_unique<httplib::Server>();  // TLS, if any, ends at the front
  }
  d->start();
  if (front) d->startFront(id ? &*id : nullptr);
}

FakeServer::~FakeServer() { stop(); }

bool FakeServer::takeWebSockets(const std::string& pathPrefix, QWebSocketServer* sockets, Admit admit) {
  if (!d->front) return false;
  d->front->take(pathPrefix, sockets, std::move(admit));
  return true;
}

void FakeServer::releaseWebSockets(QWebSocketServer* sockets) {
  if (d->front) d->front->release(sockets);
}

bool FakeServer::servesWebSockets() const { return d->front != nullptr; }

void FakeServer::setPaused(bool paused) { d->paused = paused; }

bool FakeServer::paused() const { return d->paused; }

std::size_t FakeServer::droppedCount() const { return d->dropped; }

int FakeServer::port() const { return d->port; }

std::string FakeServer::baseUrl() const {
  return std::string(d->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(d->port);
}

bool FakeServer::tls() const { return d->tls; }

std::string FakeServer::caPem() const { return d->caPem; }

void FakeServer::route(const std::string& method, const std::string& path, Reply reply) {
  route(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(d->mu);
  auto segments = splitPath(path);
  if (std::find(segments.begin(), segments.end(), "*") == segments.end()) {
    d->routes[{method, path}] = std::move(handler);
    return;
  }
  for (auto it = d->patterns.begin(); it != d->patterns.end(); ++it)
    if (it->method == method && it->segments == segments) {
      d->patterns.erase(it);
      break;
    }
  d->patterns.push_back({method, std::move(segments), std::move(handler)});
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string pathSegment(const RecordedRequest& req, std::size_t index) {
  auto parts = splitPath(req.path);
  if (index >= parts.size()) return {};
  const std::string& raw = parts[index];
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit((unsigned char)raw[i + 1]) &&
        std::isxdigit((unsigned char)raw[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

void FakeServer::onRequest(std::function<void(const RecordedRequest&)> watcher) {
  std::lock_guard lock(d->mu);
  d->watcher = std::move(watcher);
}

void FakeServer::onUnrouted(std::function<void(const RecordedRequest&)> watcher) {
  std::lock_guard lock(d->mu);
  d->unrouted = std::move(watcher);
}

void FakeServer::gate(std::function<std::optional<Reply>(const RecordedRequest&)> check) {
  std::lock_guard lock(d->mu);
  d->gate = std::move(check);
}

int FakeServer::addGate(std::function<std::optional<Reply>(const RecordedRequest&)> check) {
  std::lock_guard lock(d->mu);
  d->gates.emplace_back(++d->lastGate, std::move(check));
  return d->lastGate;
}

void FakeServer::removeGate(int id) {
  std::lock_guard lock(d->mu);
  std::erase_if(d->gates, [id](const auto& g) { return g.first == id; });
}

void FakeServer::afterRoute(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(d->mu);
  d->after = std::move(hook);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(d->mu);
  return d->log;
}

std::size_t FakeServer::requestCount() const {
  std::lock_guard lock(d->mu);
  return d->log.size();
}

std::size_t FakeServer::requestCount(std::string_view pathPrefix) const {
  std::lock_guard lock(d->mu);
  std::size_t n = 0;
  for (const auto& r : d->log)
    if (std::string_view(r.path).substr(0, pathPrefix.size()) == pathPrefix) ++n;
  return n;
}

void FakeServer::clearRequests() {
  std::lock_guard lock(d->mu);
  d->log.clear();
}

bool FakeServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(d->mu);
  return d->cv.wait_for(lock, limit, [&] { return d->log.size() >= n; });
}

bool FakeServer::waitForHangUp(const RecordedRequest& request, std::chrono::milliseconds limit) const {
  // Called on the request's own connection thread, so nothing else reads
  // the socket meanwhile.
  const int fd = acceptedSocket(d->httpPort, request.remotePort);
  if (fd < 0) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(d->mu);
      if (d->stopping) return false;
    }
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
  }
  return false;
}

void FakeServer::closeIdleConnections() {
  shutDownConnections(d->httpPort);
  const auto open = [](int port) {
    bool any = false;
    forAccepted(port, [&](int, int) { return any = true; });
    return any;
  };
  const auto until = std::chrono::steady_clock::now() + 5s;
  while ((open(d->httpPort) || (d->front && open(d->port))) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
}

void FakeServer::stop() {
  std::lock_guard guard(d->stopMutex);
  {
    std::lock_guard lock(d->mu);
    d->stopping = true;
  }
  d->cv.notify_all();
  if (!d->thread.joinable()) return;
  if (d->front) d->front->close();
  d->server->stop();
  // The listener is closed; end the connections until httplib has joined them.
  while (!d->finished) {
    shutDownConnections(d->httpPort);
    std::this_thread::sleep_for(1ms);
  }
  d->thread.join();
}

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system picks.
int bindLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

struct SilentServer::Impl {
  int listener = -1;
  int port = 0;
  std::thread thread;
  std::vector<int> accepted;  // touched by the thread only until it is joined
};

SilentServer::SilentServer() : d(std::make_unique<Impl>()) {
  d->listener = bindLoopback(d->port);
  if (::listen(d->listener, 16) != 0) {
    const int err = errno;
    ::close(d->listener);
    throw std::system_error(err, std::generic_category(), "listen");
  }
  d->thread = std::thread([impl = d.get()] {
    for (;;) {
      const int fd = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        impl->accepted.push_back(fd);
      } else if (errno != EINTR && errno != ECONNABORTED) {
        return;  // the listener was shut down
      }
    }
  });
}

SilentServer::~SilentServer() {
  ::shutdown(d->listener, SHUT_RDWR);  // wakes accept()
  d->thread.join();
  ::close(d->listener);
  for (const int fd : d->accepted) ::close(fd);
}

int SilentServer::port() const { return d->port; }

int unusedPort() {
  int port = 0;
  bindLoopback(port);  // kept open on purpose: the port stays taken
  return port;
}

int freePort() {
  int port = 0;
  ::close(bindLoopback(port));
  return port;
}

}  // namespace vtest
