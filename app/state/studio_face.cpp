#include "state/studio_face.h"

#include "state/app_state.h"

const Json& StudioFace::messages() const {
  static const Json empty = Json::array();
  return _state ? _state->messages : empty;
}

QCoro::Task<> StudioFace::loadMessages() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadMessages();
}

QCoro::Task<> StudioFace::saveSession() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->saveSession();
}

std::shared_ptr<FileShelf> StudioFace::shelf() const { return _state ? _state->shelf : nullptr; }
