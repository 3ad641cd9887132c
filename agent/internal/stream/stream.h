#pragma once

// Buffers through which command output reaches the server: output waiting
// to be streamed, the last bytes kept for the final answer, and the rule of
// when to send. Texts that leave here are valid UTF-8 and never split a
// character between two messages. No locks: each owner serialises its calls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace stream {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The bytes as they are when valid UTF-8; else each byte that starts no valid
// sequence becomes U+FFFD.
std::string Valid(std::string_view bytes);
// Valid, after dropping up to 3 leading continuation bytes when truncated.
std::string DecodeTail(std::string_view bytes, bool truncated);

// Output waiting to be sent, at most `Cap` bytes; what overflows is counted
// and announced by the skipped-bytes marker of the next Take.
class Pending {
 public:
  explicit Pending(int64_t cap) : Cap(cap) {}

  void Add(std::string_view bytes);
  // The caller jumped over n bytes it will never add.
  void Skip(int64_t n);
  int64_t Len() const { return static_cast<int64_t>(buf_.size()); }
  // Everything sendable now; a non-final take keeps an unfinished character.
  std::string Take(bool final);

  const int64_t Cap;

 private:
  std::string buf_;
  int64_t skipped_ = 0;
  size_t cut_ = 0;  // continuation bytes a Skip may have left, still to drop
};

// The last `Limit` bytes of an output.
class Tail {
 public:
  explicit Tail(int64_t limit) : Limit(limit) {}
  void Add(std::string_view bytes);
  std::string Text() const { return DecodeTail(Data, Truncated); }

  const int64_t Limit;
  std::string Data;
  bool Truncated = false;
};

// Sends when 16 KiB wait, or 500 ms after the last send when anything waits.
class Throttle {
 public:
  explicit Throttle(Clock clock);
  bool Due(int64_t waiting) const;
  void Sent();

  static constexpr int64_t kBurst = 16384;
  static constexpr std::chrono::milliseconds kEvery{500};

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
};

// The wall clock of every real caller.
Clock SteadyClock();

}  // namespace stream
