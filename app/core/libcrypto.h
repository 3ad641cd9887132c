#pragma once

// The few libcrypto functions the app calls, from the library loaded at the
// first call: a start draws its first view without loading it.

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace libcrypto {

struct Api {
  decltype(&::CRYPTO_memcmp) memcmp;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_MD_CTX_new) mdCtxNew;
  decltype(&::EVP_MD_CTX_free) mdCtxFree;
  decltype(&::EVP_MD_CTX_copy_ex) mdCtxCopy;
  decltype(&::EVP_DigestInit_ex) digestInit;
  decltype(&::EVP_DigestUpdate) digestUpdate;
  decltype(&::EVP_DigestFinal_ex) digestFinal;
};

// The functions; throws std::runtime_error when the library or one of them
// is missing.
const Api& api();

}  // namespace libcrypto
