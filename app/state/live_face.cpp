#include "state/live_face.h"

#include "state/app_state.h"

namespace {

const Json& none() {
  static const Json null;
  return null;
}

}  // namespace

const void* LiveFace::sessionKey() const { return _state.data(); }

const Json& LiveFace::openChat() const { return _state ? _state->currentThread : none(); }

std::optional<QString> LiveFace::openChatId() const {
  return _state ? _state->currentThreadId() : std::nullopt;
}

std::optional<QString> LiveFace::projectId() const {
  return _state ? _state->projectId() : std::nullopt;
}

const Json& LiveFace::projects() const { return _state ? _state->projects() : none(); }

const Json& LiveFace::messages() const {
  static const Json empty = Json::array();
  return _state ? _state->messages : empty;
}

bool LiveFace::linkDown() const { return _state && _state->linkIsDown; }

QCoro::Task<> LiveFace::refreshChat() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->refreshChat();
}

bool LiveFace::refreshingChat() const { return _state && _state->refreshingChat; }

const Json& LiveFace::liveTurn() const { return _state ? _state->liveTurn : none(); }

const LiveTurn* LiveFace::live() const { return _state ? _state->live.get() : nullptr; }

bool LiveFace::replying() const { return _state && !_state->liveTurn.is_null(); }

bool LiveFace::sending() const { return _state && _state->sending(); }

QCoro::Task<> LiveFace::stop() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->stop();
}

bool LiveFace::agentOn() const { return _state && _state->agentOn(); }

bool LiveFace::accessKnown() const { return _state && _state->accessKnown(); }

void LiveFace::insertText(const QString& text) const {
  if (_state) _state->insertText(text);
}

bool LiveFace::autopilotOn() const { return _state && _state->autopilotOn(); }

QCoro::Task<> LiveFace::setAutopilot(double hours) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->setAutopilot(hours);
}

QCoro::Task<> LiveFace::cancelAuto() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->cancelAuto();
}

QCoro::Task<> LiveFace::closeAdminAuto() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->closeAdminAuto();
}

const Json& LiveFace::actionsByTurn() const {
  static const Json empty = Json::object();
  return _state ? _state->actionsByTurn : empty;
}

Json LiveFace::pendingInputs() const { return _state ? _state->pendingInputs() : Json::array(); }

QCoro::Task<> LiveFace::checkPendingInputs() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->checkPendingInputs();
}

bool LiveFace::isMyInput(const Json& action) const { return _state && _state->isMyInput(action); }

QCoro::Task<> LiveFace::submitInput(QString id, bool allow, std::optional<QString> value) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->submitInput(std::move(id), allow, std::move(value));
}

bool LiveFace::canDecide(const Json& action) const {
  return _state && _state->canDecideAction(action);
}

bool LiveFace::deciding(const QString& id) const { return _state && _state->isActionDeciding(id); }

QCoro::Task<bool> LiveFace::decide(Json action, bool allow, bool chat) const {
  QPointer<AppState> st = _state;
  if (!st) co_return false;
  co_return co_await st->decide(std::move(action), allow, chat);
}

bool LiveFace::awaitingDecision(const Json& action) {
  return AppState::isActionAwaitingDecision(action);
}

bool LiveFace::queued(const Json& action) { return AppState::isActionQueued(action); }

ActivityView LiveFace::activityView() const {
  return _state ? _state->activityView : ActivityView();
}

bool LiveFace::activityOpen(const QString& turnId) const {
  return _state && _state->openActivities.contains(turnId);
}

void LiveFace::toggleActivity(const QString& turnId) const {
  if (_state) _state->toggleActivity(turnId);
}

bool LiveFace::actionsCut(const QString& turnId) const {
  return _state && _state->actionsCut(turnId);
}

std::pair<qint64, qint64> LiveFace::actionCount(const QString& turnId) const {
  return _state ? _state->actionCount(turnId) : std::pair<qint64, qint64>{0, 0};
}

QCoro::Task<> LiveFace::loadTurnSteps(QString turnId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadTurnSteps(std::move(turnId));
}

QCoro::Task<> LiveFace::loadTurnActions(QString turnId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadTurnActions(std::move(turnId));
}

QDateTime LiveFace::now() const {
  return _state ? _state->clock() : QDateTime::currentDateTimeUtc();
}
