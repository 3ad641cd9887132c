#include "usage/usage_section.h"

#include "api/billing_api.h"
#include "settings/settings_registry.h"
#include "usage/models_page.h"

namespace usage {

void registerUsage(settings::SettingsRegistry& registry) {
  settings::SettingsItem item;
  item.section = QStringLiteral("models");
  item.title = QStringLiteral("Модели");
  item.icon = QStringLiteral("sparkles");
  item.group = settings::SettingsGroup::ai;
  item.order = 2;
  item.fills = true;
  item.prefetch = {models::ModelsPage::managePath(), BillingApi::path()};
  item.page = [](settings::SettingsContext& c) -> QWidget* { return new models::ModelsPage(c.state, c.parent); };
  registry.add(std::move(item));
}

}  // namespace usage
