#include "internal/testutil/link_server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/testutil/tls.h"

namespace testutil {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The protocol's constants, written down here on their own.
constexpr std::string_view kLabel = "velmora-devlink-v02";
constexpr std::string_view kWipeLabel = "velmora-revoke-v001";
constexpr std::string_view kGrantsLabel = "velmora-grants-v1-srv";

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return Hex(md, n);
}

std::string B64RawURL(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return out;
}

// Base64 in any of the four alphabets; nothing when it does not decode.
std::optional<std::string> B64Any(std::string_view text) {
  std::string s;
  for (char c : text) s += c == '-' ? '+' : (c == '_' ? '/' : c);
  while (!s.empty() && s.back() == '=') s.pop_back();
  size_t pad = 0;
  while ((s.size() + pad) % 4 != 0) ++pad;
  if (pad == 3) return std::nullopt;
  s.append(pad, '=');
  std::string out(s.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::optional<std::string> Ed25519Bytes(std::string_view text, size_t length) {
  if (!text.starts_with("ed25519:")) return std::nullopt;
  auto bytes = B64Any(text.substr(8));
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

bool Verify(const std::string& pub, std::string_view msg, const std::string& sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

bool LowerHex(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct ServerConn::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> messages;
  std::vector<Json> parsed;  // each message decoded once; discarded when not JSON
  std::function<void(const std::string&)> hook;
  bool ended = false;
  int code = 0;
  std::string reason;
  Clock::time_point endedAt;
};

ServerConn::ServerConn(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

void ServerConn::OnMessage(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(shared_->mu);
  shared_->hook = std::move(hook);
}

void ServerConn::Record(std::string message) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(shared_->mu);
    hook = shared_->hook;
  }
  if (hook) return hook(message);
  Json j = Json::parse(message, nullptr, false);
  {
    std::lock_guard lock(shared_->mu);
    shared_->messages.push_back(std::move(message));
    shared_->parsed.push_back(std::move(j));
  }
  shared_->cv.notify_all();
}

void ServerConn::End(int code, std::string reason) {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->ended) return;
    shared_->ended = true;
    shared_->code = code;
    shared_->reason = std::move(reason);
    shared_->endedAt = Clock::now();
  }
  shared_->cv.notify_all();
}

std::vector<std::string> ServerConn::Messages() {
  std::lock_guard lock(shared_->mu);
  return shared_->messages;
}

std::vector<Json> ServerConn::Chunks(const std::string& id) {
  std::vector<Json> out;
  for (const std::string& text : Messages()) {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("chunk")) continue;
    const auto it = j.find("id");
    if (it != j.end() && it->is_string() && it->get_ref<const std::string&>() == id)
      out.push_back(std::move(j["chunk"]));
  }
  return out;
}

