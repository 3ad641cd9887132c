#pragma once

// Times as the server writes them.

#include <QDateTime>
#include <optional>

#include "core/json.h"

// A non-empty ISO-8601 date-time text as an instant (UTC); none for any other
// value. A text without an offset is local time.
std::optional<QDateTime> parseServerTime(const Json& v);
