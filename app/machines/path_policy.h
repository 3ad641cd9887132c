#pragma once

// The device link's path rules: the form of a request path, its resolution
// to a real path inside a shared folder, and the places under the home
// folder that are never shared.

#include <QString>
#include <QStringList>
#include <stdexcept>

#include "core/json.h"

namespace machines {

// A refusal sent to the server as it stands, without a class word.
class Refused : public std::runtime_error {
 public:
  explicit Refused(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// A file-system failure, its text the system's own description.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
  // errno's text and the path: "No such file or directory: /x".
  static FileError fromErrno(int err, const QString& path);
};

// Refuses absolute paths, names with ":" or a trailing dot or blank, and
// reserved device names. ".." is left to resolve().
void checkWindowsName(const QString& path);

// Lower case, with the long s and the Kelvin sign made ASCII.
QString foldPath(const QString& path);

// The never-shared places, relative to the home folder.
const QStringList& neverShared();

// True when path is, or lies in, a never-shared place under home (the
// HOME variable when home is empty), or in the app's own data.
bool isForbidden(const QString& path, const QString& home = {});
void checkForbidden(const QString& path, const QString& home = {});

// The real path of an existing entry (links followed), or FileError.
QString realPath(const QString& path);

// The real path that value (a text, or null/absent for the folder itself)
// names inside folder: the real path of the longest existing prefix joined
// with the missing names. Throws Refused or FileError.
QString resolve(const QString& folder, const Json* value, const QString& home = {});
inline QString resolve(const QString& folder, const QString& path, const QString& home = {}) {
  const Json v = jsonValue(path);
  return resolve(folder, &v, home);
}

// Whether path is base or lies below it.
bool within(const QString& path, const QString& base);

}  // namespace machines
