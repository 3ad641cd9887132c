// A new reply to what the open chat holds: after an edited message, for the
// last user message again, or after a reply that ended without an answer;
// and the gates the chat screen asks before offering these.

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

QString chatPath(const QString& id) { return QStringLiteral("/v1/threads/") + pathSegment(id); }

Json textOrNull(const std::optional<QString>& text) { return text ? jsonValue(*text) : Json(); }

std::optional<std::pair<int, QString>> apiFailure(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    return std::make_pair(e->status, e->message);
  }
  return std::nullopt;
}

bool isRunningTurn(const Json& turn) {
  const auto status = jsonString(turn, "status");
  return status == QStringLiteral("pending") || status == QStringLiteral("running");
}

bool isUser(const Json& message) { return jsonString(message, "role") == QStringLiteral("user"); }

void reloadLists(AppState& s) {
  quietly(s.loadProjects());
  quietly(s.loadThreads());
}

}  // namespace

AppState::RedoRun AppState::_redoBegin(const QString& chatId) const {
  return RedoRun{chatId, openGen, watchGen, _sendModelFor(chatId), _sendEffortFor(chatId)};
}

bool AppState::_redoCurrent(const RedoRun& run) const {
  return !disposed && _stillOpen(run.chatId, run.opened) && watchGen == run.watching;
}

void AppState::_redoRefused(const RedoRun& run, std::exception_ptr error) {
  const auto api = apiFailure(error);
  const bool host = isHostModel(run.model);
  if (!(host && api && api->second == QStringLiteral("sponsor_budget")))
    say(humanError(error), error);
  if (host) _fedSendError(nullptr, error, run.chatId, true);
  _reloadModelsOnForbidden(error);
}

void AppState::_redoFollow(const Json& turn) {
  const auto turnId = jsonString(turn, "id");
  if (!turnId) return;
  _seedWatchMeta(*turnId, turn.value("model", Json()), jsonIsMap(turn, "route_meta") ? turn["route_meta"] : Json());
  watch(*turnId);
}

// ---- Edit --------------------------------------------------------------------------

