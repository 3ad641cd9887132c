#pragma once

// Russian plural forms of counted words.

#include <QString>
#include <QtGlobal>

enum class RuPluralForm { one, few, many };

// One for 1, 21, 101; few for 2-4, 22-24; many for 0, 5-20, 111-114. A
// negative count takes the form of its magnitude.
constexpr RuPluralForm ruPluralForm(qint64 n) {
  // The magnitude without negating the smallest value.
  const quint64 m = n < 0 ? quint64(0) - quint64(n) : quint64(n);
  const quint64 a = m % 10;
  const quint64 b = m % 100;
  if (a == 1 && b != 11) return RuPluralForm::one;
  if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return RuPluralForm::few;
  return RuPluralForm::many;
}

// The word of the three that goes with n.
inline QString ruPlural(qint64 n, const QString& one, const QString& few, const QString& many) {
  switch (ruPluralForm(n)) {
    case RuPluralForm::one:
      return one;
    case RuPluralForm::few:
      return few;
    case RuPluralForm::many:
      break;
  }
  return many;
}

// n, a space and its word: "3 шага".
inline QString ruCount(qint64 n, const QString& one, const QString& few, const QString& many) {
  return QString::number(n) + QLatin1Char(' ') + ruPlural(n, one, few, many);
}
