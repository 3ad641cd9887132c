#include "settings/tools_kit.h"

#include <QHash>

#include "state/app_state.h"
#include "ui/kit/lucide.h"

namespace settings {

namespace {

// The machine the server runs on; none for the service's server.
std::optional<QString> runOn(const Json& server) {
  const QString on = jsonText(server, "run_on");
  if (on.isEmpty() || on == QLatin1String("server")) return std::nullopt;
  return on;
}

}  // namespace

QString mcpWhere(const Json& server, const Json* machine) {
  if (!runOn(server)) return QStringLiteral("Сервер Velmora");
  const QString name = machine ? jsonText(*machine, "name") : QString();
  return name.isEmpty() ? QStringLiteral("ваша машина") : name;
}

QString mcpWhere(const Json& server, const AppState& state) {
  const auto on = runOn(server);
  return mcpWhere(server, on ? jsonRowWithId(state.machines(), *on) : nullptr);
}

QString mcpHow(const Json& server, const Json* machine) {
  if (jsonTrue(server, "shared")) return QStringLiteral("Общий доступ · настройки у владельца");
  const QString how = jsonText(server, "transport") == QLatin1String("stdio") ? QStringLiteral("stdio")
                                                                              : QStringLiteral("HTTP");
  return how + QStringLiteral(" · ") + mcpWhere(server, machine);
}

QString mcpHow(const Json& server, const AppState& state) {
  const auto on = runOn(server);
  return mcpHow(server, on ? jsonRowWithId(state.machines(), *on) : nullptr);
}

Tone mcpTone(const QString& statusLabel) {
  static const QHash<QString, Tone> kTones = {
      {QStringLiteral("Работает"), Tone::ok},
      {QStringLiteral("Машина не в сети"), Tone::warn},
      {QStringLiteral("Долго отвечает"), Tone::warn},
      {QStringLiteral("Нужно внимание"), Tone::warn},
      {QStringLiteral("Токен не подходит"), Tone::danger},
      {QStringLiteral("Не отвечает"), Tone::danger},
      {QStringLiteral("Это не MCP-сервер"), Tone::danger},
  };
  return kTones.value(statusLabel, Tone::neutral);
}

QString serviceIcon(const QString& name) {
  if (name == QLatin1String("building-2")) return QStringLiteral("mail");
  return lucideNames().contains(name) ? name : QStringLiteral("plug");
}

}  // namespace settings
