#pragma once

namespace rich {
struct ReplyRegistry;
}

namespace reply_extras {

// Sets the reply's media strip, versions switch and formats menu into the
// reply registries. Once, at start.
void registerMagic(rich::ReplyRegistry& registry);

}  // namespace reply_extras
