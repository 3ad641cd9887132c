#include "internal/agent/wsconn.h"

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/util/format.h"
#include "internal/util/strings.h"

namespace agent {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

class WsCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "websocket"; }
  std::string message(int c) const override {
    switch (static_cast<WsErrc>(c)) {
      case WsErrc::kTimeout:
        return "i/o timeout";
      case WsErrc::kRefused:
        return "upgrade refused";
      case WsErrc::kPeerClosed:
        return "closed by the peer";
      case WsErrc::kClosed:
        return "use of closed network connection";
      case WsErrc::kCancelled:
        return "context canceled";
    }
    return "websocket error";
  }
};

// An error text in Go's wording: lower-case first letter.
std::string Lower(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] + 32);
  return text;
}

struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string authority;  // the Host header
  std::string target;
};

util::Result<Url> ParseUrl(std::string_view raw) {
  Url u;
  const size_t sep = raw.find("://");
  if (sep == std::string_view::npos) return util::Errorf("bad WebSocket address %q", raw);
  const std::string scheme = util::ToLower(raw.substr(0, sep));
  if (scheme == "wss") {
    u.tls = true;
  } else if (scheme != "ws") {
    return util::Errorf("bad WebSocket address %q", raw);
  }
  std::string_view rest = raw.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const size_t cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return util::Errorf("bad WebSocket address %q", raw);
    if (host.size() > close + 1 && host[close + 1] == ':') port = host.substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return util::Errorf("bad WebSocket address %q", raw);
  u.host = std::string(host);
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  u.authority = std::string(authority);
  u.target = path.empty() ? "/" : std::string(path);
  return u;
}

bool IsIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits until `pred` holds, the token fires or the deadline passes; the
// result is `pred`. The token wakes the wait through a callback, registered
// before `lock` is taken. A plain condition variable, notified after the
// lock is let go, wakes its waiter straight into the lock it needs; a
// std::condition_variable_any wakes it into its own inner lock first, which
// costs a second sleep on a quick hand-over.
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               const std::stop_token& stop, std::optional<Clock::time_point> deadline, Pred pred) {
  const auto woken = [&] { return pred() || stop.stop_requested(); };
  if (deadline) {
    cv.wait_until(lock, *deadline, woken);
  } else {
    cv.wait(lock, woken);
  }
  return pred();
}

// The end of one blocking call, handed from the I/O thread to its caller.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  beast::error_code ec;

  void Finish(beast::error_code e) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      ec = e;
    }
    cv.notify_all();
  }
  // True once finished; false when the token fired or the deadline passed.
  bool Wait(std::stop_token stop, std::optional<Clock::time_point> deadline) {
    std::stop_callback wake(stop, [this] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    return WaitUntil(cv, lock, stop, deadline, [&] { return done; });
  }
};

// A posted message's `settled`, run exactly once: by hand, or with false
// when dropped unrun (a queue that never got to it).
class Settle {
 public:
  Settle() = default;
  explicit Settle(WsConn::Settled fn) : fn_(std::move(fn)) {}
  Settle(Settle&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
  Settle& operator=(Settle&& o) noexcept {
    if (this != &o) {
      Run(false);
      fn_ = std::exchange(o.fn_, nullptr);
    }
    return *this;
  }
  ~Settle() { Run(false); }
  void Run(bool written) {
    if (auto fn = std::exchange(fn_, nullptr)) fn(written);
  }

 private:
  WsConn::Settled fn_;
};

template <bool kTls>
class Conn final : public WsConn {
  using Next = std::conditional_t<kTls, beast::ssl_stream<tcp::socket>, tcp::socket>;

