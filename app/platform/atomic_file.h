#pragma once

// Whole-file replacement that never leaves a half-written file behind, and
// folders readable only by the user.

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// Replaces the file at path with data: writes path + ".new" (created with
// mode, whatever the umask), flushes it to disk and renames it over path.
// Returns false on any failure; the file at path is then untouched.
bool writeFileAtomic(const QString& path, const QByteArray& data, mode_t mode = 0600);

// The whole file, or none when it cannot be read. A missing file gives an
// empty text when missingOk is set.
std::optional<QByteArray> readWholeFile(const QString& path, bool missingOk = true);

// Creates dir (and its parents) and leaves dir itself with mode 0700. False
// when it cannot be made or something other than a folder is in its place.
bool makePrivateDir(const QString& dir);

}  // namespace platform
