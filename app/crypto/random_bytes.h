#pragma once

// Bytes from the system's cryptographic source (getrandom on Linux), for keys
// and nonces. Never fails; safe on any thread.
//
//   unsigned char nonce[12];
//   crypto::fillRandom(nonce, sizeof nonce);

#include <cstddef>

namespace crypto {

void fillRandom(void* out, std::size_t size);

}  // namespace crypto
