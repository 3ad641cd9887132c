#include "internal/jobs/fields.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace jobs {

util::Result<std::string> ReadField(const std::string& path, size_t limit) {
  return util::ReadRegularFile(path, limit, O_NOFOLLOW);
}

std::optional<std::string> ReadText(const std::string& path) {
  auto data = ReadField(path);
  if (!data) return std::nullopt;
  return std::string(util::TrimSpace(*data));
}

std::optional<int64_t> ParseInt(std::string_view text) {
  text = util::TrimSpace(text);
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes a "-" but no "+"; it must be followed by a digit.
  const char* digits = *begin == '-' ? begin + 1 : begin;
  if (digits == end || *digits < '0' || *digits > '9') return std::nullopt;
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(begin, end, v, 10);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::optional<int64_t> ReadInt(const std::string& path) {
  auto data = ReadField(path);
  if (!data) return std::nullopt;
  return ParseInt(*data);
}

bool Present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

util::Result<void> WriteFile(const std::string& path, std::string_view value, int flags) {
  util::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600));
  if (!fd) return util::SysError("open", path, errno);
  if (const int err = util::WriteAll(fd.get(), value)) return util::SysError("write", path, err);
  if (const int err = fd.reset()) return util::SysError("close", path, err);
  return util::Ok();
}

}  // namespace

util::Result<void> WriteAtomic(const std::string& dir, std::string_view name,
                               std::string_view value) {
  const std::string target = dir + "/" + std::string(name);
  const std::string tmp = target + ".tmp";
  if (auto r = WriteFile(tmp, value, O_TRUNC); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return util::SysError("rename", target, err);
  }
  return util::Ok();
}

util::Result<void> WriteNew(const std::string& path, std::string_view value) {
  return WriteFile(path, value, O_EXCL);
}

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace jobs
