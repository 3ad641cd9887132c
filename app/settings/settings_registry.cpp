#include "settings/settings_registry.h"

#include <algorithm>

namespace settings {

namespace {

QList<SettingsItem>& registry() {
  static QList<SettingsItem> items;
  return items;
}

}  // namespace

QString groupTitle(SettingsGroup group) {
  switch (group) {
    case SettingsGroup::ai: return QStringLiteral("Работа с ИИ");
    case SettingsGroup::app: return QStringLiteral("Приложение");
    case SettingsGroup::account: break;
  }
  return QStringLiteral("Аккаунт");
}

void registerSection(SettingsItem item) {
  QList<SettingsItem>& items = registry();
  unregisterSection(item.section);
  // Stable: equal orders keep the order of registration.
  auto at = std::upper_bound(items.begin(), items.end(), item.order,
                             [](int order, const SettingsItem& have) { return order < have.order; });
  items.insert(at, std::move(item));
}

void unregisterSection(const QString& section) {
  registry().removeIf([&](const SettingsItem& have) { return have.section == section; });
}

QList<SettingsItem> sections() { return registry(); }

QList<SettingsItem> registeredCatalogue(const SettingsContext& context) {
  QList<SettingsItem> out;
  for (SettingsItem item : registry()) {
    if (item.present && !item.present(context, item)) continue;
    if (!item.page) continue;
    out << std::move(item);
  }
  return out;
}

CatalogueBuilder& catalogueBuilder() {
  static CatalogueBuilder builder = &registeredCatalogue;
  return builder;
}

}  // namespace settings
