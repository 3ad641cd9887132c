#pragma once

// Puts the shopping and study cards (products, reviews, parcels, quizzes)
// into the reply layer's fence registry. Called once at start-up (and by
// tests that draw replies).

namespace rich {
struct ReplyRegistry;
}

namespace picks {
void registerPicks(rich::ReplyRegistry& registry);
}
