#include "internal/lock/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace lock {

namespace {

class CategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "lock"; }
  std::string message(int) const override {
    return "another Velmora Agent is running with these settings";
  }
};

}  // namespace

const std::error_category& Category() {
  static const CategoryImpl category;
  return category;
}

Release& Release::operator=(Release&& o) noexcept {
  if (this != &o) {
    (*this)();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Release::operator()() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

util::Result<Release> Acquire(const std::string& path) {
  if (auto r = util::MakeDirs(util::Dir(path), 0700); !r) return r.error();
  util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return util::SysError("open", path, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return util::Error(Category().message(1), Errc::kHeld);
    return util::SysError("lock", path, errno);
  }
  // The id is a courtesy for others; failing to write it changes nothing.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
  }
  return Release(fd.release());
}

int Holder(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return 0;
  const std::string_view text = util::TrimSpace(*data);
  int pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return pid;
}

bool Free(const std::string& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return errno == ENOENT;
  // Taking the lock for a moment; closing the file frees it again.
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace lock
