#pragma once

// A shared library opened by name at run time, its functions found by name:
// for libraries no first view needs, loaded at their first use.
//
//   core::SharedLibrary lib("libcurl.so.4");
//   lib.resolve("curl_easy_init", api.easy_init);
//   if (!lib.error().empty()) ...   // not opened, or a function missing

#include <string>

namespace core {

class SharedLibrary {
 public:
  // Opens the library for good (it is never closed).
  explicit SharedLibrary(const char* soname);

  // Sets `slot` to the named function, null when it is missing.
  template <typename F>
  void resolve(const char* name, F& slot) {
    slot = reinterpret_cast<F>(_symbol(name));
  }
  // The first failure: the library not opened or a function missing; empty
  // while everything resolved.
  const std::string& error() const { return _error; }

 private:
  void* _symbol(const char* name);

  std::string _soname;
  void* _handle = nullptr;
  std::string _error;
};

}  // namespace core
