#pragma once

// What the routes and tool-source blocks read of the server's records,
// without widgets: lenient numbers, step counts, a route's detail lines,
// the servers of a chat-tools answer and the value a switch sends.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/json.h"

namespace assistant_settings {

// A number read leniently: a JSON number made whole, else its text form as a
// whole number, else 0.
qint64 routeInt(const Json& value);
// "1 шаг", "3 шага", "11 шагов".
QString routeCount(qint64 n);
// The detail lines under a route's name.
QStringList routeBelow(const Json& route, const QDateTime& now);

// The object entries of the answer's "mcp" list, in order.
std::vector<Json> toolServers(const Json& answer);
// The value sent to switch a server: false for off; for on, null when it is
// on by default, else true.
Json toolSwitchValue(bool on, bool byDefault);

}  // namespace assistant_settings
