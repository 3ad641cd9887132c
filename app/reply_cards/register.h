#pragma once

// Puts the content-card kinds and the code block into the reply layer's
// fence registry. Called once at start-up (and by tests that draw replies).

namespace reply_cards {
void registerKinds();
}
