#include "state/sharing_face.h"

#include "state/app_state.h"

const Json& SharingFace::openChat() const {
  static const Json none;
  return _state ? _state->currentThread : none;
}

const Json& SharingFace::projects() const {
  static const Json none = Json::array();
  return _state ? _state->projects() : none;
}

void SharingFace::ensureThreadLive() const {
  if (_state) _state->ensureThreadLive();
}

void SharingFace::newChat() const {
  if (_state) _state->newChat();
}
