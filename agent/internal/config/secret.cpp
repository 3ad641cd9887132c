#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/config/config.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"

namespace config {

Result<void> WriteSecret(const std::string& path, std::string_view data) {
  const std::string dir = util::Dir(path);
  if (auto r = util::MakeDirs(dir, 0700); !r) return r;
  // The folder is the user's alone, whatever it was before.
  if (::chmod(dir.c_str(), 0700) != 0) return util::SysError("chmod", dir, errno);

  const std::string tmp = path + ".tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return util::SysError("remove", tmp, errno);

  util::UniqueFd fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return util::SysError("open", tmp, errno);
  const auto discard = [&](util::Error err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return err;
  };
  // The umask may have taken bits away; it never adds any.
  if (::fchmod(fd.get(), 0600) != 0) return discard(util::SysError("chmod", tmp, errno));
  if (int err = util::WriteAll(fd.get(), data)) return discard(util::SysError("write", tmp, err));
  if (::fsync(fd.get()) != 0) return discard(util::SysError("sync", tmp, errno));
  if (int err = fd.reset()) return discard(util::SysError("close", tmp, err));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return discard(util::SysError("rename", tmp + " " + path, errno));
  }
  util::SyncDir(dir);
  return util::Ok();
}

}  // namespace config
