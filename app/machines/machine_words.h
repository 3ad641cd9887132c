#pragma once

// The words, facts and install command of one machine record of the
// server's machine list; pure functions, no state.

#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

#include "core/json.h"

namespace machines {

QString machineState(const Json& record, bool full = false);
inline QString machineSeen(const Json& record) { return machineState(record, true); }
// now: the local time to compare with (the current time when invalid).
QString seenAt(const Json& value, const QDateTime& now = {});
QString responseWords(double rttMs);
QString busyWords(const Json& value);
std::vector<std::pair<QString, QString>> machineFacts(const Json& record);
QString machineApps(const Json& record);
QString coresWords(qint64 n);
// The one-line install command; empty when the address is not a plain
// "https://" address (nothing fetched in clear may run as root).
QString installCommand(const QString& server, const QString& platform);
QString permissionsSummary(const Json& record);

}  // namespace machines
