#pragma once

// Formula results as Russian text: decimal comma, digit groups split by a
// no-break space from five digits on, a real minus sign, "—" for NaN and
// infinities. Halves round away from zero on the exact stored value.
//
//   formatNumber(12345.678)                    // "12 345,68"
//   formatValue(1234.56, u"₽"_s, u"money"_s)  // "1235 ₽"
//   formatDuration(90)                         // "1 ч 30 мин"

#include <QString>
#include <optional>

namespace calc {

// Without `digits`: at most two decimals, trailing zeros dropped. `digits` is
// held within 0 to 10 and keeps its zeros.
QString formatNumber(double x, std::optional<int> digits = std::nullopt);

// `format` is "number", "money", "percent" or "duration"; any other word
// writes as "number".
QString formatValue(double x, const QString& unit = {}, const QString& format = QStringLiteral("number"),
                    std::optional<int> digits = std::nullopt);

// Minutes as days and hours, or hours and minutes.
QString formatDuration(double minutes);

}  // namespace calc
