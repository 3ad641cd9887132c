#pragma once

// Adds the administrators' section to the settings window's sections.

namespace settings {
struct SettingsRegistry;
}

namespace admin {

void registerAdmin(settings::SettingsRegistry& registry);

}  // namespace admin
