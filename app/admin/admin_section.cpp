#include "admin/admin_section.h"

#include "admin/admin_api.h"
#include "admin/admin_rules.h"
#include "admin/users_access_page.h"
#include "settings/settings_registry.h"
#include "state/session_face.h"

namespace admin {

void registerAdmin(settings::SettingsRegistry& registry) {
  settings::SettingsItem item;
  item.section = QStringLiteral("users");
  item.title = QStringLiteral("Пользователи и доступы");
  item.icon = QStringLiteral("users");
  item.group = settings::SettingsGroup::account;
  item.order = 60;
  item.prefetch = {AdminApi::usersPath()};
  item.present = [](const settings::SettingsContext& c, settings::SettingsItem&) {
    return isAdmin(SessionFace(c.state).me());
  };
  item.page = [](settings::SettingsContext& c) -> QWidget* { return new UsersAccessPage(c.state, c.parent); };
  registry.add(std::move(item));
}

}  // namespace admin
