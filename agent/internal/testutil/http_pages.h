#pragma once

// Fixture pages on 127.0.0.1 for the browser's tests and benchmarks: a
// fixed map of paths to answers, each connection answered on a thread of
// its own and closed after one request.

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class Pages {
 public:
  struct Page {
    int status = 200;
    std::string body;
    std::string location{};
    std::string type = "text/html; charset=utf-8";
  };
  explicit Pages(std::map<std::string, Page> pages)
      : pages_(std::move(pages)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        boost::beast::error_code ec;
        boost::asio::ip::tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, s = std::move(s)]() mutable { Serve(std::move(s)); });
      }
    });
  }
  ~Pages() {
    boost::beast::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve(boost::asio::ip::tcp::socket sock) {
    namespace http = boost::beast::http;
    boost::beast::error_code ec;
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    // A connection the browser opens ahead and never uses ends on its own.
    boost::beast::tcp_stream s(std::move(sock));
    s.expires_after(std::chrono::seconds(10));
    http::read(s, buf, req, ec);
    if (ec) return;
    std::string path(req.target());
    path = path.substr(0, path.find('?'));
    const auto it = pages_.find(path);
    const Page p = it == pages_.end() ? Page{404, "<title>Нет</title>нет такой страницы"} : it->second;
    http::response<http::string_body> res(static_cast<http::status>(p.status), 11);
    res.set(http::field::content_type, p.type);
    if (!p.location.empty()) res.set(http::field::location, p.location);
    res.keep_alive(false);
    res.body() = p.body;
    res.prepare_payload();
    http::write(s, res, ec);
    s.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  std::map<std::string, Page> pages_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

}  // namespace testutil
