#pragma once

// The agent's one log: lines "2006-01-02 15:04:05,000 LEVEL message" in local
// time, first on standard error, then (after ToFile) in a file that rotates
// at 5 MiB into .1 (newest), .2 and .3.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/util/format.h"
#include "internal/util/result.h"

namespace logx {

enum class Level { kDebug, kInfo, kWarning, kError };

inline constexpr int64_t kRotateBytes = 5 * 1024 * 1024;

// One whole line, line feed included.
std::string FormatLine(const std::tm& local, int millis, Level level, std::string_view message);

class Logger {
 public:
  // `fallback` is where lines go while no file is open (standard error).
  explicit Logger(int fallback = 2, int64_t rotate_bytes = kRotateBytes);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // From now on the log goes to that file only. The folder is made with
  // 0700, the file opened for appending with 0600.
  util::Result<void> ToFile(const std::string& path);
  // Closes the file; lines go to the fallback again.
  void ToFallback();
  // Writes one line stamped with the present local time.
  void Write(Level level, std::string_view message);

 private:
  void Rotate();
  bool PathIsOpenFile() const;

  std::mutex mu_;
  const int fallback_;
  const int64_t rotate_bytes_;
  std::string path_;
  int file_ = -1;
  int64_t size_ = 0;
  bool rotates_ = false;  // a regular file that the path names, not a device, FIFO or link
};

// The program's logger.
Logger& Default();

util::Result<void> ToFile(const std::string& path);
void ToFallback();

// Whether debug lines are written; off unless turned on.
inline std::atomic<bool> debugOn{false};
inline void SetDebug(bool on) { debugOn.store(on, std::memory_order_relaxed); }

// A line written only while debug lines are on; not even formatted otherwise.
template <class... A>
void Debug(std::string_view format, const A&... args) {
  if (!debugOn.load(std::memory_order_relaxed)) return;
  Default().Write(Level::kDebug, util::Format(format, args...));
}

template <class... A>
void Info(std::string_view format, const A&... args) {
  Default().Write(Level::kInfo, util::Format(format, args...));
}
template <class... A>
void Warn(std::string_view format, const A&... args) {
  Default().Write(Level::kWarning, util::Format(format, args...));
}
template <class... A>
void Error(std::string_view format, const A&... args) {
  Default().Write(Level::kError, util::Format(format, args...));
}

// The file's size in bytes; 0 when it cannot be read.
int64_t Size(const std::string& path);

}  // namespace logx
