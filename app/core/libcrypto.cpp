#include "core/libcrypto.h"

#include "core/shared_library.h"

#include <stdexcept>
#include <string>

namespace libcrypto {
namespace {

struct Loaded {
  Api api{};
  std::string error;  // empty: loaded
};

Loaded load() {
  Loaded l;
  core::SharedLibrary lib("libcrypto.so.3");
  Api& a = l.api;
  lib.resolve("CRYPTO_memcmp", a.memcmp);
  lib.resolve("EVP_sha256", a.sha256);
  lib.resolve("EVP_MD_CTX_new", a.mdCtxNew);
  lib.resolve("EVP_MD_CTX_free", a.mdCtxFree);
  lib.resolve("EVP_MD_CTX_copy_ex", a.mdCtxCopy);
  lib.resolve("EVP_DigestInit_ex", a.digestInit);
  lib.resolve("EVP_DigestUpdate", a.digestUpdate);
  lib.resolve("EVP_DigestFinal_ex", a.digestFinal);
  l.error = lib.error();
  return l;
}

}  // namespace

const Api& api() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw std::runtime_error(loaded.error);
  return loaded.api;
}

}  // namespace libcrypto
