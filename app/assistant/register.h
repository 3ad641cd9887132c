#pragma once

// Puts the assistant chat's reply split into the feed. Called once at start.

namespace assistant {

void registerAssistant();

}  // namespace assistant
