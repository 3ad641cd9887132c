#include "state/sending_face.h"

#include "state/app_state.h"

std::optional<QString> SendingFace::composerModel() const {
  return _state ? _state->composerModel : std::nullopt;
}

qint64 SendingFace::inMemoryLimit() { return AppState::kInMemoryLimit; }
