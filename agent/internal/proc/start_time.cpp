#include <charconv>
#include <string>
#include <string_view>

#include "internal/proc/proc.h"
#include "internal/util/fs.h"

namespace proc {

std::optional<uint64_t> StartTicks(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // "pid (comm) state ppid ... starttime ...": comm may hold blanks and ")",
  // so the fields are counted from the last ")".
  auto data = util::ReadFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!data) return std::nullopt;
  const size_t close = data->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*data).substr(close + 1);
  // Field 3 (state) is the first after the comm; start time is field 22.
  for (int field = 3;; ++field) {
    const size_t begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const size_t end = rest.find_first_of(" \n");
    const std::string_view token = rest.substr(0, end);
    if (field == 22) {
      uint64_t ticks = 0;
      const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), ticks);
      if (ec != std::errc() || p != token.data() + token.size()) return std::nullopt;
      return ticks;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
}

}  // namespace proc
