#include "state/federation_face.h"

#include <algorithm>

#include "state/app_state.h"

FederationFace::FederationFace(AppState& state) : _state(&state) {}
FederationFace::FederationFace(AppState* state) : _state(state) {}
FederationFace::FederationFace(const QPointer<AppState>& state) : _state(state) {}

std::shared_ptr<Api> FederationFace::api() const { return _state ? _state->api : nullptr; }

Json FederationFace::me() const { return _state ? _state->me : Json(); }

void FederationFace::say(const QString& text, bool bad) const {
  if (_state) _state->say(text, bad);
}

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

QMetaObject::Connection FederationFace::onChanged(QObject* context, std::function<void()> slot) const {
  if (!_state || !context) return {};
  return QObject::connect(_state.data(), &AppState::changed, context, std::move(slot));
}
