// Inputs that wait for this user and decisions on approvals: the list kept
// in step with the server, the followed reply and the open chat; answers,
// decisions and their marks in every local copy of an action.

#include <QPointer>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

const QString kAskInput = QStringLiteral("ask_user_input");
const QString kWaiting = QStringLiteral("waiting");

bool isNotWaiting(const ApiError& e) { return e.status == 409 && e.message == QLatin1String("not_waiting"); }

QString decisionPath(const QString& id) {
  return QStringLiteral("/v1/actions/") + pathSegment(id) + QStringLiteral("/decision");
}

// An input request that still waits for an answer.
bool isOpenInput(const Json& action) {
  return jsonString(action, "tool") == kAskInput && jsonString(action, "id") &&
         AppState::isActionAwaitingDecision(action);
}

// The open chat's loaded actions, turn groups in map order.
Json flatActions(const Json& byTurn) {
  Json out = Json::array();
  if (!byTurn.is_object()) return out;
  for (const auto& [turn, list] : byTurn.items())
    if (list.is_array())
      for (const Json& a : list) out.push_back(a);
  return out;
}

// Removes the entries the predicate picks from a list.
template <typename Pred>
void dropWhere(Json& list, Pred pred) {
  Json kept = Json::array();
  for (Json& e : list)
    if (!pred(std::as_const(e))) kept.push_back(std::move(e));
  list = std::move(kept);
}

// The followed reply's actions, first seen first.
Json liveActions(const AppState& state) {
  Json out = Json::array();
  if (state.liveTurn.is_null() || !state.live) return out;
  for (const auto& [id, action] : state.live->actions) out.push_back(action);
  return out;
}

Json marked(const Json& action, const QString& status, const std::optional<QString>& decision) {
  Json copy = action;
  copy["status"] = jsonKey(status);
  if (decision) copy["decision"] = jsonKey(*decision);
  return copy;
}

// The list with the action of that id replaced; none when it holds none.
std::optional<Json> rebuilt(const Json& list, const QString& id, const QString& status,
                            const std::optional<QString>& decision) {
  if (!list.is_array()) return std::nullopt;
  bool found = false;
  Json out = Json::array();
  for (const Json& a : list) {
    if (jsonString(a, "id") == id) {
      out.push_back(marked(a, status, decision));
      found = true;
    } else {
      out.push_back(a);
    }
  }
  if (!found) return std::nullopt;
  return out;
}

}  // namespace

// ---- Predicates ---------------------------------------------------------------

bool AppState::isActionAwaitingDecision(const Json& action) {
  const Json* decision = jsonFind(action, "decision");
  return jsonString(action, "status") == kWaiting && (!decision || decision->is_null());
}

bool AppState::isActionQueued(const Json& action) {
  return jsonString(action, "status") == kWaiting &&
         jsonString(action, "decision") == QLatin1String("allowed");
}

bool AppState::isMyInput(const Json& action) const {
  const Json* request = jsonFind(action, "input_request");
  const auto actor = request && request->is_object() ? jsonNonEmpty(*request, "actor_id") : std::nullopt;
  const auto mine = jsonNonEmpty(me, "id");
  if (actor && mine) return *actor == *mine;
  return true;
}

bool AppState::canDecideAction(const Json& action) const {
  auto decider = jsonNonEmpty(action, "approver_id");
  if (!decider) decider = jsonNonEmpty(action, "actor_id");
  if (!decider) return true;
  const auto mine = jsonNonEmpty(me, "id");
  return mine && *mine == *decider;
}

// ---- The check of waiting inputs --------------------------------------------------

QCoro::Task<> AppState::checkPendingInputs() {
  if (disposed) co_return;
  if (!inputsCheck || inputsCheck->finished()) inputsCheck = platform::Completion::start(_checkPendingInputs());
  QPointer<AppState> self(this);
  auto check = inputsCheck;
  co_await check->settle();
  if (self && self->inputsCheck == check) self->inputsCheck.reset();
}

