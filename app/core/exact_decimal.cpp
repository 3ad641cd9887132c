#include "core/exact_decimal.h"

#include <QtGlobal>
#include <cmath>

namespace {

using u128 = unsigned __int128;

QString digitsOf(u128 n) {
  if (n == 0) return QStringLiteral("0");
  QString out;
  while (n > 0) {
    out.prepend(QChar(char16_t(u'0' + int(n % 10))));
    n /= 10;
  }
  return out;
}

}  // namespace

std::optional<QString> exactScaledDigits(double a, int decimals) {
  a = std::fabs(a);
  if (a == 0) return QStringLiteral("0");
  decimals = qBound(0, decimals, 20);
  int e = 0;
  const double frac = std::frexp(a, &e);  // a = frac * 2^e, frac in [0.5, 1)
  const auto m = static_cast<quint64>(std::ldexp(frac, 53));
  e -= 53;  // a = m * 2^e exactly
  u128 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  if (e >= 0) {
    if (e > 127 - 53 - 4 * decimals - 1) return std::nullopt;  // would not fit in 128 bits
    return digitsOf((u128(m) << e) * scale);
  }
  const int s = -e;
  if (s >= 127) return QStringLiteral("0");
  const u128 x = u128(m) * scale;  // < 2^53 * 10^20 < 2^120
  const u128 q = x >> s;
  const u128 r = x & ((u128(1) << s) - 1);
  const u128 half = u128(1) << (s - 1);
  return digitsOf(q + (r >= half ? 1 : 0));
}
