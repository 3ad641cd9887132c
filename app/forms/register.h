#pragma once

// Puts the choice, form, checklist and copy kinds into the reply layer's
// fence registry. Called once at start-up (and by tests that draw replies).

namespace rich {
struct ReplyRegistry;
}

namespace forms {
void registerForms(rich::ReplyRegistry& registry);
}
