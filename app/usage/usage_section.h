#pragma once

// Puts the models page, with its usage tab, into the settings window as the
// «Модели» section.

namespace settings {
struct SettingsRegistry;
}

namespace usage {

void registerUsage(settings::SettingsRegistry& registry);

}  // namespace usage
