#include "reply/ru_numbers.h"

#include "core/exact_decimal.h"

#include <QStringList>
#include <cmath>

namespace {

const QChar kNbsp(0x00A0);
const QChar kMinus(0x2212);

QString grouped(const QString& digits) {
  if (digits.size() < 4) return digits;
  QString out;
  const qsizetype n = digits.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += kNbsp;
    out += digits[i];
  }
  return out;
}

QString withUnit(const QString& number, const char* unit) {
  return number + kNbsp + QString::fromUtf8(unit);
}

}  // namespace

QString ruNum(double v, int decimals, bool group) {
  if (std::isnan(v)) return QStringLiteral("—");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("∞") : QString(kMinus) + QStringLiteral("∞");
  decimals = qBound(0, decimals, 20);
  const double a = std::fabs(v);

  QString intPart, fraction;
  if (auto scaled = exactScaledDigits(a, decimals)) {
    QString d = *scaled;
    if (d.size() <= decimals) d = QString(decimals - d.size() + 1, QLatin1Char('0')) + d;
    intPart = d.left(d.size() - decimals);
    fraction = d.right(decimals);
  } else {
    // Beyond what the exact path holds: the fixed form the library writes.
    const QString f = QString::number(a, 'f', decimals);
    const qsizetype dot = f.indexOf(QLatin1Char('.'));
    intPart = dot < 0 ? f : f.left(dot);
    fraction = dot < 0 ? QString() : f.mid(dot + 1);
  }
  while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);

  bool nonZero = false;
  for (QChar c : intPart + fraction) nonZero = nonZero || c != QLatin1Char('0');

  QString out = group ? grouped(intPart) : intPart;
  if (!fraction.isEmpty()) out += QLatin1Char(',') + fraction;
  if (v < 0 && nonZero) out.prepend(kMinus);
  return out;
}

QString ruCompact(double v) {
  if (!std::isfinite(v)) return ruNum(v);
  const double a = std::fabs(v);
  if (a >= 1e9) return withUnit(ruNum(v / 1e9, 1), "млрд");
  if (a >= 1e6) return withUnit(ruNum(v / 1e6, 1), "млн");
  if (a >= 1e3) return withUnit(ruNum(v / 1e3, 1), "тыс.");
  return ruNum(v, a >= 100 ? 0 : a >= 10 ? 1 : 2);
}

QString formatChartValue(bool compact, const std::optional<QString>& format,
                         const std::optional<QString>& unit, double value) {
  if (!std::isfinite(value)) return QStringLiteral("—");
  const QString u = unit.value_or(QString());
  const QString f = format.value_or(QString());
  const QString s = compact ? ruCompact(value) : ruNum(value);
  if (f == QLatin1String("duration")) return ruDuration(value);
  if (f == QLatin1String("percent")) return s + QLatin1Char('%');
  if (f != QLatin1String("money")) {
    if (u.isEmpty()) return s;
    if (u == QLatin1String("%")) return s + QLatin1Char('%');
  } else if (u.isEmpty()) {
    return s;
  }
  return compact ? s : s + kNbsp + u;
}

QString ruDuration(double seconds) {
  if (!std::isfinite(seconds)) return QStringLiteral("—");
  const double n = std::round(std::fabs(seconds));  // halves away from zero
  auto whole = [](double x) { return QString::number(x, 'f', 0); };
  auto divide = [](double x, double by) { return (x - std::fmod(x, by)) / by; };
  const double days = divide(n, 86400);
  const double hours = divide(std::fmod(n, 86400), 3600);
  const double minutes = divide(std::fmod(n, 3600), 60);
  const double secs = std::fmod(n, 60);

  QStringList parts;
  auto part = [&](double x, const char* unit) { parts << withUnit(whole(x), unit); };
  if (days >= 1) {
    part(days, "д");
    if (hours > 0) part(hours, "ч");
  } else if (hours > 0) {
    part(hours, "ч");
    if (minutes > 0) part(minutes, "мин");
  } else if (minutes >= 1) {
    part(minutes, "мин");
    if (secs > 0) part(secs, "с");
  } else {
    part(secs, "с");
  }
  QString out = parts.join(QLatin1Char(' '));
  if (seconds < 0) out.prepend(kMinus);
  return out;
}
