#include "stat_cards/figure_text.h"

#include <charconv>
#include <cmath>

#include "core/js_text.h"
#include "core/text_cut.h"

namespace stat_cards {

QString cutString(const QString& text, int n) {
  const QString s = jsTrim(text);
  return cutWithEllipsis(s, n);
}

std::optional<QString> cutText(const Json* value, int n) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString s = cutString(QString::fromStdString(value->get<std::string>()), n);
  if (s.isEmpty()) return std::nullopt;
  return s;
}

QString numberText(double value) {
  if (!std::isfinite(value)) return {};
  if (value == std::trunc(value) && std::fabs(value) < 1e15) return QString::number(qint64(value));
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return QString::fromLatin1(buf, int(r.ptr - buf));
}

std::optional<double> finiteNumber(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace stat_cards
