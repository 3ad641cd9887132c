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

}  // namespace barews
