#pragma once

namespace core {
class Wiring;
}

namespace reply_extras {

// Sets the reply's media strip, versions switch and formats menu into the
// reply registry of `wiring`, and the pins and the menu's sheets into their faces.
void registerMagic(core::Wiring& wiring);

}  // namespace reply_extras
