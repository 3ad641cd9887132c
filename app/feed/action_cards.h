#pragma once

namespace core {
class Wiring;
}

namespace feed {

// The work log's actions show their answer cards (permission, key, input,
// hand-off, tool request) under their rows, through `wiring`.
void registerActionCards(core::Wiring& wiring);

}  // namespace feed
