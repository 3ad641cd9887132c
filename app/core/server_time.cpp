#include "core/server_time.h"

#include <QRegularExpression>

std::optional<QDateTime> parseServerTime(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const QString s = QString::fromStdString(v.get<std::string>());
  if (s.isEmpty()) return std::nullopt;
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
      R"( ?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
  const auto m = re.match(s);
  if (!m.hasMatch()) return std::nullopt;
  auto num = [&](int group) { return m.captured(group).toInt(); };
  const QDate date(num(1), num(2), num(3));
  int ms = 0;
  if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  const QTime time(m.hasCaptured(4) ? num(4) : 0, m.hasCaptured(5) ? num(5) : 0,
                   m.hasCaptured(6) ? num(6) : 0, ms);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  if (m.hasCaptured(8)) return QDateTime(date, time, Qt::UTC);
  if (m.hasCaptured(9)) {
    const int hours = num(10), minutes = m.hasCaptured(11) ? num(11) : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
  }
  return QDateTime(date, time, Qt::LocalTime).toUTC();
}
