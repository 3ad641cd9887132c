#include "state/usage_face.h"

#include "state/app_state.h"
#include "state/federation_face.h"

bool UsageFace::federated() const { return _state && FederationFace(_state).status().enabled; }

const void* UsageFace::sessionKey() const { return _state.data(); }

void UsageFace::whenGone(std::function<void()> slot) const {
  if (_state) QObject::connect(_state.data(), &QObject::destroyed, std::move(slot));
}
