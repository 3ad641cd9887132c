#include "internal/util/fs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "internal/util/filepath.h"
#include "internal/util/format.h"

namespace util {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

int UniqueFd::reset(int fd) {
  int err = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
  fd_ = fd;
  return err;
}

Result<void> MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return SysError("mkdir", path, ENOTDIR);
  }
  const std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return SysError("mkdir", path, err);
  }
  if (::chmod(path.c_str(), mode) != 0) return SysError("chmod", path, errno);
  return Ok();
}

namespace {

Result<std::string> ReadOpen(const std::string& path, size_t limit, int flags, bool regular) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!fd) return SysError("open", path, errno);
  const auto too_large = [&] {
    return Error(Format("read %s: larger than %d bytes", path, limit),
                 std::make_error_code(std::errc::file_too_large));
  };
  struct stat st;
  if (regular) {
    if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return SysError("open", path, EINVAL);
  }
  if ((regular || (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))) &&
      static_cast<uint64_t>(st.st_size) > limit)
    return too_large();
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limit) return too_large();
  }
  return data;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  return ReadOpen(path, limit, 0, false);
}

Result<std::string> ReadRegularFile(const std::string& path, size_t limit, int flags) {
  return ReadOpen(path, limit, flags | O_NONBLOCK | O_NOCTTY, true);
}

Result<std::string> ReadFile(const std::string& path) {
  return ReadFile(path, std::numeric_limits<size_t>::max());
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void SyncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ::getrandom(out.data() + got, n - got, 0);
    if (k < 0) {
      if (errno == EINTR) continue;
      return SysError("getrandom", "", errno);
    }
    got += static_cast<size_t>(k);
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace util
