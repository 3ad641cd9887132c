#pragma once

// The last place for a user's sockets and handed-out files when the folder
// named for the user in the temporary folder will not do: another user may
// take that name in /tmp first. A folder in the user's own cache is out of
// their reach; it is named for this machine, as a home may be shared by
// several. Made here (0700); the caller still checks that it is private.
// Header only: the runner's library uses it too.

#include <QDir>
#include <QFile>
#include <QString>
#include <QSysInfo>

#include <sys/stat.h>

namespace platform {

// "<cache>/velmora/<leaf>-<host>".
inline QString cacheFolder(const QString& leaf) {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (!QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
  QString host = QSysInfo::machineHostName();
  for (QChar& c : host)
    if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'-' || c == u'.')) c = u'_';
  const QString parent = cache + QStringLiteral("/velmora");
  const QString folder = parent + u'/' + leaf + u'-' + host;
  QDir().mkpath(parent);
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  return folder;
}

// Where sockets go last.
inline QString cacheRunFolder() { return cacheFolder(QStringLiteral("run")); }

}  // namespace platform
