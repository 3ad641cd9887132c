// The browser's SOCKS5 relay. Each connection runs on a detached thread of
// its own with blocking sockets and poll; a pipe that is never drained wakes
// every poll when the relay stops.
//
// The browser cannot send SOCKS credentials, so a connection is taken only
// from a socket of the agent's own user: the kernel's table of TCP sockets
// names the owner of the connecting end. Connections are capped; past the
// cap they are closed at once.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "internal/cdp/guard.h"
#include "internal/logx/logx.h"
#include "internal/util/fs.h"

namespace cdp {

namespace {

constexpr int kConnectMs = 10000;
// Back-off when accept runs out of descriptors or memory.
constexpr int kBackoffMs = 200;

}  // namespace

std::vector<SocketRow> SocketTable() {
  std::vector<SocketRow> rows;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = util::ReadFile(file, 64u << 20);
    if (!text) continue;
    const bool v6 = std::string_view(file).ends_with('6');
    size_t at = text->find('\n');
    while (at != std::string::npos && at + 1 < text->size()) {
      const size_t end = text->find('\n', at + 1);
      const std::string line = text->substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      at = end;
      char local[64], remote[64];
      unsigned lport = 0, rport = 0, state = 0;
      unsigned long uid = 0, inode = 0;
      if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f]:%x %63[0-9A-Fa-f]:%x %x %*s %*s %*s %lu %*d %lu", local,
                      &lport, remote, &rport, &state, &uid, &inode) != 7)
        continue;
      // Each 32-bit word is printed as the number it is in memory.
      const auto addr = [&](const char* hex) {
        IP ip;
        ip.V4 = !v6;
        const size_t words = v6 ? 4 : 1;
        if (std::strlen(hex) != words * 8) return ip;
        for (size_t i = 0; i < words; ++i) {
          const uint32_t w = static_cast<uint32_t>(std::strtoul(std::string(hex + i * 8, 8).c_str(), nullptr, 16));
          std::memcpy(ip.Bytes.data() + i * 4, &w, 4);
        }
        return Unmapped(ip);
      };
      rows.push_back({addr(local), static_cast<uint16_t>(lport), addr(remote), static_cast<uint16_t>(rport),
                      static_cast<int>(state), static_cast<uid_t>(uid), static_cast<uint64_t>(inode)});
    }
  }
  return rows;
}

IP Unmapped(const IP& ip) {
  if (ip.V4) return ip;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.Bytes.data(), kMapped, 12) != 0) return ip;
  IP v4;
  std::memcpy(v4.Bytes.data(), ip.Bytes.data() + 12, 4);
  return v4;
}

std::optional<uid_t> PeerUid(const IP& peer, uint16_t peerPort, const IP& local, uint16_t localPort) {
  for (const SocketRow& r : SocketTable()) {
    if (r.Local == peer && r.LocalPort == peerPort && r.Remote == local && r.RemotePort == localPort) return r.Uid;
  }
  return std::nullopt;
}

