#pragma once

// The process's secrets as the wiring hands them down: the gate gives them to
// every Api it makes, and a session's parts take them from its Api.

#include <memory>

namespace platform {
class Secrets;
}

namespace shell {

struct SecretsFace {
  static constexpr const char* kName = "shell.secrets";
  std::shared_ptr<platform::Secrets> secrets;
  template <class V>
  void slots(V&& v) const {
    v("secrets", secrets);
  }
};

}  // namespace shell
