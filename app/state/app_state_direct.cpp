// Sending past the outbox: the direct send (creating a new chat and sending
// its settings first), the chat's queue behind a running reply, taking the
// queued message back or sending it at once, and an outbox item let go
// without its failed uploads.

#include <QSet>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/media_api.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/quiet_send_error.h"
#include "core/failures.h"

using platform::quietly;

namespace {

const char* const kKeptOffline = "Нет связи — сообщение отправится само, когда она появится";

QString chatPath(const QString& id) { return QStringLiteral("/v1/threads/") + pathSegment(id); }

// A call whose answer must be a map.
QCoro::Task<Json> callMap(std::shared_ptr<Api> api, QString method, QString path,
                          std::optional<Json> body) {
  auto call = api->call(method, path, std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("answer");
  co_return answer;
}

// A media message with its id and files: its job's flow, else its route.
QCoro::Task<Json> postMedia(std::shared_ptr<Api> api, QString chatId, MediaSend send, QString messageId,
                            Json attachments) {
  *send.sent = attachments;
  Json body = send.completed(messageId, attachments);
  if (send.flow) {
    auto job = send.flow(std::move(chatId), std::move(body), send.shown);
    co_return co_await std::move(job);
  }
  auto post = MediaApi::of(api).post(std::move(chatId), send.route, std::move(body));
  co_return co_await std::move(post);
}

// The server's word of an ApiError; none for other failures.
std::optional<QString> apiMessage(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    return e->message;
  }
  return std::nullopt;
}

bool isQuiet(std::exception_ptr error) {
  if (failureAs<QuietSendError>(error)) {
    return true;
  }
  return false;
}

Json effortJson(const std::optional<QString>& effort) {
  return effort ? jsonValue(*effort) : Json();
}

}  // namespace

// ---- Direct send ------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::send(QString text) {
  return send(std::move(text), SendOptions());
}

