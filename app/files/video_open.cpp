#include "files/video_open.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/failures.h"
#include "core/file_names.h"
#include "files/shown_name.h"
#include "platform/hand_out.h"
#include "platform/run_folders.h"
#include "files/file_kinds.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

bool isVideoName(const QString& name) {
  const QString ext = extOf(name);
  return ext == QLatin1String("mp4") || ext == QLatin1String("mov") || ext == QLatin1String("m4v") ||
         ext == QLatin1String("webm");
}

VideoPlan videoPlanOf(const QString& name) { return isVideoName(name) ? VideoPlan::program : VideoPlan::none; }

namespace {

// `path`, made when missing, when it is a folder of this user's only.
QString ownFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return {};
  // A link, a file, or a folder someone else made is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    qCWarning(lcArea) << "refusing the video folder" << path;
    return {};
  }
  if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) return {};
  return path;
}

}  // namespace

QString videoHandOutFolder() {
  const QString folder = ownFolder(QDir::tempPath() + QStringLiteral("/velmora-open-") + QString::number(::getuid()));
  return folder.isEmpty() ? ownFolder(platform::cacheFolder(QStringLiteral("open"))) : folder;
}

void clearVideoHandOuts() {
  const QString folder = videoHandOutFolder();
  if (folder.isEmpty()) return;
  QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
    QFile::remove(entry.absoluteFilePath());
}

QString handOutFileName(const QString& name) {
  QString clean;
  for (const QChar c : safeFileName(name))
    if (!isHiddenFormatChar(c.unicode())) clean.append(c);
  while (clean.startsWith(u'-') || clean.startsWith(u'.')) clean.remove(0, 1);
  const QString ext = extOf(clean);
  if (clean.size() > 120) clean = clean.left(119 - ext.size()) + u'.' + ext;
  if (clean.isEmpty() || clean.startsWith(u'.')) clean = QStringLiteral("video") + clean;
  return clean;
}

bool openVideoInProgramPlatform(const QString& name, const QByteArray& bytes,
                                const platform::Desktop& desktop) {
  if (!isVideoName(name)) return false;
  static bool cleared = false;
  if (!cleared) {
    cleared = true;
    clearVideoHandOuts();
  }
  const QString folder = videoHandOutFolder();
  if (folder.isEmpty()) return false;
  const QString base = handOutFileName(name);
  // Each hand-out gets a fresh name; an existing entry is never reused.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QString path = folder + QStringLiteral("/v") +
                         QString::number(QRandomGenerator::system()->generate(), 36) + u'-' + base;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        ::unlink(native.constData());
        return false;
      }
      done += n;
    }
    ::close(fd);
    return desktop.openExternal && desktop.openExternal(QUrl::fromLocalFile(path));
  }
  return false;
}

}  // namespace files
