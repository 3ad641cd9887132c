#include "core/libcrypto.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace libcrypto {
namespace {

struct Loaded {
  Api api{};
  std::string error;  // empty: loaded
};

template <typename F>
void resolve(void* lib, const char* name, F& slot, std::string& error) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  if (!slot && error.empty()) error = std::string("libcrypto has no ") + name;
}

Loaded load() {
  Loaded l;
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    l.error = std::string("libcrypto not loaded: ") + (why ? why : "not found");
    return l;
  }
  Api& a = l.api;
  std::string& e = l.error;
  resolve(lib, "CRYPTO_memcmp", a.memcmp, e);
  resolve(lib, "EVP_sha256", a.sha256, e);
  resolve(lib, "EVP_MD_CTX_new", a.mdCtxNew, e);
  resolve(lib, "EVP_MD_CTX_free", a.mdCtxFree, e);
  resolve(lib, "EVP_MD_CTX_copy_ex", a.mdCtxCopy, e);
  resolve(lib, "EVP_DigestInit_ex", a.digestInit, e);
  resolve(lib, "EVP_DigestUpdate", a.digestUpdate, e);
  resolve(lib, "EVP_DigestFinal_ex", a.digestFinal, e);
  return l;
}

}  // namespace

const Api& api() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw std::runtime_error(loaded.error);
  return loaded.api;
}

}  // namespace libcrypto
