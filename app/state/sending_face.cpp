#include "state/sending_face.h"

#include "state/app_state.h"

std::optional<QString> SendingFace::composerModel() const {
  return _state ? _state->composerModel : std::nullopt;
}

bool SendingFace::uploadsGoWithPost() const {
  if (!_state) return false;
  for (const UploadPtr& u : _state->composerUploads)
    if (u && u->goesWithPost()) return true;
  return false;
}

qint64 SendingFace::inMemoryLimit() { return AppState::kInMemoryLimit; }