QCoro::Task<> AppState::_checkPendingInputs() {
  QPointer<AppState> self(this);
  auto api = this->api;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const quint64 gen = inputsGeneration;
    Json answer;
    try {
      auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/actions/waiting-inputs"));
      answer = co_await std::move(call);
    } catch (const ApiError& e) {
      if (e.status == 404 || !self || disposed) co_return;
      continue;
    } catch (...) {
      logDropped(lcArea(), "GET /v1/actions/waiting-inputs");
      co_return;
    }
    if (!self || disposed) co_return;
    const bool moved = inputsGeneration != gen;
    if (moved && attempt < 3) continue;

    const Json* items = jsonFind(answer, "items");
    if (!items || !items->is_array()) co_return;
    Json fromServer = Json::array();
    for (const Json& item : *items) {
      if (!item.is_object() || !jsonString(item, "id")) continue;
      const Json* tool = jsonFind(item, "tool");
      const Json* status = jsonFind(item, "status");
      if (tool && !(tool->is_string() && tool->get<std::string>() == "ask_user_input")) continue;
      if (status && !(status->is_string() && status->get<std::string>() == "waiting")) continue;
      Json copy = item;
      if (!tool) copy["tool"] = "ask_user_input";
      if (!status) copy["status"] = "waiting";
      fromServer.push_back(std::move(copy));
    }

    if (moved) {
      // Local answers kept coming: the open chat's entries stay as they are.
      const auto open = currentThreadId();
      Json next = Json::array();
      if (open)
        for (const Json& entry : _pendingInputs)
          if (jsonString(entry, "thread_id") == open) next.push_back(entry);
      for (const Json& entry : fromServer)
        if (!open || jsonString(entry, "thread_id") != open) next.push_back(entry);
      if (!_jsonEqual(next, _pendingInputs)) {
        _pendingInputs = std::move(next);
        notifyListeners();
      }
      co_return;
    }

    QSet<QString> listed;
    for (const Json& entry : fromServer) listed.insert(*jsonString(entry, "id"));
    QStringList answered;
    const auto look = [&](const Json& list) {
      if (!list.is_array()) return;
      for (const Json& a : list) {
        if (!isOpenInput(a) || !isMyInput(a)) continue;
        const QString id = *jsonString(a, "id");
        if (!listed.contains(id) && !answered.contains(id)) answered.push_back(id);
      }
    };
    look(liveActions(*this));
    look(flatActions(actionsByTurn));
    for (auto it = fullActions.cbegin(); it != fullActions.cend(); ++it) look(it.value());
    for (const QString& id : answered) {
      ++inputsGeneration;
      dropWhere(_pendingInputs, [&](const Json& e) { return jsonString(e, "id") == id; });
      _resolveActionLocally(id, QStringLiteral("done"));
    }
    if (!_jsonEqual(_pendingInputs, fromServer)) {
      _pendingInputs = std::move(fromServer);
      notifyListeners();
    } else if (!answered.isEmpty()) {
      notifyListeners();
    }
    co_return;
  }
}

// ---- Merging local copies -----------------------------------------------------------

bool AppState::_syncPendingInput(const Json& action, const std::optional<QString>& threadId,
                                 const std::optional<QString>& threadTitle) {
  if (jsonString(action, "tool") != kAskInput) return false;
  const auto id = jsonNonEmpty(action, "id");
  if (!id) return false;
  auto entry = std::find_if(_pendingInputs.begin(), _pendingInputs.end(),
                            [&](const Json& e) { return jsonString(e, "id") == id; });
  const bool known = entry != _pendingInputs.end();
  if (isActionAwaitingDecision(action) && isMyInput(action)) {
    const auto pick = [&](const std::optional<QString>& given, const char* key) {
      if (given) return given;
      if (auto own = jsonString(action, key)) return own;
      return known ? jsonString(*entry, key) : std::nullopt;
    };
    const auto thread = pick(threadId, "thread_id");
    const auto title = pick(threadTitle, "thread_title");
    Json copy = action;
    if (thread) copy["thread_id"] = jsonKey(*thread);
    if (title) copy["thread_title"] = jsonKey(*title);
    if (!known) {
      _pendingInputs.push_back(std::move(copy));
    } else {
      if (_jsonEqual(*entry, copy)) return false;
      *entry = std::move(copy);
    }
    ++inputsGeneration;
    return true;
  }
  if (!known) return false;
  _pendingInputs.erase(entry);
  ++inputsGeneration;
  return true;
}

