#pragma once

// Wires the sharing screens into the screens that offer them.

namespace sharing {

void registerSharing();

}  // namespace sharing
