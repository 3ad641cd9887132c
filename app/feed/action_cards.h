#pragma once

namespace feed {

// The work log's actions show their answer cards (permission, key, input,
// hand-off, tool request) under their rows. Called once at start.
void registerActionCards();

}  // namespace feed
