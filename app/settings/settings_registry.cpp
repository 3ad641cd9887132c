#include "settings/settings_registry.h"

#include <algorithm>

namespace settings {

QString groupTitle(SettingsGroup group) {
  switch (group) {
    case SettingsGroup::ai: return QStringLiteral("Работа с ИИ");
    case SettingsGroup::app: return QStringLiteral("Приложение");
    case SettingsGroup::account: break;
  }
  return QStringLiteral("Аккаунт");
}

void SettingsRegistry::add(SettingsItem item) {
  remove(item.section);
  // Stable: equal orders keep the order of registration.
  auto at = std::upper_bound(items.begin(), items.end(), item.order,
                             [](int order, const SettingsItem& have) { return order < have.order; });
  items.insert(at, std::move(item));
}

void SettingsRegistry::remove(const QString& section) {
  items.removeIf([&](const SettingsItem& have) { return have.section == section; });
}

QList<SettingsItem> SettingsRegistry::opening(SettingsContext context) const {
  context.sections = this;
  return catalogue ? catalogue(context) : registeredCatalogue(context);
}

QList<SettingsItem> registeredCatalogue(const SettingsContext& context) {
  QList<SettingsItem> out;
  if (!context.sections) return out;
  for (SettingsItem item : context.sections->items) {
    if (item.present && !item.present(context, item)) continue;
    if (!item.page) continue;
    out << std::move(item);
  }
  return out;
}

}  // namespace settings