void AppState::_syncPendingInputsForThread(const QString& threadId, const std::optional<QString>& threadTitle) {
  const Json flat = flatActions(actionsByTurn);
  QSet<QString> waiting;
  const auto collect = [&](const Json& list) {
    for (const Json& a : list)
      if (isOpenInput(a) && isMyInput(a)) waiting.insert(*jsonString(a, "id"));
  };
  collect(flat);
  collect(liveActions(*this));
  const auto before = _pendingInputs.size();
  dropWhere(_pendingInputs, [&](const Json& e) {
    if (jsonString(e, "thread_id") != threadId) return false;
    auto id = jsonString(e, "id");
    return !id || !waiting.contains(*id);
  });
  if (_pendingInputs.size() != before) ++inputsGeneration;
  for (const Json& a : flat) _syncPendingInput(a, threadId, threadTitle);
}

// ---- Local resolution -------------------------------------------------------------

void AppState::_resolvePendingInputLocally(const QString& id, const QString& status) {
  ++inputsGeneration;
  dropWhere(_pendingInputs, [&](const Json& e) { return jsonString(e, "id") == id; });
  _resolveActionLocally(id, status);
}

void AppState::_resolveActionLocally(const QString& id, const QString& status,
                                     const std::optional<QString>& decision) {
  if (live) {
    if (const Json* action = live->actions.find(id)) {
      live->actions.set(id, marked(*action, status, decision));
      liveTick.bump();
    }
  }
  if (actionsByTurn.is_object()) {
    bool changed = false;
    Json byTurn = Json::object();
    for (const auto& [turn, list] : actionsByTurn.items()) {
      if (auto next = rebuilt(list, id, status, decision)) {
        byTurn[turn] = std::move(*next);
        changed = true;
      } else {
        byTurn[turn] = list;
      }
    }
    if (changed) actionsByTurn = std::move(byTurn);
  }
  for (auto it = fullActions.begin(); it != fullActions.end(); ++it)
    if (auto next = rebuilt(it.value(), id, status, decision)) it.value() = std::move(*next);
}

void AppState::_followDecidedTurn(const Json& turn) {
  unansweredTurn = Json();
  const auto turnId = jsonNonEmpty(turn, "id");
  if (!turnId) return;
  const auto answers = jsonNonEmpty(turn, "user_message_id");
  if (answers) _setTaken(*answers, *turnId, turn.value("created_at", Json()), false);
  const Json* model = jsonFind(turn, "model");
  _seedWatchMeta(*turnId, model ? *model : Json(), jsonIsMap(turn, "route_meta") ? turn["route_meta"] : Json());
  watch(*turnId, answers);
}

// ---- Answers and decisions ------------------------------------------------------------

QCoro::Task<> AppState::submitInput(QString id, bool allow, std::optional<QString> value) {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  auto api = this->api;
  Json body{{"allow", allow}, {"scope", "once"}};
  if (allow && value) body["value"] = jsonKey(*value);
  Json answer;
  try {
    auto call = api->call(QStringLiteral("POST"), decisionPath(id), std::move(body));
    answer = co_await std::move(call);
  } catch (const ApiError& e) {
    if (!isNotWaiting(e)) throw;
    if (!self || disposed) co_return;
    _resolvePendingInputLocally(id, QStringLiteral("declined"));
    say(QStringLiteral("Запрос уже обработан"));
    co_return;
  }
  if (!self || disposed) co_return;
  _resolvePendingInputLocally(id, allow ? QStringLiteral("done") : QStringLiteral("declined"));
  notifyListeners();
  if (jsonPresent(answer, "turn")) {
    _followDecidedTurn(answer["turn"]);
  } else if (liveTurn.is_null() && currentThread.is_object()) {
    _reads.start([&] { return loadMessages(); });
  }
}

