#pragma once

// Decimal rounding decided on the exact binary value of a double, so that
// 0.125 rounds to 0.13 and 1.005 (stored just below) to 1.00, as JavaScript's
// toFixed does and printf does not.

#include <QString>
#include <optional>

// The digits of |a| × 10^decimals rounded to a whole number, halves away from
// zero; none when the result needs more than 128 bits. `a` finite, `decimals`
// from 0 to 20.
std::optional<QString> exactScaledDigits(double a, int decimals);
