#pragma once

namespace magic {

// Sets the reply's media strip, versions switch and formats menu into the
// reply registries. Once, at start.
void registerMagic();

}  // namespace magic
