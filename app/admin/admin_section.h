#pragma once

// Registers the administrators' section with the settings window.

namespace admin {

void registerAdmin();

}  // namespace admin