QCoro::Task<bool> AppState::edit(Json message, QString text) {
  const auto chatId = currentThreadId();
  const auto messageId = jsonNonEmpty(message, "id");
  if (disposed || !chatId || !composerModel || !liveTurn.is_null() || jsTrim(text).isEmpty() ||
      !messageId)
    co_return false;
  QPointer<AppState> self(this);
  auto a = api;
  const RedoRun run = _redoBegin(*chatId);
  const Json body{{"id", jsonKey(newId())},
                  {"text", jsonKey(text)},
                  {"model", textOrNull(run.model)},
                  {"effort", textOrNull(run.effort)}};
  std::exception_ptr failure;
  Json answer;
  try {
    auto post = a->call(QStringLiteral("POST"),
                        chatPath(*chatId) + QStringLiteral("/messages/") + pathSegment(*messageId) +
                            QStringLiteral("/edit"),
                        body);
    answer = co_await std::move(post);
    if (!answer.is_object() || !jsonIsMap(answer, "message")) throw FormatError("answer");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;

  if (failure) {
    if (!_redoCurrent(run)) co_return false;
    _redoRefused(run, failure);
    if (const auto api = apiFailure(failure); api && api->first == 409) {
      try {
        auto load = loadMessages();
        co_await std::move(load);
      } catch (...) {
        logDropped(lcArea(), "loadMessages");
      }
    }
    co_return false;
  }
  if (!_redoCurrent(run)) co_return false;

  const Json turn = jsonIsMap(answer, "turn") ? answer["turn"] : Json();
  _ownChoice(*chatId, run.model, textOrNull(run.effort));
  if (!turn.is_null()) _rearmLocalAutopilot();

  Json edited = answer["message"];
  const Json* had = jsonFind(message, "attachments");
  edited["attachments"] = had && had->is_array() ? *had : Json::array();
  Json kept = Json::array();
  for (const Json& m : messages) {
    if (jsonString(m, "id") == messageId) break;
    kept.push_back(m);
  }
  kept.push_back(std::move(edited));
  messages = std::move(kept);
  ++messagesRevision;
  _knownUpToShown();

  unansweredTurn = Json();
  _madeTurn(turn);
  notifyListeners();
  reloadLists(*this);
  _redoFollow(turn);
  co_return true;
}

// ---- Regenerate -------------------------------------------------------------------

QCoro::Task<> AppState::regenerate() {
  const auto chatId = currentThreadId();
  if (disposed || !chatId || !composerModel || !liveTurn.is_null()) co_return;
  QPointer<AppState> self(this);
  auto a = api;
  const RedoRun run = _redoBegin(*chatId);
  const Json body{{"model", textOrNull(run.model)},
                  {"effort", textOrNull(run.effort)},
                  {"id", jsonKey(newId())}};
  std::exception_ptr failure;
  Json turn;
  try {
    auto post =
        a->call(QStringLiteral("POST"), chatPath(*chatId) + QStringLiteral("/regenerate"), body);
    turn = co_await std::move(post);
    if (!turn.is_object()) throw FormatError("answer");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !_redoCurrent(run)) co_return;
  if (failure) {
    _redoRefused(run, failure);
    co_return;
  }

  _ownChoice(*chatId, run.model, textOrNull(run.effort));
  _rearmLocalAutopilot();
  unansweredTurn = Json();
  qsizetype keep = 0;
  for (qsizetype i = 0; i < qsizetype(messages.size()); ++i)
    if (isUser(messages[i])) keep = i + 1;
  if (keep < qsizetype(messages.size())) {
    Json cut = Json::array();
    for (qsizetype i = 0; i < keep; ++i) cut.push_back(messages[i]);
    messages = std::move(cut);
    ++messagesRevision;
  }
  _knownUpToShown();
  _madeTurn(turn);
  notifyListeners();
  reloadLists(*this);
  _redoFollow(turn);
}

// ---- Retry ------------------------------------------------------------------------

QCoro::Task<> AppState::retry() {
  const auto chatId = currentThreadId();
  if (disposed || !chatId || !composerModel || !liveTurn.is_null() || directSending || retrying)
    co_return;
  QPointer<AppState> self(this);
  auto a = api;
  const RedoRun run = _redoBegin(*chatId);
  retrying = true;
  notifyListeners();
  struct Done {
    QPointer<AppState> self;
    ~Done() {
      if (!self) return;
      self->retrying = false;
      if (!self->disposed) self->notifyListeners();
    }
  } done{self};

  const Json body{{"model", textOrNull(run.model)}, {"effort", textOrNull(run.effort)}};
  std::exception_ptr failure;
  Json turn;
  try {
    auto post = a->call(QStringLiteral("POST"), chatPath(*chatId) + QStringLiteral("/retry"), body);
    turn = co_await std::move(post);
    if (!turn.is_object()) throw FormatError("answer");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !_redoCurrent(run)) co_return;

  if (!failure) {
    _ownChoice(*chatId, run.model, textOrNull(run.effort));
    _rearmLocalAutopilot();
    unansweredTurn = Json();
    _madeTurn(turn);
    reloadLists(*this);
    _redoFollow(turn);
    co_return;
  }

  if (const auto api = apiFailure(failure);
      api && api->first == 409 && api->second == QStringLiteral("turn_in_progress")) {
    // The server runs a turn already: follow it rather than complain.
    Json turns;
    bool listed = true;
    try {
      auto get =
          a->call(QStringLiteral("GET"), chatPath(*chatId) + QStringLiteral("/turns") + _window());
      turns = co_await std::move(get);
    } catch (...) {
      logDropped(lcArea(), "GET /v1/chats/…/turns");
      listed = false;
    }
    if (!self || !_redoCurrent(run)) co_return;
    if (listed) {
      std::optional<QString> runningId;
      if (turns.is_array())
        for (const Json& t : turns)
          if (isRunningTurn(t))
            if (auto id = jsonString(t, "id")) runningId = id;
      if (runningId) {
        unansweredTurn = Json();
        notice.clear();
        watch(*runningId);
        co_return;
      }
      try {
        auto load = loadMessages(LoadOptions{false, true});
        co_await std::move(load);
      } catch (...) {
        logDropped(lcArea(), "loadMessages");
      }
      if (!self || !_redoCurrent(run)) co_return;
    }
  }
  _redoRefused(run, failure);
}

// ---- Gates --------------------------------------------------------------------------

bool AppState::canRetry() const {
  return !unansweredTurn.is_null() && liveTurn.is_null() && !directSending && !retrying &&
         !jsonTrue(currentThread, "running") && fedRedoAllowed();
}

bool AppState::fedEditAllowed(const Json& message, bool own) const {
  return fedCanEdit(FedChat::of(currentThread), messages, message, own);
}

bool AppState::fedRedoAllowed() const {
  return fedCanRedo(FedChat::of(currentThread), messages, jsonString(me, "id"));
}
