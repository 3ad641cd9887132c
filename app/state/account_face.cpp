#include "state/account_face.h"

#include "platform/notifier.h"
#include "state/app_state.h"

ActivityView AccountFace::activityView() const {
  return _state ? _state->activityView : ActivityView();
}

void AccountFace::setActivityView(ActivityView view) const {
  if (_state) _state->setActivityView(view);
}

AssistantHub* AccountFace::assistant() const { return _state ? &_state->assistant() : nullptr; }

const AssistantHub* AccountFace::assistantIfMade() const {
  return _state ? _state->assistantIfMade() : nullptr;
}

void AccountFace::syncAssistantThread(const Json& info) const {
  if (_state && !_state->disposed) _state->syncAssistantThread(info);
}

bool AccountFace::pollsNotices() const { return _state && _state->notifier->polls; }

std::optional<QString> AccountFace::projectId() const {
  return _state ? _state->projectId() : std::nullopt;
}

const Json& AccountFace::projects() const {
  static const Json none = Json::array();
  return _state ? _state->projects() : none;
}
