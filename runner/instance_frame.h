#pragma once

// What a second start hands to the first instance, without Qt: the program
// Velmora sends it before it loads Qt when a first instance holds the lock
// and answers, the runner's library otherwise (the first instance may still
// be starting).
//
// The first instance answers a connection with the tag; only then does the
// second start send its frame and close. A listener that does not answer is
// no first instance of ours.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instance_frame {

inline constexpr std::string_view kTag = "VELX";
inline constexpr std::size_t kMaxRequest = 4096;
inline constexpr std::string_view kOpenFlag = "--open=";
inline constexpr std::string_view kBackgroundFlag = "--background";
// The first argument of a chat window's process, which forwards nothing.
inline constexpr std::string_view kChildFlag = "multi_window";
inline constexpr std::string_view kSocketName = "velmora.single-instance";
inline constexpr std::string_view kLockName = "velmora.single-instance.lock";

// An address as a desktop hands it to the program it opens a link with:
// "http://" or "https://" (the scheme in any case) and something after it.
inline bool isLinkArgument(std::string_view a) {
  const auto schemeIs = [a](std::string_view scheme) {
    if (a.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return schemeIs("https://") || schemeIs("http://");
}

// What to open: the first argument that is a non-empty "--open=" payload or
// a bare link (the link itself).
template <class Args>
inline std::optional<std::string_view> openPayloadOf(const Args& args) {
  for (std::string_view a : args) {
    if (a.starts_with(kOpenFlag) && a.size() > kOpenFlag.size()) return a.substr(kOpenFlag.size());
    if (isLinkArgument(a)) return a;
  }
  return std::nullopt;
}

// The frame for `args` (the program's name left out, UTF-8): "activate", or
// "open:" and the open payload; none with "--background". A request over
// 4 KiB falls back to "activate".
inline std::optional<std::string> frameOf(const std::vector<std::string_view>& args) {
  for (std::string_view a : args)
    if (a == kBackgroundFlag) return std::nullopt;
  std::string request = "activate";
  if (const auto payload = openPayloadOf(args)) request = "open:" + std::string(*payload);
  if (request.size() > kMaxRequest) request = "activate";
  return std::string(kTag) + request;
}

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
inline bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (n > s.size() - i - 1) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Why `path` is no folder of this user alone, or null when it is one: nobody
// else may put a socket or a lock there.
inline const char* notPrivate(const char* path) {
  if (!path || path[0] != '/') return "no absolute path";
  struct stat st {};
  // A link in its place may be swapped for another user's folder later.
  if (::lstat(path, &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return "not a folder of this user alone";
  if (::access(path, W_OK | X_OK) != 0) return std::strerror(errno);
  return nullptr;
}

// Whether the process at the other end of the socket `fd` runs as `uid`.
inline bool peerRunsAs(int fd, uid_t uid) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred && cred.uid == uid;
}

// The address of the socket `name` in `folder`. A path too long for
// sun_path (107 bytes) goes through the folder's descriptor under
// /proc/self/fd, which fits, so a long runtime folder still holds the socket.
class SocketAddress {
 public:
  SocketAddress(const std::string& folder, std::string_view name) {
    _address.sun_family = AF_UNIX;
    std::string path = folder + "/" + std::string(name);
    if (path.size() >= sizeof _address.sun_path) {
      _dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (_dir < 0) return;
      path = "/proc/self/fd/" + std::to_string(_dir) + "/" + std::string(name);
      if (path.size() >= sizeof _address.sun_path) return;
    }
    path.copy(_address.sun_path, path.size());
    _ok = true;
  }
  ~SocketAddress() {
    if (_dir >= 0) ::close(_dir);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool ok() const { return _ok; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&_address); }
  socklen_t size() const { return sizeof _address; }
  // What bind and chmod take; the folder's own path may be longer.
  const char* path() const { return _address.sun_path; }

 private:
  int _dir = -1;
  sockaddr_un _address{};
  bool _ok = false;
};

// Whether a live process holds the lock file in `folder`. Probed with a
// shared lock that is let go at once; a start taking the lock meanwhile
// sees it held and looks for a first instance, which this start becomes.
inline bool lockHeld(const std::string& folder) {
  const int fd = ::open((folder + "/" + std::string(kLockName)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

enum class Reach {
  nobody,    // nothing listens
  silent,    // something listens but did not answer in time, or did not take the request
  delivered  // the first instance answered and has the request
};

namespace detail {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; between short waits runs
// `meanwhile` (tests serve the first instance on the same thread).
inline bool ready(int fd, short events, Clock::time_point deadline, const std::function<void()>& meanwhile) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, meanwhile ? int(std::min<long long>(left, 10)) : int(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (meanwhile) meanwhile();
  }
}

}  // namespace detail

// Connects to the socket at `to`, waits up to `answerMs` for the first
// instance's answer (the tag) and then sends `frame` within `sendMs` (none:
// nothing to send). Only a listener of this user is answered.
inline Reach handOver(const SocketAddress& to, const std::optional<std::string>& frame, int answerMs, int sendMs,
                      const std::function<void()>& meanwhile = {}) {
  if (!to.ok()) return Reach::nobody;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Reach::nobody;
  if (::connect(fd, to.get(), to.size()) != 0) {
    // A full backlog is a listener that takes no connections.
    const Reach reach = errno == EAGAIN ? Reach::silent : Reach::nobody;
    ::close(fd);
    return reach;
  }
  // Another user's listener is no first instance: it gets nothing.
  if (!peerRunsAs(fd, ::getuid())) {
    ::close(fd);
    return Reach::nobody;
  }
  const detail::Clock::time_point answerBy = detail::Clock::now() + std::chrono::milliseconds(answerMs);
  std::string answer;
  while (answer.size() < kTag.size() && detail::ready(fd, POLLIN, answerBy, meanwhile)) {
    char buffer[8];
    const ssize_t n = ::recv(fd, buffer, kTag.size() - answer.size(), 0);
    if (n > 0) {
      answer.append(buffer, std::size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  bool sent = answer == kTag;
  if (sent && frame) {
    const detail::Clock::time_point sendBy = detail::Clock::now() + std::chrono::milliseconds(sendMs);
    std::size_t done = 0;
    while (done < frame->size()) {
      const ssize_t n = ::send(fd, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += std::size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || !detail::ready(fd, POLLOUT, sendBy, meanwhile)) break;
    }
    sent = done == frame->size();
  }
  ::close(fd);
  return sent ? Reach::delivered : Reach::silent;
}

}  // namespace instance_frame
