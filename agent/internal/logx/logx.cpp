#include "internal/logx/logx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "internal/util/filepath.h"
#include "internal/util/fs.h"

namespace logx {

namespace {

const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarning:
      return "WARNING";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string FormatLine(const std::tm& t, int millis, Level level, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
  std::string line = stamp;
  line += LevelName(level);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

Logger::Logger(int fallback, int64_t rotate_bytes)
    : fallback_(fallback), rotate_bytes_(rotate_bytes) {}

Logger::~Logger() {
  if (file_ >= 0) ::close(file_);
}

util::Result<void> Logger::ToFile(const std::string& path) {
  if (auto r = util::MakeDirs(util::Dir(path), 0700); !r) return r;
  // Without O_NONBLOCK a FIFO that nobody reads would hold the open for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0 && errno == ENXIO) {
    return util::Error("the log " + path +
                       " is a FIFO that no process reads: start its reader first");
  }
  if (fd < 0) return util::SysError("open", path, errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  const int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  std::lock_guard lock(mu_);
  if (file_ >= 0) ::close(file_);
  path_ = path;
  file_ = fd;
  size_ = size;
  rotates_ = PathIsOpenFile();
  return util::Ok();
}

// The path itself (not through a link) is a regular file and the one open:
// only such a log is renamed aside. /dev/null, a FIFO or a link is written
// in place for ever.
bool Logger::PathIsOpenFile() const {
  struct stat open_st, path_st;
  if (file_ < 0 || ::fstat(file_, &open_st) != 0 || !S_ISREG(open_st.st_mode)) return false;
  if (::lstat(path_.c_str(), &path_st) != 0 || !S_ISREG(path_st.st_mode)) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

void Logger::ToFallback() {
  std::lock_guard lock(mu_);
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  path_.clear();
  size_ = 0;
}

void Logger::Write(Level level, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto since = now.time_since_epoch();
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  const std::string line = FormatLine(local, millis < 0 ? millis + 1000 : millis, level, message);

  std::lock_guard lock(mu_);
  if (file_ >= 0 && rotates_ && size_ + static_cast<int64_t>(line.size()) > rotate_bytes_) Rotate();
  const int out = file_ >= 0 ? file_ : fallback_;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(out, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the rest of the line is lost
    rest.remove_prefix(static_cast<size_t>(n));
    if (out == file_) size_ += n;
  }
}

namespace {

// Moves an old copy one place on, only a regular file onto a regular file or
// nothing: a folder or device in either place stays as it is.
void ShiftCopy(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  std::rename(from.c_str(), to.c_str());
}

}  // namespace

void Logger::Rotate() {
  if (!PathIsOpenFile()) {
    // Replaced under us by something else (a device, a link): written in place.
    if (::access(path_.c_str(), F_OK) == 0) {
      rotates_ = false;
      return;
    }
  } else {
    ShiftCopy(path_ + ".2", path_ + ".3");
    ShiftCopy(path_ + ".1", path_ + ".2");
    struct stat st;
    const bool target_free = ::lstat((path_ + ".1").c_str(), &st) != 0 || S_ISREG(st.st_mode);
    if (!target_free || std::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) {
      // The copy's place is taken by a folder or the rename failed: the log
      // goes on in the same file, unrotated, and loses nothing.
      rotates_ = false;
      return;
    }
  }
  ::close(file_);
  // On failure the log stays on the fallback and never rotates again.
  file_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  size_ = 0;
  rotates_ = PathIsOpenFile();
}

Logger& Default() {
  static Logger logger;
  return logger;
}

util::Result<void> ToFile(const std::string& path) { return Default().ToFile(path); }

void ToFallback() { Default().ToFallback(); }

int64_t Size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace logx
