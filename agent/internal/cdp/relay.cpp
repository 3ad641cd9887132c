// The browser's SOCKS5 relay. Each connection runs on a detached thread of
// its own with blocking sockets and poll; a pipe that is never drained wakes
// every poll when the relay stops.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "internal/cdp/guard.h"

namespace cdp {

namespace {

constexpr int kHandshakeMs = 20000;
constexpr int kConnectMs = 10000;

}  // namespace

struct Relay::State {
  int listenFd = -1;
  int wake[2] = {-1, -1};
  Resolver resolve;
  std::stop_source stop;
  std::atomic<uint64_t> refused = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::set<int> open;  // sockets of live connections
  int live = 0;

  ~State() {
    for (int fd : {listenFd, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool stopping() const { return stop.stop_requested(); }
  void track(int fd) {
    std::lock_guard lock(mu);
    open.insert(fd);
  }
  void closeFd(int fd) {
    if (fd < 0) return;
    {
      std::lock_guard lock(mu);
      open.erase(fd);
    }
    ::close(fd);
  }
};

namespace {

using State = Relay::State;

// Waits until `fd` is ready for `events`; false on stop, time-out or error.
bool WaitFd(State& st, int fd, short events, int ms) {
  pollfd p[2] = {{fd, events, 0}, {st.wake[0], POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || st.stopping() || (p[1].revents & POLLIN)) return false;
    return (p[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

bool ReadFull(State& st, int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (!WaitFd(st, fd, POLLIN, kHandshakeMs)) return false;
    const ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void Reply(int fd, uint8_t code) {
  const uint8_t r[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  (void)WriteAll(fd, r, sizeof r);
}

// A connection to one of the addresses, in order; -1 when none answers.
int Dial(State& st, const std::vector<IP>& addresses, uint16_t port) {
  for (const IP& ip : addresses) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (ip.V4) {
      auto* in = reinterpret_cast<sockaddr_in*>(&sa);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      std::memcpy(&in->sin_addr, ip.Bytes.data(), 4);
      len = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      std::memcpy(&in6->sin6_addr, ip.Bytes.data(), 16);
      len = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    st.track(fd);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
    if (!ok && errno == EINPROGRESS && WaitFd(st, fd, POLLOUT, kConnectMs)) {
      int err = 0;
      socklen_t el = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
    }
    if (ok) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    st.closeFd(fd);
    if (st.stopping()) break;
  }
  return -1;
}

// Copies both ways until both sides have ended their sending.
void Pump(State& st, int a, int b) {
  bool aOpen = true, bOpen = true;
  uint8_t buf[64 * 1024];
  while (aOpen || bOpen) {
    pollfd p[3] = {
        {aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
    const int n = ::poll(p, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || st.stopping() || (p[2].revents & POLLIN)) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b, to = i == 0 ? b : a;
      const ssize_t r = ::recv(from, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      if (r == 0) {
        ::shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
        continue;
      }
      if (!WriteAll(to, buf, static_cast<size_t>(r))) return;
    }
  }
}

void Serve(State& st, int fd) {
  uint8_t head[4];
  if (!ReadFull(st, fd, head, 2) || head[0] != 5) return;
  uint8_t methods[255];
  if (!ReadFull(st, fd, methods, head[1])) return;
  if (std::memchr(methods, 0, head[1]) == nullptr) {
    const uint8_t none[2] = {5, 0xFF};
    (void)WriteAll(fd, none, 2);
    return;
  }
  const uint8_t plain[2] = {5, 0};
  if (!WriteAll(fd, plain, 2)) return;

  if (!ReadFull(st, fd, head, 4) || head[0] != 5) return;
  std::string host;
  if (head[3] == 1) {
    uint8_t a[4];
    if (!ReadFull(st, fd, a, 4)) return;
    IP ip;
    std::memcpy(ip.Bytes.data(), a, 4);
    host = ip.String();
  } else if (head[3] == 4) {
    IP ip;
    ip.V4 = false;
    if (!ReadFull(st, fd, ip.Bytes.data(), 16)) return;
    host = "[" + ip.String() + "]";
  } else if (head[3] == 3) {
    uint8_t len = 0;
    if (!ReadFull(st, fd, &len, 1)) return;
    host.resize(len);
    if (!ReadFull(st, fd, reinterpret_cast<uint8_t*>(host.data()), len)) return;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  } else {
    Reply(fd, 8);  // address type not supported
    return;
  }
  uint8_t pb[2];
  if (!ReadFull(st, fd, pb, 2)) return;
  const uint16_t port = static_cast<uint16_t>(pb[0] << 8 | pb[1]);
  if (head[1] != 1) {
    Reply(fd, 7);  // only CONNECT
    return;
  }

  std::vector<IP> addresses;
  if (!BlockedHost(st.stop.get_token(), host, st.resolve, kLookupLimit, &addresses).empty()) {
    st.refused.fetch_add(1);
    Reply(fd, 2);  // not allowed by the rules
    return;
  }
  const int up = Dial(st, addresses, port);
  if (up < 0) {
    Reply(fd, 5);
    return;
  }
  Reply(fd, 0);
  Pump(st, fd, up);
  st.closeFd(up);
}

}  // namespace

util::Result<std::shared_ptr<Relay>> Relay::Start(Resolver resolve) {
  auto st = std::make_shared<State>();
  st->resolve = resolve ? std::move(resolve) : Resolver(SystemResolver);
  if (::pipe2(st->wake, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  st->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (st->listenFd < 0) return util::SysError("socket", "", errno);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(st->listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(st->listenFd, 64) != 0 ||
      ::getsockname(st->listenFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return util::SysError("listen", "127.0.0.1", errno);
  }
  std::shared_ptr<Relay> r(new Relay());
  r->st_ = st;
  r->port_ = ntohs(sa.sin_port);
  r->acceptor_ = std::thread([st] {
    for (;;) {
      pollfd p[2] = {{st->listenFd, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
      const int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || st->stopping() || (p[1].revents & POLLIN)) return;
      const int fd = ::accept4(st->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::unique_lock lock(st->mu);
      if (st->stopping()) {
        ::close(fd);
        return;
      }
      st->open.insert(fd);
      ++st->live;
      lock.unlock();
      std::thread([st, fd] {
        Serve(*st, fd);
        st->closeFd(fd);
        std::lock_guard done(st->mu);
        --st->live;
        st->cv.notify_all();
      }).detach();
    }
  });
  return r;
}

uint64_t Relay::Refused() const { return st_ ? st_->refused.load() : 0; }

void Relay::Stop() {
  if (!st_) return;
  {
    std::lock_guard lock(st_->mu);
    if (!st_->stopping()) {
      st_->stop.request_stop();
      const uint8_t one = 1;
      (void)!::write(st_->wake[1], &one, 1);
      // A connection blocked in sending is freed by the shutdown.
      for (int fd : st_->open) ::shutdown(fd, SHUT_RDWR);
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lock(st_->mu);
  st_->cv.wait(lock, [&] { return st_->live == 0; });
}

Relay::~Relay() { Stop(); }

}  // namespace cdp