namespace {

// Whether an address is this machine's own: loopback, unspecified or one
// of its interfaces'.
bool LocalAddress(const IP& raw) {
  const IP ip = Unmapped(raw);
  if (ip.V4 && (ip.Bytes[0] == 127 || (ip.Bytes[0] | ip.Bytes[1] | ip.Bytes[2] | ip.Bytes[3]) == 0)) return true;
  if (!ip.V4) {
    static constexpr uint8_t kZero[16] = {};
    const bool zero = std::memcmp(ip.Bytes.data(), kZero, 16) == 0;
    const bool one = std::memcmp(ip.Bytes.data(), kZero, 15) == 0 && ip.Bytes[15] == 1;
    if (zero || one) return true;
  }
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  bool found = false;
  for (const ifaddrs* a = all; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    IP mine;
    if (a->ifa_addr->sa_family == AF_INET) {
      std::memcpy(mine.Bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      mine.V4 = false;
      std::memcpy(mine.Bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    found = Unmapped(mine) == ip;
  }
  ::freeifaddrs(all);
  return found;
}

}  // namespace

struct Relay::State {
  int listenFd = -1;
  uint16_t port = 0;
  int wake[2] = {-1, -1};
  Resolver resolve;
  std::vector<std::pair<IP, uint16_t>> never;
  RelayLimits limits;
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

using Deadline = std::chrono::steady_clock::time_point;

bool ReadFull(State& st, int fd, uint8_t* buf, size_t n, Deadline until) {
  size_t got = 0;
  while (got < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !WaitFd(st, fd, POLLIN, static_cast<int>(left))) return false;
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

// Whether a connection to one of the addresses would reach a listener the
// relay must never open: itself, or one it was told of.
bool Forbidden(const State& st, const std::vector<IP>& addresses, uint16_t port) {
  std::vector<std::pair<IP, uint16_t>> never = st.never;
  IP self;
  self.Bytes = {127, 0, 0, 1};
  never.emplace_back(self, st.port);
  for (const IP& raw : addresses) {
    const IP a = Unmapped(raw);
    const bool local = LocalAddress(a);
    for (const auto& [ip, p] : never) {
      if (p != port) continue;
      const IP n = Unmapped(ip);
      const bool any = n.V4 ? (n.Bytes[0] | n.Bytes[1] | n.Bytes[2] | n.Bytes[3]) == 0
                            : std::all_of(n.Bytes.begin(), n.Bytes.end(), [](uint8_t b) { return b == 0; });
      if (n == a || (local && (any || LocalAddress(n)))) return true;
    }
  }
  return false;
}

void Serve(State& st, int fd) {
  const Deadline until = std::chrono::steady_clock::now() + st.limits.Handshake;
  const auto ReadFull = [&](State& s, int f, uint8_t* buf, size_t n) { return cdp::ReadFull(s, f, buf, n, until); };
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
  if (!BlockedHost(st.stop.get_token(), host, st.resolve, kLookupLimit, &addresses).empty() ||
      Forbidden(st, addresses, port)) {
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

util::Result<std::shared_ptr<Relay>> Relay::Start(Resolver resolve, std::vector<std::pair<IP, uint16_t>> never,
                                                  RelayLimits limits) {
  auto st = std::make_shared<State>();
  st->resolve = resolve ? std::move(resolve) : Resolver(SystemResolver);
  st->never = std::move(never);
  st->limits = limits;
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
  st->port = static_cast<uint16_t>(r->port_);
  r->acceptor_ = std::thread([st] { Accept(st); });
  return r;
}

void Relay::Accept(const std::shared_ptr<State>& st) {
  const uid_t me = ::geteuid();
  IP loopback;
  loopback.Bytes = {127, 0, 0, 1};
  bool backoff = false;
  for (;;) {
    // Out of descriptors, the listener is left alone for a while.
    pollfd p[2] = {{st->wake[0], POLLIN, 0}, {st->listenFd, POLLIN, 0}};
    const int n = ::poll(p, backoff ? 1 : 2, backoff ? kBackoffMs : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || st->stopping() || (p[0].revents & POLLIN)) return;
    if (backoff) {
      backoff = false;
      continue;
    }
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    const int fd = ::accept4(st->listenFd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        logx::Warn("browser relay: accept: %v; waiting", util::SysError(errno));
        backoff = true;
      }
      continue;
    }
    IP from;
    std::memcpy(from.Bytes.data(), &peer.sin_addr, 4);
    const auto owner = PeerUid(from, ntohs(peer.sin_port), loopback, st->port);
    if (!owner || *owner != me) {
      st->refused.fetch_add(1);
      logx::Warn("browser relay: a connection of another user (%v) refused",
                 owner ? std::to_string(*owner) : std::string("unknown"));
      ::close(fd);
      continue;
    }
    std::unique_lock lock(st->mu);
    if (st->stopping()) {
      ::close(fd);
      return;
    }
    if (st->live >= st->limits.Connections) {
      lock.unlock();
      st->refused.fetch_add(1);
      ::close(fd);
      continue;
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
