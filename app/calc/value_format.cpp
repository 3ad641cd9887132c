#include "calc/value_format.h"

#include "core/exact_decimal.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace calc {

namespace {

const QChar kNbsp(0x00A0);
const QChar kMinus(0x2212);
const QString kDash = QStringLiteral("—");

// a (finite, not negative) in fixed notation with `decimals` places, the last
// one rounded from the exact binary value, halves away from zero.
QString fixed(double a, int decimals) {
  const std::optional<QString> d = exactScaledDigits(a, decimals);
  if (!d) return QString::number(a, 'f', decimals);  // too large for the exact path
  QString digits = *d;
  if (digits.size() <= decimals) digits = QString(decimals - digits.size() + 1, QLatin1Char('0')) + digits;
  if (decimals == 0) return digits;
  return digits.left(digits.size() - decimals) + QLatin1Char('.') + digits.right(decimals);
}

QString wholeText(double n) { return QString::number(n, 'f', 0); }

}  // namespace

QString formatNumber(double x, std::optional<int> digits) {
  if (!std::isfinite(x)) return kDash;
  const int places = digits ? std::clamp(*digits, 0, 10) : 2;
  QString text = fixed(std::fabs(x), places);
  if (!digits && text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  QString whole = dot < 0 ? text : text.left(dot);
  const QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
  if (whole.size() > 4) {
    QString grouped;
    const qsizetype n = whole.size();
    for (qsizetype i = 0; i < n; ++i) {
      if (i > 0 && (n - i) % 3 == 0) grouped += kNbsp;
      grouped += whole[i];
    }
    whole = grouped;
  }
  QString out = fraction.isEmpty() ? whole : whole + QLatin1Char(',') + fraction;
  const bool zero = std::all_of(out.cbegin(), out.cend(), [](QChar c) {
    return c == u'0' || c == u' ' || c == u',' || c == kNbsp;
  });
  if (x < 0 && !zero) out.prepend(kMinus);
  return out;
}

QString formatValue(double x, const QString& unit, const QString& format, std::optional<int> digits) {
  if (!std::isfinite(x)) return kDash;
  if (format == u"duration") return formatDuration(x);
  if (format == u"percent") return formatNumber(x, digits) + kNbsp + QLatin1Char('%');
  if (format == u"money" && !digits && std::fabs(x) >= 100) digits = 0;
  const QString number = formatNumber(x, digits);
  return unit.isEmpty() ? number : number + kNbsp + unit;
}

QString formatDuration(double x) {
  if (!std::isfinite(x)) return kDash;
  const double n = std::round(std::fabs(x));
  const QString sign = x < 0 && n >= 1 ? QString(kMinus) : QString();
  const double days = std::floor(n / 1440);
  const double rest = std::fmod(n, 1440);
  const double hours = std::floor(rest / 60);
  const double minutes = std::fmod(n, 60);
  QStringList parts;
  if (days > 0) parts << wholeText(days) + QStringLiteral(" дн");
  if (hours > 0) parts << wholeText(hours) + QStringLiteral(" ч");
  if (minutes > 0 && days == 0) parts << wholeText(minutes) + QStringLiteral(" мин");
  if (parts.isEmpty()) return QStringLiteral("0 мин");
  return sign + parts.join(QLatin1Char(' '));
}

}  // namespace calc
