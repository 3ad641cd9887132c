#pragma once

// Puts the usage page into the settings window as the «Модели» section.

namespace settings {
struct SettingsRegistry;
}

namespace usage {

void registerUsage(settings::SettingsRegistry& registry);

}  // namespace usage