QCoro::Task<std::optional<QString>> AppState::send(QString text, SendOptions options) {
  if (disposed) co_return std::nullopt;
  const bool media = options.media.has_value();
  if (!media && _waitForModels()) co_return std::nullopt;
  const bool withFiles = media ? options.media->withFiles : options.withFiles;
  const Json attachments = withFiles && composerAttachments.is_array() ? composerAttachments : Json::array();
  if (_sendRefused(text, attachments, media, withFiles)) co_return std::nullopt;
  DirectSend run = _startDirectSend(std::move(text), attachments, std::move(options));

  std::exception_ptr failure;
  try {
    bool ready = false;
    if (run.chatId)
      ready = co_await _sendHeldSettings(run);
    else
      ready = co_await _createChatFor(run);
    if (!ready) co_return std::nullopt;
    co_return co_await _postDirect(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!run.self) co_return std::nullopt;
  co_return co_await _directSendFailed(run, failure);
}

bool AppState::DirectSend::gone() const {
  if (!self) return true;
  if (self->disposed) self->directSending = false;
  return self->disposed;
}

// Says why a send cannot go now; true when it is refused.
bool AppState::_sendRefused(const QString& text, const Json& attachments, bool media, bool withFiles) {
  if (jsTrim(text).isEmpty() && attachments.empty()) return true;
  if (withFiles && uploading() > 0) {
    say(QStringLiteral("Файлы ещё загружаются — подождите и отправьте снова"));
    return true;
  }
  if (!media && !liveTurn.is_null()) {
    say(QStringLiteral("Ответ ещё пишется — дождитесь конца или поставьте сообщение в очередь"));
    return true;
  }
  return directSending;
}

AppState::DirectSend AppState::_startDirectSend(QString text, const Json& attachments, SendOptions options) {
  DirectSend run;
  run.self = this;
  run.api = api;
  if (jsTrim(text).isEmpty()) text = serverwords::kFilesMarker.toString();
  directSending = true;
  notice.clear();
  notifyListeners();

  run.messageId = newId();
  run.draftKey = composerKey;
  run.chatId = currentThreadId();
  run.model = _sendModelFor(run.chatId.value_or(QString()));
  run.effort = _sendEffortFor(run.chatId.value_or(QString()));
  run.opened = openGen;
  run.replyTo = options.replyTo.is_object() ? options.replyTo : Json();
  run.media = options.media.has_value();
  run.text = text;
  run.attachments = attachments;
  OutboxItem& item = run.item;
  item.id = run.messageId;
  item.text = text;
  item.model = run.model;
  item.effort = run.effort;
  item.attachments = attachments;
  item.replyTo = run.replyTo;
  item.replyToId = options.replyToId;
  run.options = std::move(options);
  return run;
}

// A new chat with the new-chat screen's choices as they were when the user
// sent; false when the session went away meanwhile.
QCoro::Task<bool> AppState::_createChatFor(DirectSend& run) {
  const std::optional<QString> project = projectId();
  const QString newKey = Drafts::keyFor(std::nullopt, project);
  const bool agent = newAgent, autopilot = newAutopilot;
  const Json consilium = newConsilium;
  Json body = newThreadBody(project, _validNewExecutor(), newChatAccess(), run.model, newChatOff(),
                            newChatTools());
  auto create = callMap(run.api, QStringLiteral("POST"), QStringLiteral("/v1/threads"), std::move(body));
  const Json made = co_await std::move(create);
  if (run.gone()) co_return false;
  const auto id = jsonNonEmpty(made, "id");
  if (!id) throw FormatError("answer");
  run.chatId = id;
  _newToolsUsed();
  const bool looking = currentThread.is_null() && composerKey == newKey;
  drafts.created(newKey, *id);
  // A studio prompt on its way is the new chat's now.
  if (const QString held = drafts.held.take(newKey); !held.isEmpty()) drafts.held.insert(*id, held);
  media_session::rekey(_wiring.get(), api, newKey, *id);
  _rekeyAttachments(newKey, *id);
  if (run.draftKey == newKey) run.draftKey = *id;
  if (run.effort) _savePref(QStringLiteral("kavri.chatEffort.") + *id, run.effort);
  if (looking) currentThread = made;
  // Both wait as pending until their call succeeds, so a failure of the
  // first loses neither.
  if (agent) pendingAgent.insert(*id, agentBody(autopilot));
  if (!consilium.is_null()) {
    if (looking) newConsilium = Json();
    pendingConsilium.insert(*id, consilium);
  }
  if (agent) {
    auto patch = callMap(run.api, QStringLiteral("PATCH"), chatPath(*id), agentBody(autopilot));
    const Json record = co_await std::move(patch);
    if (run.gone()) co_return false;
    pendingAgent.remove(*id);
    if (currentThreadId() == id) {
      currentThread = record;
      newAgent = false;
      newAutopilot = false;
    }
  }
  if (!consilium.is_null()) {
    auto put = callMap(run.api, QStringLiteral("PUT"), chatPath(*id) + QStringLiteral("/consilium"),
                       _consiliumBody(consilium));
    const Json record = co_await std::move(put);
    if (run.gone()) co_return false;
    pendingConsilium.remove(*id);
    _settleChatRecord(*id, record);
  }
  co_return true;
}

// The chat's settings still waiting to be sent go first; false when the
// session went away meanwhile.
QCoro::Task<bool> AppState::_sendHeldSettings(DirectSend& run) {
  const QString id = *run.chatId;
  if (auto it = pendingConsilium.constFind(id); it != pendingConsilium.constEnd()) {
    auto put = callMap(run.api, QStringLiteral("PUT"), chatPath(id) + QStringLiteral("/consilium"),
                       _consiliumBody(*it));
    const Json record = co_await std::move(put);
    if (run.gone()) co_return false;
    pendingConsilium.remove(id);
    _settleChatRecord(id, record);
  }
  if (auto it = pendingAgent.constFind(id); it != pendingAgent.constEnd()) {
    auto patch = callMap(run.api, QStringLiteral("PATCH"), chatPath(id), *it);
    const Json record = co_await std::move(patch);
    if (run.gone()) co_return false;
    pendingAgent.remove(id);
    _settleChatRecord(id, record);
  }
  co_return true;
}

// The settings answer becomes the open chat while it is that chat.
void AppState::_settleChatRecord(const QString& id, const Json& record) {
  if (currentThreadId() == id) currentThread = record;
}

QCoro::Task<std::optional<QString>> AppState::_postDirect(DirectSend& run) {
  const QString id = *run.chatId;
  run.item.thread = id;
  if (_joinChatOutbox(run)) co_return id;
  _showLocalSend(run);

  Json answer;
  if (!run.media) {
    auto post = callMap(run.api, QStringLiteral("POST"), chatPath(id) + QStringLiteral("/messages"),
                        run.item.body());
    answer = co_await std::move(post);
  } else {
    auto job = postMedia(run.api, id, *run.options.media, run.messageId, run.attachments);
    answer = co_await std::move(job);
  }
  if (run.gone()) co_return std::nullopt;
  _directSent(run, answer);
  co_return id;
}

// Behind messages of this chat still waiting to go: it joins them.
bool AppState::_joinChatOutbox(DirectSend& run) {
  const QString& id = run.item.thread;
  if (run.media || outbox().of(id).empty()) return false;
  outbox().add(run.item);
  _attachmentsSent(run.draftKey, run.attachments);
  quietly(_retryOutbox());
  directSending = false;
  notifyListeners();
  return true;
}

void AppState::_showLocalSend(DirectSend& run) {
  const QString id = run.item.thread;
  if (!_stillOpen(id, run.opened)) return;
  messages.push_back(
      _localMessage(run.messageId, id, run.text, run.attachments, run.replyTo, run.options.replyToId));
  ++messagesRevision;
  run.shownLocal = true;
  if (!run.media) _attachmentsSent(run.draftKey, run.attachments);
  if (run.options.shown) run.options.shown(id);
  notifyListeners();
}

// The server took the message: the local copy settles and its turn is followed.
void AppState::_directSent(const DirectSend& run, const Json& answer) {
  const QString id = run.item.thread;
  const bool media = run.media;
  const Json turn = jsonIsMap(answer, "turn") ? answer["turn"] : Json();

  if (!media) {
    _attachmentsSent(run.draftKey, run.attachments);
    if (!turn.is_null()) _ownChoice(id, run.model, effortJson(run.effort));
  }
  if (isHostModel(run.model)) quietly(loadFedSponsor(id));
  quietly(loadProjects());
  quietly(loadThreads());

  if (_stillOpen(id, run.opened)) {
    if (!media && !turn.is_null()) _rearmLocalAutopilot();
    const Json message = jsonIsMap(answer, "message") ? answer["message"] : Json();
    if (!message.is_null()) _settleLocal(message);
    if (media && jsonIsMap(answer, "reply")) _settleLocal(answer["reply"]);
    ++messagesRevision;
    if (!turn.is_null()) {
      Json copy = turn;
      if (!jsonPresent(copy, "user_message_id"))
        copy["user_message_id"] = message.is_null() ? jsonValue(run.messageId) : message.value("id", Json());
      _madeTurn(copy);
    }
    unansweredTurn = Json();
    if (auto turnId = jsonString(turn, "id")) {
      _seedWatchMeta(*turnId, turn.value("model", Json()),
                     jsonIsMap(turn, "route_meta") ? turn["route_meta"] : Json());
      watch(*turnId, run.messageId);
    }
  }
  directSending = false;
  notifyListeners();
}

// A failed send: queued behind a running reply, kept for the outbox while
// offline, else said and the attachments given back; other errors rethrown.
QCoro::Task<std::optional<QString>> AppState::_directSendFailed(DirectSend& run, std::exception_ptr failure) {
  if (disposed) {
    directSending = false;
    co_return std::nullopt;
  }
  const bool media = run.media;
  _dropLocal(Json{{"id", jsonKey(run.messageId)}});
  const std::optional<QString> word = apiMessage(failure);
  if (!media && word == QStringLiteral("turn_in_progress")) {
    directSending = false;
    notifyListeners();
    auto queued = _queueInto(run.chatId, run.text, run.attachments, run.draftKey, run.model, run.effort,
                             run.replyTo, run.options.replyToId, run.messageId);
    co_return co_await std::move(queued);
  }
  if (!media && run.chatId && isOffline(failure)) {
    run.item.thread = *run.chatId;
    _keep(run.item);
    _attachmentsSent(run.draftKey, run.attachments);
    directSending = false;
    notifyListeners();
    co_return run.chatId;
  }
  const bool host = isHostModel(run.model);
  if (!isQuiet(failure) && !(host && word == QStringLiteral("sponsor_budget")))
    say(humanError(failure), failure);
  if (host && run.chatId) _fedSendError(nullptr, failure, *run.chatId);
  _reloadModelsOnForbidden(failure);
  if (word == QStringLiteral("attachment_unavailable"))
    _attachmentsSent(run.draftKey, run.attachments);
  else if (run.shownLocal && composerKey == run.draftKey)
    _giveBackAttachments(run.attachments);
  directSending = false;
  notifyListeners();
  std::rethrow_exception(failure);
}

// The attachments of a failed send return to the composer, each once.
void AppState::_giveBackAttachments(const Json& attachments) {
  QSet<QString> held;
  for (const Json& r : composerAttachments)
    if (auto rid = jsonString(r, "id")) held.insert(*rid);
  for (const Json& r : attachments) {
    const auto rid = jsonString(r, "id");
    if (!rid || held.contains(*rid)) continue;
    composerAttachments.push_back(r);
    held.insert(*rid);
  }
}

void AppState::_dropLocal(const Json& local) {
  const auto id = jsonString(local, "id");
  if (!id || !messages.is_array()) return;
  for (auto it = messages.begin(); it != messages.end(); ++it)
    if (jsonString(*it, "id") == id && jsonTrue(*it, "sending")) {
      messages.erase(it);
      ++messagesRevision;
      return;
    }
}

void AppState::_keep(OutboxItem item) {
  outbox().add(std::move(item));
  say(QString::fromUtf8(kKeptOffline), NoticeMark::good(FailureKind::offline));
  quietly(_retryOutbox());
}

// ---- The chat's queue ---------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppState::queue(QString text) {
  if (disposed || _waitForModels()) co_return std::nullopt;
  const auto chatId = currentThreadId();
  if (!chatId || !composerModel) co_return std::nullopt;
  const auto model = _sendModelFor(*chatId);
  const auto effort = _sendEffortFor(*chatId);
  if (jsTrim(text).isEmpty()) co_return std::nullopt;
  auto into =
      _queueInto(chatId, text, Json::array(), composerKey, model, effort, Json(), std::nullopt);
  co_return co_await std::move(into);
}

