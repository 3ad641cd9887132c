// The feed's and the activity view's questions about one turn, and the
// fetches of a turn's full actions and full step texts.

#include "api/api.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

bool actionFailed(const Json& action) {
  const auto status = jsonString(action, "status");
  if (status == QLatin1String("failed") || status == QLatin1String("declined")) return true;
  const Json* code = jsonFind(action, "exit_code");
  return code && code->is_number() && code->get<double>() != 0;
}

bool stepComplete(const ActivityStep& step) {
  if (step.partial()) return false;
  return step.isPlan() || !step.text.isEmpty() || !step.textLen || *step.textLen == 0;
}

}  // namespace

const Json* AppState::_full(const QString& turnId) const {
  auto it = fullActions.constFind(turnId);
  if (it == fullActions.constEnd() || !it->is_array()) return nullptr;
  if (const auto* counts = actionCounts.find(turnId); counts && qint64(it->size()) < counts->second)
    return nullptr;
  return &*it;
}

Json AppState::actionsOf(const std::optional<QString>& turnId) const {
  if (!turnId) return Json::array();
  if (const Json* full = _full(*turnId)) return *full;
  if (const Json* brief = jsonFind(actionsByTurn, jsonKey(*turnId).c_str());
      brief && brief->is_array())
    return *brief;
  return Json::array();
}

bool AppState::actionsCut(const QString& turnId) const {
  return actionCounts.contains(turnId) && !_full(turnId);
}

std::pair<qint64, qint64> AppState::actionCount(const QString& turnId) const {
  if (!_full(turnId))
    if (const auto* counts = actionCounts.find(turnId)) return *counts;
  const Json actions = actionsOf(turnId);
  qint64 failed = 0;
  for (const Json& a : actions) failed += actionFailed(a);
  return {failed, qint64(actions.size())};
}

bool AppState::stepsComplete(const std::vector<ActivityStep>& steps) {
  return !steps.empty() && std::all_of(steps.begin(), steps.end(), stepComplete);
}

void AppState::_syncStepsFull() {
  QSet<QString> full;
  for (const auto& [turn, steps] : stepsByTurn)
    if (stepsComplete(steps)) full.insert(turn);
  stepsFull = std::move(full);
}

QCoro::Task<> AppState::loadTurnActions(QString turnId) {
  if (disposed || !actionsCut(turnId) || actionsLoading.contains(turnId)) co_return;
  actionsLoading.insert(turnId);
  QPointer<AppState> self(this);
  const std::optional<QString> chat = currentThreadId();
  const quint64 gen = openGen;
  auto same = [&] { return self && !disposed && openGen == gen && currentThreadId() == chat; };

  auto a = api;
  try {
    auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/turns/") + pathSegment(turnId) +
                                                  QStringLiteral("/actions"));
    Json answer = co_await std::move(get);
    if (same() && answer.is_array()) {
      Json list = Json::array();
      for (auto& action : answer)
        if (action.is_object()) list.push_back(std::move(action));
      fullActions.insert(turnId, std::move(list));
      notifyListeners();
    }
  } catch (...) {
    // Opening the activity again retries.
    logDropped(lcArea(), "GET /v1/turns/…");
  }
  if (same()) actionsLoading.remove(turnId);
}

QCoro::Task<> AppState::loadTurnSteps(QString turnId) {
  if (disposed || stepsFull.contains(turnId)) co_return;
  const auto* steps = stepsByTurn.find(turnId);
  if (!steps ||
      std::none_of(steps->begin(), steps->end(), [](const ActivityStep& s) { return s.partial(); }))
    co_return;
  QPointer<AppState> self(this);
  const std::optional<QString> chat = currentThreadId();
  const quint64 gen = openGen;
  auto same = [&] { return self && !disposed && openGen == gen && currentThreadId() == chat; };
  stepsFull.insert(turnId);

  auto a = api;
  bool loaded = false;
  try {
    auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/turns/") + pathSegment(turnId) +
                                                  QStringLiteral("/steps"));
    const Json answer = co_await std::move(get);
    if (!same()) co_return;
    if (answer.is_array()) {
      std::vector<ActivityStep> fresh;
      for (const Json& step : answer)
        if (auto read = ActivityStep::fromJson(step)) fresh.push_back(std::move(*read));
      StepsMap next = stepsByTurn;
      next.set(turnId, std::move(fresh));
      stepsByTurn = std::move(next);
      loaded = true;
      _keepChat();
      notifyListeners();
    }
  } catch (...) {
    logDropped(lcArea(), "GET /v1/turns/…");
  }
  // A later call tries again.
  if (!loaded && same()) stepsFull.remove(turnId);
}
