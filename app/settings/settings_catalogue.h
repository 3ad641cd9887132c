#pragma once

// The settings catalogue: which sections the signed-in user sees, in which group and order,
// what each is titled and what is fetched ahead for it. Pages registered by other layers are
// found by their section name; the sections built here register themselves; a section nobody
// has built a page for is left out, so that the window never opens on an empty page.

#include <QList>

#include "settings/settings_registry.h"

namespace settings {

// The entries of one opening, read from the context (and its registry) once.
QList<settings::SettingsItem> settingsItems(const settings::SettingsContext& context);

// Adds the sections of this layer to `registry` and makes settingsItems its catalogue.
void registerCatalogue(SettingsRegistry& registry);

}  // namespace settings
