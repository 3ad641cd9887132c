#include "fake_link_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vtest {

namespace {

bool writeAll(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 16384)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The value of a header in a request head; "" when absent.
std::string headerOf(const std::string& head, const char* name) {
  const std::string want = std::string("\r\n") + name + ":";
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    if (strncasecmp(head.c_str() + at, want.c_str(), want.size()) != 0) continue;
    size_t from = at + want.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  }
  return "";
}

}  // namespace

FakeLinkFront::FakeLinkFront(const std::string& hostName, std::uint16_t backendPort)
    : id_(makeTlsIdentity(hostName)), backend_(backendPort) {
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, id_.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, id_.key.get()) != 1) {
    throw std::runtime_error("FakeLinkFront: no TLS context");
  }
  ctx_ = ctx;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("FakeLinkFront: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeLinkFront::~FakeLinkFront() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  for (auto& t : threads_) t.join();
  for (int fd : open_) ::close(fd);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void FakeLinkFront::serve(const std::string& target, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[target] = std::make_shared<const std::string>(std::move(bytes));
}

std::vector<std::string> FakeLinkFront::fileRanges() const {
  std::lock_guard lock(mu_);
  return ranges_;
}

void FakeLinkFront::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { handle(fd); });
  }
}

void FakeLinkFront::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  int up = -1;
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
    const std::string method = head.substr(0, sp);
    const std::string target = sp == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
    std::shared_ptr<const std::string> file;
    const bool upgrade = !headerOf(head, "Upgrade").empty();
    if (method == "GET" && !upgrade) {
      std::lock_guard lock(mu_);
      if (auto it = files_.find(target); it != files_.end()) {
        file = it->second;
        ranges_.push_back(headerOf(head, "Range"));
      }
    }
    if (file) {
      const std::string range = headerOf(head, "Range");
      size_t from = 0;
      std::string status = "200 OK", extra;
      if (range.rfind("bytes=", 0) == 0) {
        from = static_cast<size_t>(std::strtoull(range.c_str() + 6, nullptr, 10));
        if (from >= file->size()) {
          status = "416 Range Not Satisfiable";
          extra = "Content-Range: bytes */" + std::to_string(file->size()) + "\r\n";
          from = file->size();
        } else {
          status = "206 Partial Content";
          extra = "Content-Range: bytes " + std::to_string(from) + "-" +
                  std::to_string(file->size() - 1) + "/" + std::to_string(file->size()) + "\r\n";
        }
      }
      const std::string_view body = std::string_view(*file).substr(from);
      writeAll(ssl, "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
      writeAll(ssl, body);
    } else if (!head.empty()) {
      // Everything else is the WebSocket server's, byte for byte.
      up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(backend_);
      if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          sendAll(up, head.data(), head.size())) {
        for (;;) {
          if (SSL_pending(ssl) == 0) {
            pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) break;
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
              const ssize_t n = ::recv(up, buf, sizeof buf, 0);
              if (n <= 0 || !writeAll(ssl, std::string_view(buf, static_cast<size_t>(n)))) break;
            }
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          }
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) {
            if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) continue;
            break;
          }
          if (!sendAll(up, buf, static_cast<size_t>(n))) break;
        }
      }
    }
  }
  if (up >= 0) {
    ::shutdown(up, SHUT_RDWR);
    ::close(up);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vtest
