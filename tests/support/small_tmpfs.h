#pragma once

// A real tmpfs of a given size over a folder, mounted in a mount namespace
// of a holder process and reached through its /proc root, so the test's own
// mounts stay untouched. Where namespaces are barred it is not mounted and
// the test skips.
//
//   vtest::SmallTmpfs disk(dir.path(), "1m");
//   if (!disk.mounted()) GTEST_SKIP() << "no mount namespace here";
//   disk.fill();   // the next write gets ENOSPC
//   disk.free();   // room again

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <string>

namespace vtest {

class SmallTmpfs {
 public:
  SmallTmpfs(const QString& dir, const QString& size) {
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=%1 velmora-small \"$0\" && echo ready && exec cat").arg(size);
    for (const QStringList& flags : {QStringList{"-rm"}, QStringList{"-m"}}) {
      _holder.start("unshare", flags + QStringList{"sh", "-c", script, dir});
      if (_holder.waitForStarted() && _holder.waitForReadyRead(-1) && _holder.readAll().startsWith("ready")) {
        _path = QStringLiteral("/proc/%1/root%2").arg(_holder.processId()).arg(dir);
        return;
      }
      _holder.kill();
      _holder.waitForFinished(-1);
    }
  }
  ~SmallTmpfs() {
    if (_holder.state() == QProcess::NotRunning) return;
    _holder.closeWriteChannel();
    _holder.waitForFinished(-1);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return _holder.state() == QProcess::Running; }
  // The folder as this process reaches it.
  const QString& path() const { return _path; }

  // Takes the remaining room; false when the file system did not fill.
  bool fill() {
    const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    // The last bytes of a partial block.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
    return full;
  }
  void free() { QFile::remove(filler()); }

 private:
  QString filler() const { return _path + QStringLiteral("/filler"); }

  QString _path;
  QProcess _holder;
};

}  // namespace vtest
