#pragma once

// One side of a bare WebSocket pair for the agent's benchmarks: a Beast
// stream on an I/O thread of its own with a queue and one write in flight,
// like both ends of the agent's link.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <functional>
#include <string>
#include <thread>

namespace barews {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

class Side {
 public:
  using OnText = std::function<void(Side&, std::string)>;

  explicit Side(OnText on) : on_(std::move(on)), ws_(ioc_) {}
  ~Side() {
    net::post(ioc_, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
    });
    guard_.reset();
    if (thread_.joinable()) thread_.join();
  }

  websocket::stream<tcp::socket>& ws() { return ws_; }
  net::io_context& ioc() { return ioc_; }
  void Run() {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // From the I/O thread once the stream is open.
  void ReadLoop() {
    ws_.async_read(buf_, [this](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string text = beast::buffers_to_string(buf_.cdata());
      buf_.consume(buf_.size());
      on_(*this, std::move(text));
      ReadLoop();
    });
  }
  // From any thread.
  void Send(std::string text) {
    net::post(ioc_, [this, t = std::move(text)]() mutable {
      queue_.push_back(std::move(t));
      WriteNext();
    });
  }

 private:
  void WriteNext() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [this](beast::error_code, std::size_t) {
      queue_.pop_front();
      writing_ = false;
      WriteNext();
    });
  }

  OnText on_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> guard_ = net::make_work_guard(ioc_);
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::thread thread_;
};

// Connects the two sides over loopback as the link is set up (no Nagle,
// permessage-deflate offered without parameters, the client compressing at
// the agent's level, at most `readLimit` bytes a message) and starts them.
inline void OpenPair(Side& server, Side& client, bool deflate, size_t readLimit) {
  tcp::acceptor acceptor(server.ioc(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const tcp::endpoint at = acceptor.local_endpoint();
  std::thread accepting([&] {
    acceptor.accept(beast::get_lowest_layer(server.ws()));
    beast::get_lowest_layer(server.ws()).set_option(tcp::no_delay(true));
    server.ws().set_option(websocket::permessage_deflate{.server_enable = deflate});
    server.ws().read_message_max(readLimit);
    server.ws().accept();
  });
  beast::get_lowest_layer(client.ws()).connect(at);
  beast::get_lowest_layer(client.ws()).set_option(tcp::no_delay(true));
  websocket::permessage_deflate pmd;
  pmd.client_enable = deflate;
  pmd.compLevel = 1;  // as the agent's link
  client.ws().set_option(pmd);
  client.ws().read_message_max(readLimit);
  client.ws().set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_extensions, "permessage-deflate");
  }));
  client.ws().handshake("127.0.0.1", "/v1/devices/connect");
  accepting.join();
  net::post(server.ioc(), [&server] { server.ReadLoop(); });
  net::post(client.ioc(), [&client] { client.ReadLoop(); });
  server.Run();
  client.Run();
}

}  // namespace barews
