#include "state/session_face.h"

#include "api/api.h"
#include "state/app_state.h"

SessionFace::SessionFace(AppState& state) : _state(&state) {}
SessionFace::SessionFace(AppState* state) : _state(state) {}
SessionFace::SessionFace(const QPointer<AppState>& state) : _state(state) {}

std::shared_ptr<Api> SessionFace::api() const { return _state ? _state->api : nullptr; }

QString SessionFace::server() const { return _state && _state->api ? _state->api->server : QString(); }

std::shared_ptr<const core::Wiring> SessionFace::wiring() const { return _state ? _state->wiring() : nullptr; }

Json SessionFace::me() const { return _state ? _state->me : Json(); }

QString SessionFace::userId() const { return _state ? _state->userId() : QString(); }

bool SessionFace::disposed() const { return !_state || _state->disposed; }

const platform::Desktop& SessionFace::desktop() const {
  return _state && _state->desktop ? *_state->desktop : platform::systemDesktop();
}

platform::Prefs* SessionFace::prefs() const { return _state ? _state->prefs : nullptr; }

void SessionFace::say(const QString& text, NoticeMark mark) const {
  if (_state) _state->say(text, mark);
}

void SessionFace::say(const QString& text, const std::exception_ptr& why) const {
  if (_state) _state->say(text, why);
}

SessionFace::Notice SessionFace::notice() const {
  if (!_state) return {};
  return {_state->notice, _state->noticeBad, _state->noticeSerial};
}

void SessionFace::clearNotice(int serial) const {
  if (_state && _state->noticeSerial == serial) _state->clearNotice();
}

QMetaObject::Connection SessionFace::onChanged(QObject* context, std::function<void()> slot) const {
  if (!_state || !context) return {};
  return QObject::connect(_state.data(), &AppState::changed, context, std::move(slot));
}
