#pragma once

// Thin wrappers over POSIX file calls that return errors as values.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/util/result.h"

namespace util {

// Creates the folder and its missing parents with the mode (mkdir -p). The
// mode is applied exactly to the folders this call creates, whatever the umask.
Result<void> MakeDirs(const std::string& path, mode_t mode);
// The whole file; a missing file gives an error with code ENOENT.
Result<std::string> ReadFile(const std::string& path);
// The same for a file that holds at most `limit` bytes; a larger one is
// refused (code EFBIG) without being read whole.
Result<std::string> ReadFile(const std::string& path, size_t limit);
// The same for a file that must be a regular file: opened without blocking
// (a FIFO or device in its place is refused with EINVAL, never waited on),
// with `flags` added to the open (O_NOFOLLOW, say).
Result<std::string> ReadRegularFile(const std::string& path, size_t limit, int flags = 0);
// Writes all bytes, retrying short writes; 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data);
// Flushes a folder's entries (after a rename); failures are ignored.
void SyncDir(const std::string& dir);
// Bytes from the system's secure random source.
Result<std::string> RandomBytes(size_t n);
// Lower-case hexadecimal of the bytes.
std::string HexLower(std::string_view bytes);
// Closes a descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; 0 or the errno of close.
  int reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace util
