#pragma once

// Puts the content-card kinds and the code block into the reply layer's
// fence registry. Called once at start-up (and by tests that draw replies).

namespace rich {
struct ReplyRegistry;
}

namespace reply_cards {
void registerKinds(rich::ReplyRegistry& registry);
}
