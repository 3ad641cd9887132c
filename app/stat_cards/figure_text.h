#pragma once

// Reading helpers the figure blocks share: the cut rule for texts of a body
// and the decimal text of a JSON number.

#include <QString>
#include <optional>

#include "core/json.h"

namespace stat_cards {

// A text member: trimmed, empty gives none, longer than `n` becomes its
// first n − 1 characters and "…". Anything but a string gives none.
std::optional<QString> cutText(const Json* value, int n);
inline std::optional<QString> cutText(const Json& object, const char* key, int n) {
  return cutText(jsonFind(object, key), n);
}
// A text cut the same way.
QString cutString(const QString& text, int n);

// A finite number as written for people reading JSON: integer digits for a
// whole value below 10^15 ("3", not "3.0"), else the shortest round-trip
// decimal text ("2.5").
QString numberText(double value);

// A finite JSON number, else none (texts are never numbers).
std::optional<double> finiteNumber(const Json* value);
inline std::optional<double> finiteNumber(const Json& object, const char* key) {
  return finiteNumber(jsonFind(object, key));
}

// The white space of script patterns ("\\s"), as the inside of a class.
inline constexpr const char* kScriptSpace =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

}  // namespace stat_cards
