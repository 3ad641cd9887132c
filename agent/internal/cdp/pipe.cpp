// The DevTools link of --remote-debugging-pipe. The browser reads fd 3 and
// writes fd 4; both are one end of a socket pair whose other end only the
// agent holds, so no other process, of this user or another, can reach it.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal/cdp/cdp.h"

namespace cdp {

namespace {

class Pipe : public Channel {
 public:
  explicit Pipe(int fd) : fd_(fd) {}
  ~Pipe() override { ::close(fd_); }

  util::Result<std::string> Read() override {
    std::lock_guard lock(readMu_);
    for (;;) {
      if (const size_t nul = buf_.find('\0', scanned_); nul != std::string::npos) {
        std::string m = buf_.substr(0, nul);
        buf_.erase(0, nul + 1);
        scanned_ = 0;
        return m;
      }
      scanned_ = buf_.size();
      if (buf_.size() > kMaxMessage) {
        Drop();
        return util::Error("devtools pipe: message over the limit");
      }
      char chunk[64 * 1024];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return util::SysError("read", "devtools pipe", errno);
      if (n == 0) return util::Error("devtools pipe: EOF");
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  util::Result<void> Write(const std::string& message) override {
    if (message.find('\0') != std::string::npos) return util::Error("devtools pipe: NUL in a message");
    std::lock_guard lock(writeMu_);
    std::string out = message;
    out += '\0';
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return util::SysError("write", "devtools pipe", errno);
      p += n;
      left -= static_cast<size_t>(n);
    }
    return util::Ok();
  }

  void Close() override { ::shutdown(fd_, SHUT_WR); }
  // Wakes a blocked read; the descriptor itself stays until the end.
  void Drop() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  std::mutex readMu_, writeMu_;
  std::string buf_;
  size_t scanned_ = 0;
};

}  // namespace

std::shared_ptr<Channel> PipeChannel(int fd) { return std::make_shared<Pipe>(fd); }

}  // namespace cdp
