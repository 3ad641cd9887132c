#pragma once

// Puts the figure blocks into the reply layer's fence registry. Called once
// at start-up (and by tests that draw replies).

namespace rich {
struct ReplyRegistry;
}

namespace stat_cards {
void registerFigures(rich::ReplyRegistry& registry);
}
