#pragma once

// Where a camera shot is written: a folder of the user's alone (0700, made
// when missing, closed when open to others; a link or another user's folder
// is refused) and a fresh file only the user reads (0600). Header-only: the
// camera's own library writes with it.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <optional>

namespace gallery {

inline std::optional<QString> saveShotFile(const QImage& image, const QString& dir, const QString& name, int quality) {
  if (image.isNull() || name.isEmpty() || name.contains(u'/')) return std::nullopt;
  if (!QDir().mkpath(QFileInfo(dir).absolutePath())) return std::nullopt;
  const QByteArray folder = QFile::encodeName(dir);
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  if ((st.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0) return std::nullopt;
  const QString path = dir + u'/' + name;
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  QFile file;
  bool saved = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
  saved = saved && image.save(&file, "JPEG", quality) && file.flush();
  file.close();
  if (!saved) {
    ::unlink(native.constData());
    return std::nullopt;
  }
  return path;
}

}  // namespace gallery
