#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Makes a finished rename survive a crash; a failure here loses nothing.
void syncDir(const QByteArray& dir) {
  int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool writeFileAtomic(const QString& path, const QByteArray& data, mode_t mode) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temp = target + ".new";
  // A leftover from an interrupted write goes first; O_EXCL then refuses
  // anything still in the way, symlinks included.
  if (::unlink(temp.constData()) != 0 && errno != ENOENT && errno != EISDIR) return false;
  int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    std::error_code ec;
    std::filesystem::rename(temp.constData(), target.constData(), ec);
    ok = !ec;
  }
  if (!ok) {
    ::unlink(temp.constData());
    return false;
  }
  syncDir(QFile::encodeName(QFileInfo(path).absolutePath()));
  return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, bool missingOk) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (missingOk && !QFileInfo::exists(path)) return QByteArray();
    return std::nullopt;
  }
  QByteArray all = f.readAll();
  if (f.error() != QFileDevice::NoError) return std::nullopt;
  return all;
}

bool makePrivateDir(const QString& dir) {
  const QString abs = QFileInfo(dir).absoluteFilePath();
  const QString parent = QFileInfo(abs).absolutePath();
  if (!QDir().mkpath(parent)) return false;
  const QByteArray name = QFile::encodeName(abs);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace platform
