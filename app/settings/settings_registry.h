#pragma once

// The sections of the settings window. A layer that builds a section page
// adds it to the wiring's registry (shell/production_wiring.cpp); each opening
// lists the registered entries whose `present` agrees, in `order`.
//
//   registry.add({.section = "users", .title = "Пользователи и доступы",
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

struct SettingsRegistry;

// The catalogue's groups, shown in this order.
enum class SettingsGroup { ai, app, account };
QString groupTitle(SettingsGroup group);

// What a section is made with. `parent` is the body the page goes into
// (construct the page with it: SettingsScope and SettingsActive look up from there).
struct SettingsContext {
  AppState* state = nullptr;
  Bridge* bridge = nullptr;  // this computer's device link, or none
  SessionUpdater* updater = nullptr;  // the session's update checker, or none
  std::function<void()> signOut{};
  bool facts = false;  // the memory section opens on the facts
  int toolsTab = 0;    // 0 skills, 1 MCP servers
  QWidget* parent = nullptr;
  const SettingsRegistry* sections = nullptr;  // the sections there are; none: no entries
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

// The entries of one opening, from the context's registry.
using CatalogueBuilder = std::function<QList<SettingsItem>(const SettingsContext&)>;
// The registered entries that are present and have a page, in order.
QList<SettingsItem> registeredCatalogue(const SettingsContext& context);

// The sections the layers built, and the rule that makes an opening's entries of them.
struct SettingsRegistry {
  static constexpr const char* kName = "settings.sections";
  QList<SettingsItem> items;  // in order
  CatalogueBuilder catalogue = &registeredCatalogue;

  // Adds an entry, or replaces the one with the same section.
  void add(SettingsItem item);
  void remove(const QString& section);
  // The entries of one opening (the context's own registry is this one).
  QList<SettingsItem> opening(SettingsContext context) const;

  template <class V>
  void slots(V&& v) const {
    v("items", items);
    v("catalogue", catalogue);
  }
};

}  // namespace settings
