#include "crypto/random_bytes.h"

#include <stdexcept>

#include <sodium.h>

namespace crypto {

void fillRandom(void* out, std::size_t size) {
  // The kernel's generator, not the processor's instruction: RDRAND takes about a
  // microsecond a word on some machines.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium not initialised");
  randombytes_buf(out, size);
}

}  // namespace crypto