QCoro::Task<std::optional<QString>> AppState::_queueInto(
    std::optional<QString> chatId, QString text, Json attachments, QString draftKey,
    std::optional<QString> model, std::optional<QString> effort, Json replyTo,
    std::optional<QString> replyToId, std::optional<QString> id) {
  if (!attachments.is_array()) attachments = Json::array();
  if (!chatId || !model || (jsTrim(text).isEmpty() && attachments.empty())) co_return std::nullopt;
  QPointer<AppState> self(this);
  auto a = api;
  OutboxItem item;
  item.id = id.value_or(newId());
  item.thread = *chatId;
  item.text = jsTrim(text).isEmpty() ? serverwords::kFilesMarker.toString() : text;
  item.model = model;
  item.effort = effort;
  item.attachments = attachments;
  item.replyTo = replyTo.is_object() ? replyTo : Json();
  item.replyToId = replyToId;
  item.queued = true;

  if (!outbox().of(*chatId).empty()) {
    outbox().add(item);
    _attachmentsSent(draftKey, attachments);
    quietly(_retryOutbox());
    notifyListeners();
    co_return chatId;
  }

  const quint64 opened = openGen;
  std::exception_ptr failure;
  try {
    auto post = callMap(a, QStringLiteral("POST"), chatPath(*chatId) + QStringLiteral("/queue"),
                        item.queueBody());
    const Json answer = co_await std::move(post);
    if (!self || disposed) co_return std::nullopt;
    _attachmentsSent(draftKey, attachments);
    const bool open = _stillOpen(*chatId, opened);
    if (open) currentThread = _queuedInto(currentThread, answer);
    notifyListeners();
    if (open && liveTurn.is_null()) _followQueued();
    co_return chatId;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || disposed) co_return std::nullopt;
  if (isOffline(failure)) {
    _keep(item);
    _attachmentsSent(draftKey, attachments);
    notifyListeners();
    co_return chatId;
  }
  say(humanError(failure), failure);
  _reloadModelsOnForbidden(failure);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppState::unqueue() {
  const auto chatId = currentThreadId();
  if (disposed || !chatId) co_return std::nullopt;
  QPointer<AppState> self(this);
  auto a = api;
  const quint64 opened = openGen;
  Json answer;
  try {
    auto remove = a->call(QStringLiteral("DELETE"), chatPath(*chatId) + QStringLiteral("/queue"));
    answer = co_await std::move(remove);
  } catch (...) {
    if (self && !disposed) say(humanError(std::current_exception()), std::current_exception());
    co_return std::nullopt;
  }
  if (!self || disposed) co_return std::nullopt;
  if (_stillOpen(*chatId, opened)) {
    Json chat = currentThread;
    for (const char* key : {"queued", "queued_count", "queued_error", "queued_kind"})
      chat[key] = nullptr;
    currentThread = std::move(chat);
  }
  notifyListeners();
  co_return jsonString(answer, "text");
}

QCoro::Task<> AppState::sendQueuedNow() {
  const auto chatId = currentThreadId();
  if (disposed || !chatId) co_return;
  QPointer<AppState> self(this);
  const quint64 opened = openGen, watching = watchGen;
  auto stopping = stop();
  co_await std::move(stopping);
  if (!self || disposed) co_return;
  if (_stillOpen(*chatId, opened) && watchGen == watching) _followQueued();
}

QCoro::Task<bool> AppState::sendFromBlock(QString text) {
  if (disposed || jsTrim(text).isEmpty() || jsonTrue(currentThread, "archived")) co_return false;
  std::optional<QString> went;
  try {
    if (liveTurn.is_null()) {
      SendOptions options;
      options.withFiles = false;
      auto direct = send(text, std::move(options));
      went = co_await std::move(direct);
    } else {
      auto queued = queue(text);
      went = co_await std::move(queued);
    }
  } catch (...) {
    // The send has told the user already.
    co_return false;
  }
  co_return went.has_value();
}

// ---- An outbox item without its failed uploads ---------------------------------------

void AppState::sendWithoutMissing(const QString& itemId) {
  OutboxItem* item = outbox().find(itemId);
  if (!item || item->missing.isEmpty()) return;
  if (auto it = heldUploads.find(itemId); it != heldUploads.end()) {
    const std::vector<UploadPtr> uploads = std::move(*it);
    heldUploads.erase(it);
    for (const UploadPtr& u : uploads) {
      u->itemId.reset();
      _stop(u);
    }
  }
  item = outbox().find(itemId);
  if (!item) return;
  item->missing.clear();
  if (item->text != serverwords::kFilesMarker || !item->attachments.empty()) {
    item->error.reset();
    item->serverErrors = 0;
    outbox().touch();
  } else {
    outbox().take(itemId);
  }
  if (outbox().waiting()) quietly(_retryOutbox());
  notifyListeners();
}
