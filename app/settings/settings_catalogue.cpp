#include "settings/settings_catalogue.h"

#include "core/json.h"
#include "settings/notifications_page.h"
#include "settings/settings_appearance.h"
#include "settings/settings_keys.h"
#include "settings/settings_memory.h"
#include "settings/settings_reminders.h"
#include "settings/settings_updates.h"
#include "settings/tools_page.h"
#include "state/account_face.h"
#include "state/assistant_hub.h"
#include "state/federation_face.h"
#include "state/session_companions.h"

namespace settings {

namespace {

using settings::SettingsContext;
using settings::SettingsGroup;
using settings::SettingsItem;

struct Row {
  const char* section;
  SettingsGroup group;
  const char* title;
  const char* icon;
  bool scrolls, fills;
  QStringList prefetch;
  std::function<bool(const SettingsContext&)> present;
};

bool always(const SettingsContext&) { return true; }

bool federationAdmin(const SettingsContext& c) {
  const FederationFace federation(c.state);
  return isAdmin(federation) && federation.status().enabled && federation.status().isAdmin;
}

const QList<Row>& table() {
  static const QList<Row> rows = {
      {"assistant",
       SettingsGroup::ai,
       "Помощник",
       "bot",
       true,
       true,
       {},
       [](const SettingsContext& c) {
         const AssistantHub* hub = AccountFace(c.state).assistantIfMade();
         return hub && (hub->loaded() || hub->disabled());
       }},
      {"models",
       SettingsGroup::ai,
       "Модели",
       "sparkles",
       true,
       true,
       {"/v1/models/manage", "/v1/billing"},
       always},
      {"media", SettingsGroup::ai, "Фото и видео", "image", true, true, {}, always},
      {"tools",
       SettingsGroup::ai,
       "Инструменты",
       "wrench",
       true,
       true,
       {"/v1/skills", "/v1/mcp/servers"},
       always},
      {"integrations",
       SettingsGroup::ai,
       "Интеграции",
       "puzzle",
       true,
       true,
       {"/v1/integrations", "/v1/telegram"},
       always},
      {"machines", SettingsGroup::ai, "Машины", "server", false, false, {}, always},
      {"notifications",
       SettingsGroup::app,
       "Уведомления",
       "bell",
       true,
       true,
       {"/v1/notices/prefs", "/v1/reminders"},
       always},
      {"appearance", SettingsGroup::app, "Оформление", "palette", true, false, {}, always},
      {"memory", SettingsGroup::app, "Память", "brain", false, false, {"/v1/memory"}, always},
      {"mac",
       SettingsGroup::app,
       "Этот компьютер",
       "laptop",
       false,
       false,
       {"/v1/devices"},
       [](const SettingsContext& c) { return c.bridge != nullptr; }},
      {"updates", SettingsGroup::app, "Обновления", "refresh-cw", true, false, {}, always},
      {"profile", SettingsGroup::account, "Профиль", "user", true, false, {}, always},
      {"security",
       SettingsGroup::account,
       "Безопасность",
       "lock",
       true,
       true,
       {"/v1/me/sessions", "/v1/devices", "/v1/me/security-events"},
       always},
      {"keys", SettingsGroup::account, "Ключи и пароли", "key-round", false, false, {}, always},
      {"access", SettingsGroup::account, "Доступ", "shield", true, false, {}, always},
      {"users",
       SettingsGroup::account,
       "Пользователи и доступы",
       "users",
       true,
       true,
       {"/v1/admin/users"},
       [](const SettingsContext& c) { return isAdmin(c.state); }},
      {"federation", SettingsGroup::account, "Федерация", "globe", true, true, {}, federationAdmin},
  };
  return rows;
}

// The sections this layer builds.
void registerOwn(SettingsRegistry& registry) {
  auto add = [&registry](const char* section, std::function<QWidget*(SettingsContext&)> page) {
    SettingsItem item;
    item.section = QString::fromLatin1(section);
    item.page = std::move(page);
    registry.add(std::move(item));
  };
  add("notifications", [](SettingsContext& c) -> QWidget* {
    return new RemindersPage(c.state, c.parent, new NotificationsPage(c.state));
  });
  add("appearance", [](SettingsContext& c) -> QWidget* { return new AppearancePage(c.state, c.parent); });
  add("memory", [](SettingsContext& c) -> QWidget* { return new MemoryPage(c.state, c.facts, c.parent); });
  add("updates", [](SettingsContext& c) -> QWidget* { return new UpdatesPage(c.state, c.updater, c.parent); });
  add("tools", [](SettingsContext& c) -> QWidget* { return new ToolsPage(c.state, c.toolsTab, c.parent); });
  add("keys", [](SettingsContext& c) -> QWidget* { return new KeysPage(c.state, c.parent); });
  add("access", [](SettingsContext& c) -> QWidget* { return new AccessPage(c.parent); });
}

}  // namespace

QList<SettingsItem> settingsItems(const SettingsContext& c) {
  const QList<SettingsItem> registered = c.sections ? c.sections->items : QList<SettingsItem>();
  const bool admin = isAdmin(c.state);
  QString displayName;
  if (const Json me = SessionFace(c.state).me(); !me.is_null())
    displayName =
        jsonNonEmpty(me, "display_name").value_or(jsonNonEmpty(me, "username").value_or(QString()));
  QList<SettingsItem> out;
  int order = 0;
  for (const Row& row : table()) {
    ++order;
    if (!row.present(c)) continue;
    SettingsItem item;
    item.section = QString::fromLatin1(row.section);
    for (const SettingsItem& have : registered)
      if (have.section == item.section) item = have;
    // A layer's own rule may leave its entry out too (a bridge of another kind);
    // a section whose page no layer builds is not offered.
    if (!item.page || (item.present && !item.present(c, item))) continue;
    item.title = QString::fromUtf8(row.title);
    item.icon = QString::fromLatin1(row.icon);
    item.group = row.group;
    item.scrolls = row.scrolls;
    item.fills = row.fills;
    item.prefetch = row.prefetch;
    item.order = order;
    item.present = nullptr;
    item.subtitle.reset();
    if (item.section == QLatin1String("updates") && admin)
      item.prefetch = {QStringLiteral("/v1/version"), QStringLiteral("/v1/admin/ci"), QStringLiteral("/v1/admin/updates")};
    if (item.section == QLatin1String("profile") && !displayName.isEmpty()) item.subtitle = displayName;
    if (item.section == QLatin1String("security")) item.subtitle = QStringLiteral("Активные сессии, агенты и история входов");
    if (item.section == QLatin1String("users")) item.subtitle = QStringLiteral("Аккаунты, модели, машины и инструменты");
    if (item.section == QLatin1String("federation")) item.subtitle = QStringLiteral("Связанные серверы");
    out << item;
  }
  return out;
}

void registerCatalogue(SettingsRegistry& registry) {
  registerOwn(registry);
  registry.catalogue = &settingsItems;
}

}  // namespace settings