std::optional<Json> ServerConn::Wait(const std::function<bool(const Json&)>& pred,
                                     std::chrono::milliseconds wait) {
  std::unique_lock lock(shared_->mu);
  size_t seen = 0;
  std::optional<Json> found;
  shared_->cv.wait_for(lock, wait, [&] {
    for (; seen < shared_->parsed.size(); ++seen) {
      const Json& j = shared_->parsed[seen];
      if (j.is_object() && pred(j)) {
        found = j;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Json> ServerConn::Answer(const std::string& id, std::chrono::milliseconds wait) {
  return Wait(
      [&](const Json& j) {
        return j.contains("ok") && j.contains("id") && j["id"].is_string() && j["id"] == id;
      },
      wait);
}

bool ServerConn::WaitEnd(std::chrono::milliseconds wait) {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, wait, [&] { return shared_->ended; });
}

bool ServerConn::Ended() {
  std::lock_guard lock(shared_->mu);
  return shared_->ended;
}

Clock::time_point ServerConn::EndedAt() {
  std::lock_guard lock(shared_->mu);
  return shared_->endedAt;
}

std::pair<int, std::string> ServerConn::CloseFrame() {
  std::lock_guard lock(shared_->mu);
  return {shared_->code, shared_->reason};
}

struct LinkServer::Impl {
  Options options;
  TlsIdentity tls;
  net::io_context ioc;
  std::unique_ptr<ssl::context> ctx;
  tcp::acceptor acceptor{ioc};
  EVP_PKEY* key = nullptr;
  std::string pub;  // raw 32 bytes
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> tokens;   // token to device
  std::map<std::string, std::string> devices;  // device to raw public key
  std::set<std::string> nonces;
  std::vector<Plan> plans{Plan{}};
  size_t next_plan = 0;
  std::vector<Upgrade> upgrades;
  std::map<std::string, std::string> files;  // plain GETs: target to bytes
  std::vector<std::string> fileRanges;       // the Range of each file request
  std::vector<std::shared_ptr<ServerConn>> conns;
  std::vector<std::weak_ptr<void>> live;  // every accepted socket, to close at the end
  std::atomic<int64_t> offset{0};

  int64_t Now() const { return UnixNow() + offset.load(); }

  std::string Sign(std::string_view text) const {
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    if (!mctx || EVP_DigestSignInit(mctx, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(mctx, sig, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
      std::abort();
    EVP_MD_CTX_free(mctx);
    return "ed25519:" + B64RawURL(std::string_view(reinterpret_cast<char*>(sig), n));
  }

  Plan TakePlan() {
    std::lock_guard lock(mu);
    const Plan p = plans[std::min(next_plan, plans.size() - 1)];
    ++next_plan;
    return p;
  }

  // The header check; fills mode and failure. Returns the device the
  // connection speaks for.
  std::string Check(Upgrade& up) {
    const auto h = [&](const char* name) {
      auto it = up.headers.find(name);
      return it == up.headers.end() ? std::string() : it->second;
    };
    const auto fail = [&](std::string why) {
      up.failure = std::move(why);
      return std::string();
    };
    if (!up.target.ends_with("/v1/devices/connect")) return fail("path " + up.target);
    if (!h("user-agent").starts_with("velmora-agent/")) return fail("user agent");
    const std::string auth = h("authorization");
    const auto pub = Ed25519Bytes(h("x-agent-pubkey"), 32);
    if (!pub) return fail("public key");
    const std::string hw = h("x-agent-hardware");
    if (!LowerHex(hw, 64)) return fail("hardware id");
    const std::string ts = h("x-agent-timestamp");
    char* end = nullptr;
    up.timestamp = std::strtoll(ts.c_str(), &end, 10);
    if (ts.empty() || *end != '\0') return fail("timestamp");
    const std::string nonce = h("x-agent-nonce");
    if (!LowerHex(nonce, 32)) return fail("nonce");
    const auto sig = Ed25519Bytes(h("x-agent-signature"), 64);
    if (!sig) return fail("signature form");

    std::lock_guard lock(mu);
    if (!nonces.insert(nonce).second) return fail("nonce reused");
    std::string device, identity;
    if (auth.starts_with("Bearer ")) {
      up.mode = "enroll";
      const auto it = tokens.find(auth.substr(7));
      if (it == tokens.end()) return fail("unknown token");
      device = it->second;
      identity = Sha256Hex(auth.substr(7));
    } else if (auth.starts_with("AgentKey ")) {
      up.mode = "connect";
      device = auth.substr(9);
      const auto it = devices.find(device);
      if (it == devices.end()) return fail("unknown device");
      if (it->second != *pub) return fail("another device key");
      identity = device;
    } else {
      return fail("authorization");
    }
    const std::string text = std::string(kLabel) + "\n" + up.mode + "\n" + identity + "\n" + ts +
                             "\n" + nonce + "\n" + hw;
    if (!Verify(*pub, text, *sig)) return fail("bad signature");
    return device;
  }

  void Bind(const std::string& device, const std::string& pubkey_text) {
    auto raw = Ed25519Bytes(pubkey_text, 32);
    if (!raw) return;
    std::lock_guard lock(mu);
    devices[device] = *raw;
  }

  void Opened(std::shared_ptr<ServerConn> conn) {
    {
      std::lock_guard lock(mu);
      conns.push_back(std::move(conn));
    }
    cv.notify_all();
  }

  void Accept();
};

namespace {

template <bool kTls>
class ConnImpl final : public ServerConn, public std::enable_shared_from_this<ConnImpl<kTls>> {
  using Next = std::conditional_t<kTls, beast::ssl_stream<tcp::socket>, tcp::socket>;

 public:
  ConnImpl(LinkServer::Impl& server, tcp::socket socket)
      : ServerConn(std::make_shared<Shared>()),
        server_(server),
        ws_(Make(std::move(socket), server.ctx.get())) {}

  void Start() {
    auto self = this->shared_from_this();
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec) return self->End(0, "");
        self->ReadRequest();
      });
    } else {
      ReadRequest();
    }
  }

  void Shut() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  void Send(const Json& msg) override {
    SendText(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void SendText(std::string text) override { Post({Out::kText, std::move(text), {}}); }
  void SendRaw(std::string bytes) override { Post({Out::kRaw, std::move(bytes), {}}); }
  void Close(int code, std::string reason) override {
    Post({Out::kClose,
          {},
          websocket::close_reason(static_cast<websocket::close_code>(code), reason)});
  }
  void Silence() override { silent_ = true; }
  void Resume() override {
    auto self = this->shared_from_this();
    net::post(ws_.get_executor(), [self] {
      self->silent_ = false;
      if (!self->read_pending_) self->ReadLoop();
    });
  }
  size_t Unread() override {
    std::promise<size_t> n;
    auto self = this->shared_from_this();
    net::post(ws_.get_executor(), [self, &n] {
      beast::error_code ec;
      n.set_value(beast::get_lowest_layer(self->ws_).available(ec));
    });
    return n.get_future().get();
  }

 private:
  struct Out {
    enum Kind { kText, kRaw, kClose } kind;
    std::string data;
    websocket::close_reason reason;
  };

  static websocket::stream<Next> Make(tcp::socket socket, ssl::context* ctx) {
    if constexpr (kTls) {
      return websocket::stream<Next>(std::move(socket), *ctx);
    } else {
      (void)ctx;
      return websocket::stream<Next>(std::move(socket));
    }
  }

  void ReadRequest() {
    auto self = this->shared_from_this();
    http::async_read(ws_.next_layer(), buf_, req_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->End(0, "");
      self->OnRequest();
    });
  }

  void OnRequest() {
    if (!websocket::is_upgrade(req_) && req_.method() == http::verb::get) {
      std::optional<std::string> file;
      {
        std::lock_guard lock(server_.mu);
        if (auto it = server_.files.find(std::string(req_.target())); it != server_.files.end()) {
          file = it->second;
          server_.fileRanges.emplace_back(req_[http::field::range]);
        }
      }
      if (file) return SendFile(*file);
    }
    Upgrade up;
    up.at = Clock::now();
    up.target = std::string(req_.target());
    for (const auto& f : req_) {
      std::string name(f.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      up.headers[name] = std::string(f.value());
    }
    device_ = server_.Check(up);
    plan_ = server_.TakePlan();
    {
      std::lock_guard lock(server_.mu);
      server_.upgrades.push_back(up);
    }
    server_.cv.notify_all();
    opening_ = up;
    int status = plan_.status;
    const int slam = status == 0 && !up.failure.empty() ? server_.options.refuseByClose : 0;
    if (status == 0 && !up.failure.empty() && slam == 0) status = 401;
    if (status != 0 || !websocket::is_upgrade(req_)) return Refuse(status ? status : 400);
    ws_.set_option(websocket::permessage_deflate{.server_enable = plan_.deflate});
    auto self = this->shared_from_this();
    if (slam != 0) {
      ws_.async_accept(req_, [self, slam](beast::error_code ec) {
        if (ec) return self->End(0, "");
        // The close frame, then the socket goes without a closing handshake.
        auto frame = std::make_shared<std::string>(std::string{
            '\x88', '\x02', static_cast<char>(slam >> 8), static_cast<char>(slam & 0xff)});
        net::async_write(self->ws_.next_layer(), net::buffer(*frame),
                         [self, frame](beast::error_code, size_t) {
                           beast::error_code ignored;
                           beast::get_lowest_layer(self->ws_).close(ignored);
                           self->End(0, "");
                         });
      });
      return;
    }
    ws_.async_accept(req_, [self](beast::error_code ec) {
      if (ec) return self->End(0, "");
      self->ReadHello();
    });
  }

  // A file with "Range: bytes=N-" answered by 206, or 416 past its end.
  void SendFile(const std::string& file) {
    const std::string range(req_[http::field::range]);
    size_t from = 0;
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
    if (range.starts_with("bytes=")) {
      from = static_cast<size_t>(std::strtoull(range.c_str() + 6, nullptr, 10));
      if (from >= file.size()) {
        res->result(http::status::range_not_satisfiable);
        res->set(http::field::content_range, "bytes */" + std::to_string(file.size()));
        from = file.size();
      } else {
        res->result(http::status::partial_content);
        res->set(http::field::content_range, "bytes " + std::to_string(from) + "-" +
                                                 std::to_string(file.size() - 1) + "/" +
                                                 std::to_string(file.size()));
      }
    }
    res->body() = file.substr(from);
    res->set(http::field::connection, "close");
    res->prepare_payload();
    auto self = this->shared_from_this();
    http::async_write(ws_.next_layer(), *res, [self, res](beast::error_code, std::size_t) {
      self->Shut();
      self->End(0, "");
    });
  }

  void Refuse(int status) {
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    if (status >= 300 && status < 400) res->set(http::field::location, "https://elsewhere.test/");
    res->set(http::field::connection, "close");
    res->prepare_payload();
    auto self = this->shared_from_this();
    http::async_write(ws_.next_layer(), *res, [self, res](beast::error_code, std::size_t) {
      self->Shut();
      self->End(0, "");
    });
  }

  void ReadHello() {
    auto self = this->shared_from_this();
    ws_.async_read(buf_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->Finish(ec);
      self->hello_ = Json::parse(beast::buffers_to_string(self->buf_.cdata()), nullptr, false);
      self->buf_.consume(self->buf_.size());
      self->Reply();
    });
  }

  void Reply() {
    const std::string auth = opening_.headers["authorization"];
    if (std::llabs(opening_.timestamp - server_.Now()) > server_.options.window) {
      SendNow(Json{{"type", "clock_skew"}, {"server_time", server_.Now()}});
    } else {
      switch (plan_.reply) {
        case Plan::Reply::kWelcome: {
          Json w = Json::object();
          w["type"] = "welcome";
          if (plan_.protocol) w["protocol"] = *plan_.protocol;
          w["device"] = plan_.device ? *plan_.device : Json(device_);
          w["key_bound"] = plan_.keyBound;
          w["server_pubkey"] =
              plan_.serverKey ? *plan_.serverKey : ("ed25519:" + B64RawURL(server_.pub));
          if (plan_.keyBound && !device_.empty())
            server_.Bind(device_, opening_.headers["x-agent-pubkey"]);
          SendNow(w);
          break;
        }
        case Plan::Reply::kClockSkew:
          SendNow(Json{{"type", "clock_skew"}, {"server_time", server_.Now()}});
          break;
        case Plan::Reply::kRevoke: {
          const int64_t ts = server_.Now();
          const std::string signed_reason = plan_.badSignature ? plan_.reason + "!" : plan_.reason;
          SendNow(Json{{"type", "revoke_wipe"},
                       {"device", device_},
                       {"ts", ts},
                       {"reason", plan_.reason},
                       {"sig", server_.Sign(LinkServer::WipeText(device_, ts, signed_reason))}});
          break;
        }
        case Plan::Reply::kText:
          SendText(plan_.text);
          break;
        case Plan::Reply::kNothing:
          break;
      }
    }
    // The first read is pending before the test can silence the connection.
    if (!plan_.reading) silent_ = true;
    ReadLoop();
    opened_ = Clock::now();
    server_.Opened(this->shared_from_this());
  }

  void SendNow(const Json& msg) { Send(msg); }

  void ReadLoop() {
    if (silent_) return;
    read_pending_ = true;
    auto self = this->shared_from_this();
    ws_.async_read(buf_, [self](beast::error_code ec, std::size_t) {
      self->read_pending_ = false;
      if (ec) return self->Finish(ec);
      self->Record(beast::buffers_to_string(self->buf_.cdata()));
      self->buf_.consume(self->buf_.size());
      self->ReadLoop();
    });
  }

  void Finish(beast::error_code ec) {
    if (ec == websocket::error::closed) {
      End(ws_.reason().code, std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
    } else {
      End(0, "");
    }
    Shut();
  }

  void Post(Out out) {
    auto self = this->shared_from_this();
    net::post(ws_.get_executor(), [self, out = std::move(out)]() mutable {
      self->queue_.push_back(std::move(out));
      self->WriteNext();
    });
  }

  void WriteNext() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    auto self = this->shared_from_this();
    const auto done = [self](beast::error_code, std::size_t = 0) {
      self->queue_.pop_front();
      self->writing_ = false;
      self->WriteNext();
    };
    Out& out = queue_.front();
    switch (out.kind) {
      case Out::kText:
        ws_.text(true);
        ws_.compress(out.data.size() < plan_.plainFrom);
        ws_.async_write(net::buffer(out.data), done);
        break;
      case Out::kRaw:
        net::async_write(ws_.next_layer(), net::buffer(out.data), done);
        break;
      case Out::kClose:
        ws_.async_close(out.reason, [done](beast::error_code ec) { done(ec); });
        break;
    }
  }

  LinkServer::Impl& server_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buf_;
  http::request<http::string_body> req_;
  Plan plan_;
  std::string device_;
  std::atomic<bool> silent_{false};
  bool read_pending_ = false;  // I/O thread only
  std::deque<Out> queue_;
  bool writing_ = false;
};

}  // namespace

void LinkServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<void> conn;
    if (options.tls) {
      auto c = std::make_shared<ConnImpl<true>>(*this, std::move(socket));
      c->Start();
      conn = c;
    } else {
      auto c = std::make_shared<ConnImpl<false>>(*this, std::move(socket));
      c->Start();
      conn = c;
    }
    {
      std::lock_guard lock(mu);
      live.push_back(conn);
    }
    Accept();
  });
}

LinkServer::LinkServer() : LinkServer(Options{}) {}

LinkServer::LinkServer(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.options = options;
  m.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char pub[32];
  size_t n = sizeof pub;
  if (!m.key || EVP_PKEY_get_raw_public_key(m.key, pub, &n) != 1) std::abort();
  m.pub.assign(reinterpret_cast<char*>(pub), n);
  if (options.tls) {
    m.tls = MakeTlsIdentity("127.0.0.1");
    m.ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    m.ctx->use_certificate_chain(net::buffer(m.tls.certPem));
    m.ctx->use_private_key(net::buffer(m.tls.keyPem), ssl::context::pem);
  }
  const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  m.acceptor.open(ep.protocol());
  m.acceptor.set_option(net::socket_base::reuse_address(true));
  m.acceptor.bind(ep);
  m.acceptor.listen();
  m.Accept();
  m.thread = std::thread([&m] { m.ioc.run(); });
}

LinkServer::~LinkServer() {
  Impl& m = *impl_;
  std::promise<void> shut;
  net::post(m.ioc, [&m, &shut] {
    beast::error_code ignored;
    m.acceptor.close(ignored);
    std::lock_guard lock(m.mu);
    for (auto& weak : m.live) {
      auto p = weak.lock();
      if (!p) continue;
      if (m.options.tls) {
        static_cast<ConnImpl<true>*>(p.get())->Shut();
      } else {
        static_cast<ConnImpl<false>*>(p.get())->Shut();
      }
    }
    shut.set_value();
  });
  shut.get_future().wait();
  m.ioc.stop();
  m.thread.join();
  {
    std::lock_guard lock(m.mu);
    m.conns.clear();
    m.live.clear();
  }
  EVP_PKEY_free(m.key);
}

std::string LinkServer::Address() const {
  return std::string(impl_->options.tls ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

const std::string& LinkServer::CAPem() const { return impl_->tls.caPem; }

std::string LinkServer::ServerKey() const { return "ed25519:" + B64RawURL(impl_->pub); }

std::string LinkServer::Sign(std::string_view text) const { return impl_->Sign(text); }

std::string LinkServer::WipeText(std::string_view device, int64_t ts, std::string_view reason) {
  std::string d(device);
  std::transform(d.begin(), d.end(), d.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::string(kWipeLabel) + "\n" + d + "\n" + std::to_string(ts) + "\n" +
         std::string(reason);
}

std::string LinkServer::GrantsText(std::string_view device, int64_t ts,
                                   std::vector<std::string> names) {
  std::string d(device);
  std::transform(d.begin(), d.end(), d.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& n : names) {
    if (!list.empty()) list += ",";
    list += n;
  }
  return std::string(kGrantsLabel) + "\n" + d + "\n" + std::to_string(ts) + "\n" + list;
}

Json LinkServer::GrantsMessage(std::string_view device, const std::vector<std::string>& names,
                               int64_t ts, bool ask) const {
  return Json{{"type", "grants"},
              {"grants", names},
              {"ts", ts},
              {"sig", Sign(GrantsText(device, ts, names))},
              {"ask", ask}};
}

Json LinkServer::WizardMessage(std::string_view action, const std::vector<std::string>& names) {
  return Json{{"type", "wizard"}, {"action", action}, {"names", names}};
}

void LinkServer::AllowToken(const std::string& token, const std::string& device) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens[token] = device;
}

void LinkServer::AllowDevice(const std::string& device, const std::string& pubkey) {
  impl_->Bind(device, pubkey);
}

std::string LinkServer::DeviceKey(const std::string& device) {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->devices.find(device);
  return it == impl_->devices.end() ? "" : "ed25519:" + B64RawURL(it->second);
}

void LinkServer::SetClock(int64_t offset) { impl_->offset = offset; }

int64_t LinkServer::Now() const { return impl_->Now(); }

void LinkServer::ServeFile(const std::string& target, std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->files[target] = std::move(bytes);
}

std::vector<std::string> LinkServer::FileRanges() {
  std::lock_guard lock(impl_->mu);
  return impl_->fileRanges;
}

void LinkServer::SetPlans(std::vector<Plan> plans) {
  std::lock_guard lock(impl_->mu);
  impl_->plans = plans.empty() ? std::vector<Plan>{Plan{}} : std::move(plans);
  impl_->next_plan = 0;
}

std::vector<Upgrade> LinkServer::Upgrades() {
  std::lock_guard lock(impl_->mu);
  return impl_->upgrades;
}

bool LinkServer::WaitUpgrades(size_t n, std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, wait, [&] { return impl_->upgrades.size() >= n; });
}

std::shared_ptr<ServerConn> LinkServer::Conn(size_t n, std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, wait, [&] { return impl_->conns.size() > n; })) return nullptr;
  return impl_->conns[n];
}

size_t LinkServer::Conns() {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

}  // namespace testutil