 public:
  Conn(DialOptions options, std::unique_ptr<ssl::context> ctx)
      : opt_(std::move(options)),
        guard_(net::make_work_guard(ioc_)),
        ssl_(std::move(ctx)),
        ws_(MakeStream(ioc_, ssl_.get())),
        resolver_(ioc_),
        dial_timer_(ioc_),
        write_timer_(ioc_) {
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~Conn() override {
    // Nobody waits on this connection any more. Once the socket is closed,
    // what is still queued, or suspended inside the stream, is dropped.
    std::promise<void> closed;
    net::post(ioc_, [this, &closed] {
      dial_timer_.cancel();
      resolver_.cancel();
      Break(net::error::not_connected);
      closed.set_value();
    });
    closed.get_future().wait();
    ioc_.stop();
    thread_.join();
  }

  util::Result<void> Open(const Url& url, int* status) {
    auto done = std::make_shared<Done>();
    net::post(ioc_, [this, done, url] { StartDial(done, url); });
    done->Wait({}, std::nullopt);
    if (!done->ec) return util::Ok();
    if (done->ec == websocket::error::upgrade_declined) {
      const int code = static_cast<int>(res_.result_int());
      if (status) *status = code;
      return util::Error(
          util::Format("failed to WebSocket dial: expected handshake response status code 101 "
                       "but got %d",
                       code),
          WsErrc::kRefused);
    }
    if (dial_timed_out_) {
      return util::Error(util::Format("failed to WebSocket dial: %s: i/o timeout", stage_),
                         WsErrc::kTimeout);
    }
    return util::Error(util::Format("failed to WebSocket dial: %s: %s", stage_, Lower(done->ec)),
                       WsErrc::kClosed);
  }

  util::Result<std::string> Read(std::stop_token stop,
                                 std::optional<std::chrono::milliseconds> wait) override {
    std::stop_callback wake(stop, [this] {
      std::lock_guard lock(read_mu_);
      read_cv_.notify_all();
    });
    std::unique_lock lock(read_mu_);
    if (!read_started_) {
      read_started_ = reading_ = true;
      net::post(ioc_, [this] { StartRead(); });
    }
    const auto pred = [&] { return !ready_.empty() || read_ended_; };
    ++waiting_;
    const bool got = WaitUntil(read_cv_, lock, stop,
                               wait ? std::optional(Clock::now() + *wait) : std::nullopt, pred);
    --waiting_;
    if (!got) {
      if (stop.stop_requested()) return util::Error("read: context canceled", WsErrc::kCancelled);
      return util::Error("read: i/o timeout", WsErrc::kTimeout);
    }
    beast::error_code ec = read_error_;
    std::string data;
    if (!ready_.empty()) {
      data = std::move(ready_.front());
      ready_.pop_front();
      ready_bytes_ -= data.size();
      ec = {};
    }
    // Reading goes on ahead of the caller, up to a bound.
    const bool resume = !reading_ && !read_ended_ && ready_bytes_ < kReadAhead;
    if (resume) reading_ = true;
    lock.unlock();
    if (resume) net::post(ioc_, [this] { StartRead(); });
    if (!ec) return data;
    if (ec == websocket::error::closed) {
      return util::Error(
          util::Format("failed to read: received close frame: status = %d", peer_code_.load()),
          WsErrc::kPeerClosed);
    }
    if (ec == net::error::not_connected || ec == net::error::operation_aborted)
      return util::Error("read: use of closed network connection", WsErrc::kClosed);
    return util::Error("read: " + Lower(ec), WsErrc::kClosed);
  }

  util::Result<void> Write(std::string text, std::function<void()> written,
                           bool compress) override {
    auto done = std::make_shared<Done>();
    Settle settle;
    if (written)
      settle = Settle([w = std::move(written)](bool ok) {
        if (ok) w();
      });
    net::post(ioc_, [this, done, t = std::move(text), s = std::move(settle), compress]() mutable {
      Enqueue(Out{Out::Kind::kText, std::move(t), {}, done, std::move(s), compress});
    });
    done->Wait({}, std::nullopt);
    return WriteResult(done->ec);
  }

  void Post(std::string text, Settled settled, bool compress) override {
    Out out{Out::Kind::kText, std::move(text), {}, nullptr, Settle(std::move(settled)), compress};
    if (ioc_.get_executor().running_in_this_thread()) return Enqueue(std::move(out));
    net::post(ioc_, [this, o = std::move(out)]() mutable { Enqueue(std::move(o)); });
  }

  util::Result<void> Ping(std::chrono::milliseconds wait, std::stop_token stop) override {
    const auto deadline = Clock::now() + wait;
    uint64_t before;
    {
      std::lock_guard lock(pong_mu_);
      before = pongs_;
    }
    auto done = std::make_shared<Done>();
    net::post(ioc_, [this, done] { Enqueue(Out{Out::Kind::kPing, {}, {}, done, {}}); });
    const auto late = [&]() -> util::Result<void> {
      if (stop.stop_requested()) return util::Error("ping: context canceled", WsErrc::kCancelled);
      return util::Error("ping: i/o timeout", WsErrc::kTimeout);
    };
    if (!done->Wait(stop, deadline)) return late();
    if (done->ec) return WriteResult(done->ec);
    std::unique_lock lock(pong_mu_);
    if (!pong_cv_.wait_until(lock, stop, deadline, [&] { return pongs_ > before || broken_; }))
      return late();
    if (pongs_ > before) return util::Ok();
    return util::Error("ping: use of closed network connection", WsErrc::kClosed);
  }

  void Close(int code, std::string reason) override {
    auto done = std::make_shared<Done>();
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    net::post(ioc_, [this, done, cr] { Enqueue(Out{Out::Kind::kClose, {}, cr, done, {}}); });
    done->Wait({}, Clock::now() + opt_.closeWait);
    Drop();
  }

  void Drop() override {
    auto done = std::make_shared<Done>();
    net::post(ioc_, [this, done] {
      Break(net::error::not_connected);
      done->Finish({});
    });
    done->Wait({}, std::nullopt);
  }

  int PeerCloseCode() const override { return peer_code_.load(); }

  void SetTake(std::function<bool(std::string&)> take) override {
    // Swapped on the I/O thread, where it is called.
    auto done = std::make_shared<Done>();
    net::post(ioc_, [this, done, t = std::move(take)]() mutable {
      take_ = std::move(t);
      done->Finish({});
    });
    done->Wait({}, std::nullopt);
  }

 private:
  struct Out {
    enum class Kind { kText, kPing, kClose } kind;
    std::string text;
    websocket::close_reason reason;
    std::shared_ptr<Done> done;  // none: nobody waits
    Settle settled;
    bool compress = true;
  };

  static websocket::stream<Next> MakeStream(net::io_context& ioc, ssl::context* ctx) {
    if constexpr (kTls) {
      return websocket::stream<Next>(ioc, *ctx);
    } else {
      (void)ctx;
      return websocket::stream<Next>(ioc);
    }
  }

  util::Result<void> WriteResult(const beast::error_code& ec) {
    if (!ec) return util::Ok();
    if (ec == net::error::timed_out) return util::Error("write: i/o timeout", WsErrc::kTimeout);
    if (ec == net::error::not_connected || ec == net::error::operation_aborted)
      return util::Error("write: use of closed network connection", WsErrc::kClosed);
    return util::Error("write: " + Lower(ec), WsErrc::kClosed);
  }

  // --- I/O thread from here on ---

  void StartDial(const std::shared_ptr<Done>& done, const Url& url) {
    dial_timer_.expires_after(opt_.timeout);
    dial_timer_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      dial_timed_out_ = true;
      resolver_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
    });
    const auto fail = [this, done](beast::error_code ec) {
      dial_timer_.cancel();
      done->Finish(ec);
    };
    stage_ = "dial tcp " + url.authority;
    resolver_.async_resolve(
        url.host, url.port,
        [this, done, url, fail](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec) return fail(ec);
          net::async_connect(beast::get_lowest_layer(ws_), results,
                             [this, done, url, fail](beast::error_code ec, const tcp::endpoint&) {
                               if (ec) return fail(ec);
                               beast::error_code ignored;
                               beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true),
                                                                       ignored);
                               if constexpr (kTls) {
                                 stage_ = "tls handshake";
                                 auto& tls = ws_.next_layer();
                                 if (!IsIP(url.host))
                                   SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str());
                                 tls.set_verify_mode(ssl::verify_peer);
                                 tls.set_verify_callback(ssl::host_name_verification(url.host));
                                 tls.async_handshake(ssl::stream_base::client,
                                                     [this, done, url, fail](beast::error_code ec) {
                                                       if (ec) return fail(ec);
                                                       StartUpgrade(done, url);
                                                     });
                               } else {
                                 StartUpgrade(done, url);
                               }
                             });
        });
  }

  void StartUpgrade(const std::shared_ptr<Done>& done, const Url& url) {
    stage_ = "handshake";
    ws_.set_option(
        websocket::stream_base::decorator([headers = opt_.headers](websocket::request_type& req) {
          for (const auto& [name, value] : headers) req.set(name, value);
          // The offer without parameters: both sides keep their contexts.
          req.set(http::field::sec_websocket_extensions, "permessage-deflate");
        }));
    websocket::permessage_deflate pmd;
    pmd.client_enable = true;
    // Large messages are mostly Base64 of file data, which barely shrinks:
    // the fastest level keeps transfers from being bound by compression.
    pmd.compLevel = 1;
    ws_.set_option(pmd);
    if (opt_.readLimit > 0) ws_.read_message_max(opt_.readLimit);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard lock(pong_mu_);
        ++pongs_;
      }
      pong_cv_.notify_all();
    });
    ws_.async_handshake(res_, url.authority, url.target, [this, done](beast::error_code ec) {
      dial_timer_.cancel();
      if (!ec && dial_timed_out_) ec = net::error::timed_out;
      done->Finish(ec);
    });
  }

  // One read; the caller has set reading_.
  void StartRead() {
    if (broken_) return ReadDone(net::error::not_connected);
    ws_.async_read(rbuf_, [this](beast::error_code ec, std::size_t) { ReadDone(ec); });
  }

  void ReadDone(beast::error_code ec) {
    // A close frame that came while the connection broke (its answer could
    // not be sent) still says why the peer closed.
    if (ec && ec != websocket::error::closed && ws_.reason().code != websocket::close_code::none) {
      ec = websocket::error::closed;
    }
    if (ec == websocket::error::closed) peer_code_ = ws_.reason().code;
    if (!ec && take_) {
      // Offered only while the reader waits with nothing queued, so that
      // it stays in order with what the reader handles; the reader cannot
      // get anything new meanwhile, this being the only thread that queues.
      bool offer = false;
      {
        std::lock_guard lock(read_mu_);
        offer = !read_ended_ && ready_.empty() && waiting_ > 0;
      }
      if (offer) {
        std::string text = beast::buffers_to_string(rbuf_.cdata());
        rbuf_.consume(rbuf_.size());
        if (take_(text)) return StartRead();
        return Queued(std::move(text));
      }
    }
    if (ec) return Queued({}, ec);
    std::string text = beast::buffers_to_string(rbuf_.cdata());
    rbuf_.consume(rbuf_.size());
    Queued(std::move(text));
  }

  void Queued(std::string text, beast::error_code ec = {}) {
    bool more = false;
    {
      std::lock_guard lock(read_mu_);
      if (read_ended_) {
        // Broken meanwhile; what came last is of no use.
      } else if (!ec) {
        ready_bytes_ += text.size();
        ready_.push_back(std::move(text));
        more = ready_bytes_ < kReadAhead;
      } else {
        read_error_ = ec;
        read_ended_ = true;
      }
      reading_ = more;
    }
    read_cv_.notify_all();
    if (ec) {
      Break(ec);
    } else if (more) {
      StartRead();
    }
  }

  void Enqueue(Out out) {
    if (broken_ || closing_) {
      if (out.done) out.done->Finish(net::error::not_connected);
      return out.settled.Run(false);
    }
    if (out.kind == Out::Kind::kClose) closing_ = true;
    queue_.push_back(std::move(out));
    WriteNext();
  }

  void WriteNext() {
    if (current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    write_timed_out_ = false;
    write_deadline_ = Clock::now() + opt_.writeTimeout;
    if (!write_timer_armed_) ArmWriteTimer();
    switch (current_->kind) {
      case Out::Kind::kText:
        ws_.text(true);
        ws_.compress(current_->compress);
        ws_.async_write(net::buffer(current_->text),
                        [this](beast::error_code ec, std::size_t) { Written(ec); });
        break;
      case Out::Kind::kPing:
        ws_.async_ping(websocket::ping_data{}, [this](beast::error_code ec) { Written(ec); });
        break;
      case Out::Kind::kClose:
        ws_.async_close(current_->reason, [this](beast::error_code ec) { Written(ec); });
        break;
    }
  }

  // One timer watches every write: a write that ends leaves it running, and
  // when it fires it either breaks the write in flight, late by now, or
  // waits for that write's own deadline. No timer is set per write.
  void ArmWriteTimer() {
    write_timer_armed_ = true;
    write_timer_.expires_at(write_deadline_);
    write_timer_.async_wait([this](beast::error_code ec) {
      write_timer_armed_ = false;
      if (ec || broken_ || !current_) return;
      if (Clock::now() < write_deadline_) return ArmWriteTimer();
      write_timed_out_ = true;
      Break(net::error::timed_out);
    });
  }

  void Written(beast::error_code ec) {
    if (write_timed_out_) ec = net::error::timed_out;
    const bool close = current_->kind == Out::Kind::kClose;
    auto done = std::move(current_->done);
    Settle settled = std::move(current_->settled);
    current_.reset();
    // After a break the caller has been let go already.
    settled.Run(!ec && !broken_);
    if (done) done->Finish(ec);
    if (ec && !close) Break(ec);
    WriteNext();
  }

  // Closes the socket and lets every caller go: queued writes fail, and so
  // do the write in flight and the reader, without waiting for the stream's
  // own operations to wind down.
  void Break(beast::error_code why) {
    broken_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    write_timer_.cancel();
    if (current_) {
      if (current_->done) current_->done->Finish(why);
      current_->settled.Run(false);
    }
    while (!queue_.empty()) {
      if (queue_.front().done) queue_.front().done->Finish(why);
      queue_.front().settled.Run(false);
      queue_.pop_front();
    }
    {
      std::lock_guard lock(read_mu_);
      if (!read_ended_) {
        read_ended_ = true;
        read_error_ = why;
      }
    }
    read_cv_.notify_all();
    { std::lock_guard lock(pong_mu_); }
    pong_cv_.notify_all();
  }

  const DialOptions opt_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::unique_ptr<ssl::context> ssl_;
  websocket::stream<Next> ws_;
  tcp::resolver resolver_;
  net::steady_timer dial_timer_;
  net::steady_timer write_timer_;
  websocket::response_type res_;
  beast::flat_buffer rbuf_;

  // I/O thread only.
  std::string stage_;
  bool dial_timed_out_ = false;
  std::deque<Out> queue_;
  std::optional<Out> current_;
  bool write_timed_out_ = false;
  Clock::time_point write_deadline_{};  // of the write in flight
  bool write_timer_armed_ = false;
  bool closing_ = false;

  std::atomic<bool> broken_{false};
  std::atomic<int> peer_code_{0};

  // Messages read ahead of the caller; the I/O thread stops reading while
  // they hold kReadAhead bytes or more.
  static constexpr size_t kReadAhead = 1 << 20;
  std::mutex read_mu_;
  std::condition_variable read_cv_;
  std::deque<std::string> ready_;
  size_t ready_bytes_ = 0;
  bool read_started_ = false;
  bool reading_ = false;  // a read is pending or about to be
  bool read_ended_ = false;
  int waiting_ = 0;  // callers inside Read
  beast::error_code read_error_;
  std::function<bool(std::string&)> take_;  // I/O thread only

  std::mutex pong_mu_;
  std::condition_variable_any pong_cv_;
  uint64_t pongs_ = 0;

  std::thread thread_;
};

}  // namespace

const std::error_category& WsCategory() {
  static const WsCategoryImpl category;
  return category;
}

util::Result<std::shared_ptr<WsConn>> WsConn::Dial(const DialOptions& options, int* status) {
  if (status) *status = 0;
  auto url = ParseUrl(options.url);
  if (!url) return url.error();
  if (!url->tls) {
    auto conn = std::make_shared<Conn<false>>(options, nullptr);
    if (auto r = conn->Open(*url, status); !r) return r.error();
    return std::shared_ptr<WsConn>(std::move(conn));
  }
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (!options.extraCAPem.empty()) {
    ctx->add_certificate_authority(net::buffer(options.extraCAPem), ec);
    if (ec) return util::Error("failed to WebSocket dial: bad certificate authority: " + Lower(ec));
  }
  auto conn = std::make_shared<Conn<true>>(options, std::move(ctx));
  if (auto r = conn->Open(*url, status); !r) return r.error();
  return std::shared_ptr<WsConn>(std::move(conn));
}

}  // namespace agent
