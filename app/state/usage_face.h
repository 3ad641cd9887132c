#pragma once

// What the usage and model pages hold: the model list and its loading (of
// ModelsFace), the preferences their folds are kept in, whether this server
// is federated, and a key that tells one session from another. Built on
// SessionFace: once the session is gone it reads empty and does nothing.
//
//   UsageFace usage(state);              // from AppState& or AppState*
//   if (platform::Prefs* prefs = usage.prefs()) prefs->setBool(key, on);

#include <functional>

#include "state/models_face.h"

namespace platform {
class Prefs;
}

class UsageFace : public ModelsFace {
 public:
  using ModelsFace::ModelsFace;

  // This server takes part in a federation; false once gone.
  bool federated() const;
  // Tells one session from another while it lives; null once gone.
  const void* sessionKey() const;
  // Calls `slot` once when the session goes; never when it is gone already.
  void whenGone(std::function<void()> slot) const;
};
