#include "assistant_settings/assistant_trusted_texts.h"

#include "assistant_settings/assistant_texts.h"

namespace assistant_settings {

const QList<std::pair<QString, QString>>& hookModes() {
  static const QList<std::pair<QString, QString>> modes = {
      {QStringLiteral("wake"), QStringLiteral("Будить помощника")},
      {QStringLiteral("notify"), QStringLiteral("Уведомить")},
      {QStringLiteral("monitor"), QStringLiteral("В мониторы")},
  };
  return modes;
}

const QList<std::pair<QString, QString>>& hookPresets() {
  static const QList<std::pair<QString, QString>> presets = {
      {QStringLiteral("generic"), QStringLiteral("Любой сервис")},
      {QStringLiteral("gitlab_ci_failed"), QStringLiteral("GitLab: упал CI")},
      {QStringLiteral("gitlab"), QStringLiteral("GitLab: все события")},
      {QStringLiteral("homeassistant"), QStringLiteral("Home Assistant")},
  };
  return presets;
}

QString contactState(const Json& contact, const QDateTime& now) {
  if (jsonText(contact, "state") == QLatin1String("linked")) {
    QString s = QStringLiteral("Подключён");
    if (const auto tg = jsonNonEmpty(contact, "tg_name")) s += QStringLiteral(" · ") + *tg;
    if (const QString when = whenText(jsonString(contact, "last_at"), now); !when.isEmpty())
      s += QStringLiteral(" · писал ") + when;
    return s;
  }
  return jsonTrue(contact, "expired") ? QStringLiteral("Код истёк — создайте новый") : QStringLiteral("Ждёт ввода кода");
}

QString contactRequestWhat(const Json& request) {
  const QString kind = jsonText(request, "kind");
  const QString word = kind == QLatin1String("meeting") ? QStringLiteral("Встреча")
                       : kind == QLatin1String("remind") ? QStringLiteral("Напоминание")
                                                         : QStringLiteral("Просьба");
  const QString subject = jsonNonEmpty(request, "title").value_or(jsonText(request, "text"));
  return word + QStringLiteral(": ") + subject;
}

QString hookModeLabel(const QString& mode) {
  for (const auto& [value, label] : hookModes())
    if (value == mode) return label;
  return mode;
}

QString hookSubtitle(const Json& hook, const QDateTime& now) {
  const QString when = whenText(jsonNonEmpty(hook, "last_at"), now);
  return hookModeLabel(jsonMemberText(hook, "mode")) + QStringLiteral(" · ") +
         (jsonNonEmpty(hook, "last_at") ? QStringLiteral("последнее ") + when : QStringLiteral("событий не было"));
}

Json hookMerged(const Json& old, const Json& answer, bool keepSecret) {
  Json merged = old.is_object() ? old : Json::object();
  if (answer.is_object())
    for (const auto& [k, v] : answer.items()) merged[k] = v;
  if (!keepSecret) merged.erase("secret");
  return merged;
}

}  // namespace assistant_settings
