#include "state/federation_face.h"

#include <algorithm>

#include "state/app_state.h"

const FedStatus& FederationFace::status() const {
  static const FedStatus off;
  return _state ? _state->fedStatus : off;
}

int FederationFace::incomingCount() const { return _state ? _state->fedIncomingCount : 0; }

void FederationFace::setIncomingCount(int count) const {
  if (_state) _state->fedIncomingCount = std::max(0, count);
}

QCoro::Task<> FederationFace::reload() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadFed();
}

QCoro::Task<> FederationFace::refreshLists() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->refreshLists();
}