// The decision after it was marked as being sent: true once settled.
QCoro::Task<bool> AppState::_sendDecision(QPointer<AppState> self, QString id, bool allow, bool chat,
                                          QString chatId, quint64 opened, quint64 watched) {
  const auto current = [&] {
    return self && !self->disposed && self->_stillOpen(chatId, opened) && self->watchGen == watched;
  };
  auto api = self->api;
  Json body{{"allow", allow}, {"scope", chat ? "chat" : "once"}};
  Json answer;
  std::exception_ptr failure;
  try {
    auto call = api->call(QStringLiteral("POST"), decisionPath(id), std::move(body));
    answer = co_await std::move(call);
    if (!answer.is_object()) throw FormatError("decision answer");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return !failure;
  if (failure) {
    if (const auto e = failureAs<ApiError>(failure)) {
      if (isNotWaiting(*e)) {
        if (!self->disposed) self->assistant().markExternalDecision(id, QStringLiteral("gone"));
        if (current()) {
          self->_resolveActionLocally(id, QStringLiteral("declined"), QStringLiteral("expired"));
          self->say(QStringLiteral("Запрос уже обработан"));
          self->_reads.start([&] { return self->loadMessages(); });
        }
        co_return true;
      }
    }
    if (current()) self->say(QStringLiteral("Не принято. ") + humanError(failure), failure);
    co_return false;
  }

  if (!self->disposed)
    self->assistant().markExternalDecision(id, allow ? QStringLiteral("allowed") : QStringLiteral("declined"));
  if (!current()) co_return true;
  if (allow)
    self->_resolveActionLocally(id, QStringLiteral("running"), QStringLiteral("allowed"));
  else
    self->_resolveActionLocally(id, QStringLiteral("declined"), QStringLiteral("declined"));
  if (const Json* autoIds = jsonFind(answer, "auto_approved_ids"); autoIds && autoIds->is_array()) {
    for (const Json& other : *autoIds) {
      if (!other.is_string() || other.get<std::string>().empty()) continue;
      const QString otherId = QString::fromStdString(other.get<std::string>());
      if (otherId == id) continue;
      self->assistant().markExternalDecision(otherId, QStringLiteral("allowed"));
      self->_resolveActionLocally(otherId, QStringLiteral("waiting"), QStringLiteral("allowed"));
    }
  }
  if (!jsonPresent(answer, "turn")) {
    self->notifyListeners();
    if (!self->liveTurn.is_null()) co_return true;
  } else {
    self->_followDecidedTurn(answer["turn"]);
  }

  const quint64 following = self->watchGen;
  try {
    auto load = self->loadMessages();
    co_await std::move(load);
  } catch (...) {
    if (self && !self->disposed && self->_stillOpen(chatId, opened) && self->watchGen == following) {
      self->lostReplyMark = std::make_pair(chatId, opened);
      self->say(QStringLiteral("Решение сохранено. Не удалось обновить историю. ") +
                    humanError(std::current_exception()),
                std::current_exception());
    }
  }
  co_return true;
}

QCoro::Task<bool> AppState::decide(Json action, bool allow, bool chat) {
  const auto chatId = currentThreadId();
  const quint64 opened = openGen, watched = watchGen;
  const auto id = jsonString(action, "id");
  if (disposed || !currentThread.is_object() || !chatId || !id || decidingActionIds.contains(*id))
    co_return false;
  QPointer<AppState> self(this);
  decidingActionIds.insert(*id);
  notifyListeners();
  bool settled = false;
  std::exception_ptr failure;
  try {
    auto sent = _sendDecision(self, *id, allow, chat, *chatId, opened, watched);
    settled = co_await std::move(sent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && !self->disposed) {
    self->decidingActionIds.remove(*id);
    self->notifyListeners();
  }
  if (failure) std::rethrow_exception(failure);
  co_return settled;
}

// ---- The assistant's approvals --------------------------------------------------------

void AppState::_onAssistantApprovalDecided(const QString& id, bool allow, const Json& answer) {
  if (disposed) return;
  if (jsonTrue(answer, "already_decided")) {
    _resolveActionLocally(id, QStringLiteral("declined"), QStringLiteral("expired"));
    notifyListeners();
    return;
  }
  if (allow)
    _resolveActionLocally(id, QStringLiteral("running"), QStringLiteral("allowed"));
  else
    _resolveActionLocally(id, QStringLiteral("declined"), QStringLiteral("declined"));
  if (!jsonIsMap(answer, "turn")) {
    notifyListeners();
    return;
  }
  const Json turn = answer["turn"];
  const auto turnChat = jsonString(turn, "thread_id");
  if (turnChat && turnChat != currentThreadId()) {
    notifyListeners();
    return;
  }
  _followDecidedTurn(turn);
  if (currentThread.is_object()) _reads.start([&] { return loadMessages(); });
}

void AppState::_syncAssistantThreadApprovals(const QString& threadId) {
  auto& hub = assistant();
  if (!hub.isThread(threadId)) {
    hub.clearLocalThreadWaiting();
    return;
  }
  Json all = flatActions(actionsByTurn);
  for (const Json& a : liveActions(*this)) all.push_back(a);
  Json mapped = Json::array();
  for (const Json& a : all) {
    if (jsonString(a, "status") == kWaiting && jsonPresent(a, "decision")) {
      const bool declined = jsonString(a, "decision") == QLatin1String("declined");
      mapped.push_back(marked(a, declined ? QStringLiteral("declined") : QStringLiteral("running"), std::nullopt));
    } else {
      mapped.push_back(a);
    }
  }
  hub.syncThreadActions(mapped);
}

// ---- The assistant's chat record ---------------------------------------------------------

void AppState::syncAssistantThread(const Json& info) {
  const Json* stateOf = jsonFind(info, "state");
  auto chatId = stateOf ? jsonNonEmpty(*stateOf, "thread_id") : std::nullopt;
  if (!chatId) chatId = assistant().threadId();
  if (!chatId) return;
  const Json* settingsOf = jsonFind(info, "settings");
  const Json settings = settingsOf && settingsOf->is_object() ? *settingsOf : Json::object();

  auto model = jsonNonEmpty(settings, "chat_model");
  if (!model)
    if (const Json* recommended = jsonFind(info, "recommended")) model = jsonNonEmpty(*recommended, "chat");
  if (model && !modelList().empty()) {
    if (auto resolved = _resolveModelId(model)) {
      model = resolved;
    } else {
      bool automatic = false;
      for (const Json& m : modelList())
        if (auto id = jsonString(m, "id"); id && providers::isAutoModel(*id)) automatic = true;
      model = automatic ? std::optional<QString>(QStringLiteral("auto")) : _firstSubscriptionModel();
    }
  }
  QString title = jsTrim(jsonString(settings, "name").value_or(QString()));
  if (title.isEmpty()) title = QStringLiteral("Помощник");

  const auto patch = [&](const Json& record) {
    Json out = record;
    out["title"] = jsonKey(title);
    out["executor_id"] = settings.value("executor_id", Json());
    out["access"] = settings.value("access", Json());
    if (model) {
      if (jsonString(record, "model") != model) out["effort"] = nullptr;
      out["model"] = jsonKey(*model);
    }
    return out;
  };

  Json patched;
  if (currentThreadId() == chatId && currentThread.is_object()) {
    currentThread = patch(currentThread);
    patched = currentThread;
    if (model && composerModel != model) {
      _modelOnAssistantSync();
      composerModel = model;
    }
  }
  if (const Json* row = jsonRowWithId((*_threads), *chatId)) {
    const Json next = patch(*row);
    Json rows = Json::array();
    for (const Json& r : (*_threads)) rows.push_back(jsonString(r, "id") == chatId ? next : r);
    setThreads(std::move(rows));
    if (patched.is_null()) patched = next;
  }
  if (threadPaging() && !patched.is_null()) {
    threadLists().observe(patched);
    notifyListeners();
  } else if (!patched.is_null()) {
    notifyListeners();
  }
}
