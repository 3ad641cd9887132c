#include "assistant_settings/assistant_readers.h"

#include "assistant_settings/assistant_texts.h"
#include "core/ru_plural.h"

namespace assistant_settings {

qint64 routeInt(const Json& value) {
  if (value.is_number()) return jsonWhole(value).value_or(0);
  if (value.is_null()) return 0;
  bool ok = false;
  const qint64 n = jsonTextForm(value).toLongLong(&ok);
  return ok ? n : 0;
}

QString routeCount(qint64 n) {
  // The word goes by the non-negative remainder of n by 100.
  const qint64 rest = ((n % 100) + 100) % 100;
  return QString::number(n) + QLatin1Char(' ') +
         ruPlural(rest, QStringLiteral("шаг"), QStringLiteral("шага"), QStringLiteral("шагов"));
}

QStringList routeBelow(const Json& route, const QDateTime& now) {
  const auto number = [&](const char* key) {
    const Json* v = jsonFind(route, key);
    return v ? routeInt(*v) : 0;
  };
  QStringList lines;
  lines << jsonMemberText(route, "site") + QStringLiteral(" · ") + routeCount(number("steps"));
  if (const Json* params = jsonFind(route, "params"); params && params->is_array() && !params->empty()) {
    QStringList names;
    for (const Json& p : *params) names << jsonTextForm(p);
    lines << QStringLiteral("Параметры: ") + names.join(QStringLiteral(", "));
  }
  if (const qint64 runs = number("runs"); runs != 0) {
    QString line = QStringLiteral("Успешно: ") + QString::number(number("ok_runs"));
    if (const qint64 failed = number("failed_runs"); failed >= 1)
      line += QStringLiteral(" · сбоев: ") + QString::number(failed);
    const QString last = jsonMemberText(route, "last_run_at");
    if (!last.isEmpty())
      if (const QString when = whenText(last, now); !when.isEmpty()) line += QStringLiteral(" · последний ") + when;
    lines << line;
  } else {
    lines << QStringLiteral("Ещё не запускался");
  }
  if (const Json* healed = jsonFind(route, "healed_at"); healed && healed->is_string())
    if (const QString when = whenText(jsonQString(*healed), now); !when.isEmpty())
      lines << QStringLiteral("Чинили: ") + when;
  return lines;
}

std::vector<Json> toolServers(const Json& answer) {
  std::vector<Json> out;
  if (const Json* list = jsonFind(answer, "mcp"); list && list->is_array())
    for (const Json& s : *list)
      if (s.is_object()) out.push_back(s);
  return out;
}

Json toolSwitchValue(bool on, bool byDefault) {
  if (!on) return false;
  return byDefault ? Json() : Json(true);
}

}  // namespace assistant_settings
