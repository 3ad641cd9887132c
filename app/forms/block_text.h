#pragma once

// Text rules the interactive blocks share: cutting to a length without
// splitting a surrogate pair, and runs of white space made one blank.

#include <QString>
#include <optional>

#include "core/json.h"

namespace forms {

// The first `n` UTF-16 units, one fewer when the last would be half a pair.
QString headOf(const QString& text, qsizetype n);
// Trimmed; empty gives none; longer than `n` becomes its first n-1 units and "…".
std::optional<QString> cutText(const QString& text, qsizetype n);
// The same for a JSON value: anything but a string gives none.
std::optional<QString> cutValue(const Json* value, qsizetype n);
// Every run of white space one blank, then trimmed.
QString oneBlank(const QString& text);
// A decoded string member, else none.
std::optional<QString> textOf(const Json* value);

}  // namespace forms
