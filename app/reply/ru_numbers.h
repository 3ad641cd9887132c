#pragma once

// Numbers written the Russian way: decimal comma, groups of three split by a
// no-break space, a real minus sign, short forms and durations.
//
//   ruNum(1234.5)          // "1 234,5"
//   ruCompact(1250000)     // "1,3 млн"
//   ruDuration(90)         // "1 мин 30 с"

#include <QString>
#include <optional>

// `value` with `decimals` digits after the comma (exact halves away from zero,
// decided on the stored value), trailing fraction zeros dropped, grouped when
// `group` and the integer part has four digits or more.
QString ruNum(double value, int decimals = 2, bool group = true);

// Short form with "тыс.", "млн" and "млрд"; the unit is chosen before rounding.
QString ruCompact(double value);

// A chart value for axes (`compact`) or tooltips and tables; `format` is
// "duration", "percent", "money" or anything else.
QString formatChartValue(bool compact, const std::optional<QString>& format,
                         const std::optional<QString>& unit, double value);

// Whole seconds as days and hours, hours and minutes, or minutes and seconds.
QString ruDuration(double seconds);
