#pragma once

// The sections of the settings window. A layer that builds a section page
// registers it once at start; each opening lists the registered entries
// whose `present` agrees, in `order`.
//
//   settings::registerSection({.section = "users", .title = "Пользователи и доступы",
//       .icon = "users", .group = settings::SettingsGroup::account, .order = 16,
//       .present = [](const settings::SettingsContext& c, settings::SettingsItem&) { return isAdmin(c); },
//       .page = [](settings::SettingsContext& c) -> QWidget* { return new UsersPage(c.state, c.parent); }});

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class AppState;
class Bridge;
class SessionUpdater;
class QWidget;

namespace settings {

// The catalogue's groups, shown in this order.
enum class SettingsGroup { ai, app, account };
QString groupTitle(SettingsGroup group);

// What a section is made with. `parent` is the body the page goes into
// (construct the page with it: SettingsScope and SettingsActive look up from there).
struct SettingsContext {
  AppState* state = nullptr;
  Bridge* bridge = nullptr;  // this computer's device link, or none
  SessionUpdater* updater = nullptr;  // the session's update checker, or none
  std::function<void()> signOut;
  bool facts = false;  // the memory section opens on the facts
  int toolsTab = 0;    // 0 skills, 1 MCP servers
  QWidget* parent = nullptr;
};

struct SettingsItem {
  QString section;  // the section's name: "profile", "security", ...; unique
  QString title;
  QString icon;  // line-icon name
  SettingsGroup group = SettingsGroup::account;
  std::optional<QString> subtitle;  // the narrow list's second line
  bool scrolls = true;              // the frame wraps the page in a scroll view
  bool fills = false;               // the page scrolls itself (wins over scrolls)
  QStringList prefetch;             // GET paths fetched ahead at opening
  int order = 100;                  // place in the catalogue, lower first
  // Whether the entry is shown for this opening; may adjust the copy it gets
  // (subtitle, prefetch). None: always shown.
  std::function<bool(const SettingsContext&, SettingsItem&)> present;
  std::function<QWidget*(SettingsContext&)> page;
};

// Adds an entry, or replaces the one with the same section.
void registerSection(SettingsItem item);
void unregisterSection(const QString& section);
// The registered entries, in order.
QList<SettingsItem> sections();

// The entries of one opening: registered, present, in order. Replaceable.
using CatalogueBuilder = std::function<QList<SettingsItem>(const SettingsContext&)>;
CatalogueBuilder& catalogueBuilder();
QList<SettingsItem> registeredCatalogue(const SettingsContext& context);

}  // namespace settings
