#pragma once

// The composer drafts of each session in a file of their own beside the
// preference file, written with every save of the session record: a
// preference file that is damaged and set aside does not take them along.
// Reads and writes run on the disk worker, in the order asked.
//
//   const QString path = DraftsFile::pathFor(prefs.path(), server, userId);
//   DraftsFile::write(path, record);
//   std::optional<Json> kept = co_await DraftsFile::read(path);

#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/json.h"

namespace DraftsFile {

// "<prefs name>-drafts/<20 hex digits of server and user>.json".
QString pathFor(const QString& prefsPath, const QString& server, const QString& userId);
// The folder of every session's drafts file.
QString rootFor(const QString& prefsPath);
void write(const QString& path, const Json& record);
// None when the file is missing, unreadable or not a map.
QCoro::Task<std::optional<Json>> read(QString path);
// Deletes every drafts file of the preference file.
QCoro::Task<bool> removeAll(const QString& prefsPath);

}  // namespace DraftsFile
