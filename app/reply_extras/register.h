#pragma once

namespace reply_extras {

// Sets the reply's media strip, versions switch and formats menu into the
// reply registries. Once, at start.
void registerMagic();

}  // namespace reply_extras
