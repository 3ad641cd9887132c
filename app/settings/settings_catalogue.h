#pragma once

// The settings catalogue: which sections the signed-in user sees, in which group and order,
// what each is titled and what is fetched ahead for it. Pages registered by other layers are
// found by their section name; the sections built here register themselves; a section nobody
// has built yet shows a page that names it.

#include <QList>
#include <QWidget>

#include "settings/settings_registry.h"

namespace settings {

// The entries of one opening, read from the context (and its registry) once.
QList<settings::SettingsItem> settingsItems(const settings::SettingsContext& context);

// A page that names a section not built yet.
class SectionPlaceholder : public QWidget {
  Q_OBJECT
 public:
  SectionPlaceholder(const QString& title, const QString& icon, QWidget* parent = nullptr);
};

// Adds the sections of this layer to `registry` and makes settingsItems its catalogue.
void registerCatalogue(SettingsRegistry& registry);

}  // namespace settings
