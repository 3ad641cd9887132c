// Access beneath a shared folder through one directory handle.

#include <cerrno>

#include "internal/paths/paths.h"

namespace paths {

util::Result<util::UniqueFd> Root::Open(std::string_view, int, mode_t) const {
  return util::SysError(ENOSYS);
}
util::Result<struct ::stat> Root::Lstat(std::string_view) const { return util::SysError(ENOSYS); }
util::Result<struct ::stat> Root::Stat(std::string_view) const { return util::SysError(ENOSYS); }
util::Result<void> Root::MkdirAll(std::string_view, mode_t) const { return util::SysError(ENOSYS); }
util::Result<void> Root::Rename(std::string_view, std::string_view) const {
  return util::SysError(ENOSYS);
}
util::Result<void> Root::Remove(std::string_view) const { return util::SysError(ENOSYS); }

util::Result<Root> OpenRoot(std::string_view) { return util::SysError(ENOSYS); }
util::Result<util::UniqueFd> OpenRegular(const Root&, std::string_view, int) {
  return util::SysError(ENOSYS);
}
util::Result<void> SingleLink(int) { return util::SysError(ENOSYS); }
util::Result<std::string> ReadFile(const Root&, std::string_view, int64_t) {
  return util::SysError(ENOSYS);
}
util::Result<std::vector<DirEntry>> ReadDir(const Root&, std::string_view) {
  return util::SysError(ENOSYS);
}
util::Result<void> WriteFileAtomic(const Root&, std::string_view, std::string_view, mode_t) {
  return util::SysError(ENOSYS);
}

}  // namespace paths
