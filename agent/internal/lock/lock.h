#pragma once

// The single-agent lock: a lock file ("agent.lock" in the state folder)
// held with an exclusive flock, holding the holder's process id and a line
// feed. flock leaves the file readable, so others can read the id while the
// lock is held; the descriptor is not inherited by child processes.

#include <string>
#include <system_error>

#include "internal/util/result.h"

namespace lock {

enum class Errc { kHeld = 1 };  // "another Velmora Agent is running with these settings"
const std::error_category& Category();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

// The held lock; releasing closes the file, which frees the lock. Dropping
// it releases too.
class [[nodiscard]] Release {
 public:
  Release() = default;
  explicit Release(int fd) : fd_(fd) {}
  Release(Release&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Release& operator=(Release&& o) noexcept;
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() { (*this)(); }
  void operator()();

 private:
  int fd_ = -1;
};

util::Result<Release> Acquire(const std::string& path);
// The process id written in the file; 0 when it cannot be read or holds no number.
int Holder(const std::string& path);
// True when no process holds the lock (and when the file does not exist).
bool Free(const std::string& path);

}  // namespace lock

template <>
struct std::is_error_code_enum<lock::Errc> : std::true_type {};
