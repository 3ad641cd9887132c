#include "core/shared_library.h"

#include <dlfcn.h>

namespace core {

SharedLibrary::SharedLibrary(const char* soname) : _soname(soname) {
  _handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!_handle) {
    const char* why = dlerror();
    _error = _soname + " not loaded: " + (why ? why : "not found");
  }
}

void* SharedLibrary::_symbol(const char* name) {
  if (!_handle) return nullptr;
  void* f = dlsym(_handle, name);
  if (!f && _error.empty()) _error = _soname + " has no " + name;
  return f;
}

}  // namespace core
