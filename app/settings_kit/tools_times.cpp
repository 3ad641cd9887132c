#include "settings_kit/tools_times.h"

#include <QStringList>
#include <cmath>

#include "settings_kit/tools_common.h"

namespace settings {

QDateTime isoMoment(const QString& text) {
  if (text.isEmpty()) return {};
  QDateTime m = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!m.isValid()) m = QDateTime::fromString(text, Qt::ISODate);
  return m;
}

namespace {

QDateTime momentOf(const Json& value) { return value.is_string() ? isoMoment(jsonQString(value)) : QDateTime(); }

QString hourMinute(const QDateTime& moment) {
  const QTime t = moment.toLocalTime().time();
  return two(t.hour()) + QLatin1Char(':') + two(t.minute());
}

}  // namespace

QString checkedText(const Json& value, const QDateTime& now) {
  const QDateTime moment = momentOf(value);
  if (!moment.isValid()) return QStringLiteral("Ещё не проверен");
  const qint64 ms = moment.msecsTo(now);
  const qint64 min = ms / 60000;
  if (min < 1) return QStringLiteral("Проверено только что");
  if (min < 60) return QStringLiteral("Проверено %1 мин назад").arg(min);
  const qint64 h = ms / 3600000;
  if (h < 24 && moment.toLocalTime().date().day() == now.toLocalTime().date().day())
    return QStringLiteral("Проверено %1 ч назад").arg(h);
  return QStringLiteral("Проверено: ") + midSentence(dayTime(moment, now));
}

QString callText(const Json& call, const QDateTime& now) {
  QStringList parts;
  const QDateTime at = momentOf(call.is_object() ? call.value("at", Json()) : Json());
  if (at.isValid()) parts << dayTime(at, now);
  const bool ok = jsonText(call, "status") == QLatin1String("ok");
  const Json* ms = jsonFind(call, "ms");
  if (ok && ms && ms->is_number()) {
    const double v = ms->get<double>();
    if (std::isfinite(v))
      parts << QString::number(v / 1000.0, 'f', v < 10000 ? 1 : 0).replace(u'.', u',') + QStringLiteral(" с");
  } else if (!ok) {
    const QString error = jsonText(call, "error").trimmed();
    parts << (error.isEmpty() ? QStringLiteral("ошибка") : error);
  }
  return parts.join(QStringLiteral(" · "));
}

QString untilText(const Json& oauth, const QDateTime& now) {
  if (!oauth.is_object()) return {};
  const QDateTime moment = momentOf(oauth.value("expires_at", Json()));
  if (!moment.isValid()) return {};
  if (moment.toLocalTime().date() == now.toLocalTime().date()) return QStringLiteral("до ") + hourMinute(moment);
  return QStringLiteral("до ") + dayTime(moment, now).toLower();
}

}  // namespace settings
