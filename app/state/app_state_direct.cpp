// Sending past the outbox: the direct send (creating a new chat and sending
// its settings first), the chat's queue behind a running reply, taking the
// queued message back or sending it at once, and an outbox item let go
// without its failed uploads.

#include <QSet>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/quiet_send_error.h"
#include "core/failures.h"

using platform::quietly;

namespace {

const char* const kPlaceholder = "Посмотри вложения.";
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
  const bool media = bool(options.media);
  if (!media && _waitForModels()) co_return std::nullopt;
  const bool withFiles = options.withFiles;
  const Json attachments =
      withFiles && composerAttachments.is_array() ? composerAttachments : Json::array();
  if (jsTrim(text).isEmpty() && attachments.empty()) co_return std::nullopt;
  if (withFiles && uploading() > 0) {
    say(QStringLiteral("Файлы ещё загружаются — подождите и отправьте снова"));
    co_return std::nullopt;
  }
  if (!media && !liveTurn.is_null()) {
    say(QStringLiteral("Ответ ещё пишется — дождитесь конца или поставьте сообщение в очередь"));
    co_return std::nullopt;
  }
  if (directSending) co_return std::nullopt;

  QPointer<AppState> self(this);
  auto a = api;
  if (jsTrim(text).isEmpty()) text = QString::fromUtf8(kPlaceholder);
  directSending = true;
  notice.clear();
  notifyListeners();

  const QString messageId = newId();
  QString draftKey = composerKey;
  std::optional<QString> chatId = currentThreadId();
  const std::optional<QString> model = _sendModelFor(chatId.value_or(QString()));
  const std::optional<QString> effort = _sendEffortFor(chatId.value_or(QString()));
  const quint64 opened = openGen;
  const Json replyTo = options.replyTo.is_object() ? options.replyTo : Json();
  OutboxItem item;
  item.id = messageId;
  item.text = text;
  item.model = model;
  item.effort = effort;
  item.attachments = attachments;
  item.replyTo = replyTo;
  item.replyToId = options.replyToId;
  bool shownLocal = false;

  // Whether the session went away during the last wait; then nothing more happens.
  auto gone = [&] {
    if (!self) return true;
    if (disposed) directSending = false;
    return disposed;
  };
  // The settings answer becomes the open chat while it is that chat.
  auto settle = [&](const QString& id, const Json& record) {
    if (currentThreadId() == id) currentThread = record;
  };

  std::exception_ptr failure;
  try {
    if (!chatId) {
      // The new-chat screen's choices as they were when the user sent.
      const std::optional<QString> project = projectId();
      const QString newKey = Drafts::keyFor(std::nullopt, project);
      const bool agent = newAgent, autopilot = newAutopilot;
      const Json consilium = newConsilium;
      Json body = newThreadBody(project, _validNewExecutor(), newChatAccess(), model, newChatOff(),
                                newChatTools());
      auto create =
          callMap(a, QStringLiteral("POST"), QStringLiteral("/v1/threads"), std::move(body));
      const Json made = co_await std::move(create);
      if (gone()) co_return std::nullopt;
      const auto id = jsonNonEmpty(made, "id");
      if (!id) throw FormatError("answer");
      chatId = id;
      _newToolsUsed();
      const bool looking = currentThread.is_null() && composerKey == newKey;
      drafts.created(newKey, *id);
      MediaComposer::of(api.get()).rekey(newKey, *id);
      _rekeyAttachments(newKey, *id);
      if (draftKey == newKey) draftKey = *id;
      if (effort) _savePref(QStringLiteral("kavri.chatEffort.") + *id, effort);
      if (looking) currentThread = made;
      // Both wait as pending until their call succeeds, so a failure of the
      // first loses neither.
      if (agent) pendingAgent.insert(*id, agentBody(autopilot));
      if (!consilium.is_null()) {
        if (looking) newConsilium = Json();
        pendingConsilium.insert(*id, consilium);
      }
      if (agent) {
        auto patch = callMap(a, QStringLiteral("PATCH"), chatPath(*id), agentBody(autopilot));
        const Json record = co_await std::move(patch);
        if (gone()) co_return std::nullopt;
        pendingAgent.remove(*id);
        if (currentThreadId() == id) {
          currentThread = record;
          newAgent = false;
          newAutopilot = false;
        }
      }
      if (!consilium.is_null()) {
        auto put = callMap(a, QStringLiteral("PUT"), chatPath(*id) + QStringLiteral("/consilium"),
                           _consiliumBody(consilium));
        const Json record = co_await std::move(put);
        if (gone()) co_return std::nullopt;
        pendingConsilium.remove(*id);
        settle(*id, record);
      }
    } else {
      const QString id = *chatId;
      if (auto it = pendingConsilium.constFind(id); it != pendingConsilium.constEnd()) {
        auto put = callMap(a, QStringLiteral("PUT"), chatPath(id) + QStringLiteral("/consilium"),
                           _consiliumBody(*it));
        const Json record = co_await std::move(put);
        if (gone()) co_return std::nullopt;
        pendingConsilium.remove(id);
        settle(id, record);
      }
      if (auto it = pendingAgent.constFind(id); it != pendingAgent.constEnd()) {
        auto patch = callMap(a, QStringLiteral("PATCH"), chatPath(id), *it);
        const Json record = co_await std::move(patch);
        if (gone()) co_return std::nullopt;
        pendingAgent.remove(id);
        settle(id, record);
      }
    }
    const QString id = *chatId;
    item.thread = id;

    // Behind messages of this chat still waiting to go: it joins them.
    if (!media && !outbox().of(id).empty()) {
      outbox().add(item);
      _attachmentsSent(draftKey, attachments);
      quietly(_retryOutbox());
      directSending = false;
      notifyListeners();
      co_return id;
    }

    if (_stillOpen(id, opened)) {
      messages.push_back(
          _localMessage(messageId, id, text, attachments, replyTo, options.replyToId));
      ++messagesRevision;
      shownLocal = true;
      if (!media) _attachmentsSent(draftKey, attachments);
      if (options.shown) options.shown(id);
      notifyListeners();
    }

    Json answer;
    if (!media) {
      auto post = callMap(a, QStringLiteral("POST"), chatPath(id) + QStringLiteral("/messages"),
                          item.body());
      answer = co_await std::move(post);
    } else {
      auto job = options.media(id, messageId, attachments);
      answer = co_await std::move(job);
    }
    if (gone()) co_return std::nullopt;
    const Json turn = jsonIsMap(answer, "turn") ? answer["turn"] : Json();

    if (!media) {
      _attachmentsSent(draftKey, attachments);
      if (!turn.is_null()) _ownChoice(id, model, effortJson(effort));
    }
    if (isHostModel(model)) quietly(loadFedSponsor(id));
    quietly(loadProjects());
    quietly(loadThreads());

    if (_stillOpen(id, opened)) {
      if (!media && !turn.is_null()) _rearmLocalAutopilot();
      const Json message = jsonIsMap(answer, "message") ? answer["message"] : Json();
      if (!message.is_null()) _settleLocal(message);
      if (media && jsonIsMap(answer, "reply")) _settleLocal(answer["reply"]);
      ++messagesRevision;
      if (!turn.is_null()) {
        Json copy = turn;
        if (!jsonPresent(copy, "user_message_id"))
          copy["user_message_id"] =
              message.is_null() ? jsonValue(messageId) : message.value("id", Json());
        _madeTurn(copy);
      }
      unansweredTurn = Json();
      if (auto turnId = jsonString(turn, "id")) {
        _seedWatchMeta(*turnId, turn.value("model", Json()),
                       jsonIsMap(turn, "route_meta") ? turn["route_meta"] : Json());
        watch(*turnId, messageId);
      }
    }
    directSending = false;
    notifyListeners();
    co_return id;
  } catch (...) {
    failure = std::current_exception();
  }

  if (!self) co_return std::nullopt;
  if (disposed) {
    directSending = false;
    co_return std::nullopt;
  }
  _dropLocal(Json{{"id", jsonKey(messageId)}});
  const std::optional<QString> word = apiMessage(failure);
  if (!media && word == QStringLiteral("turn_in_progress")) {
    directSending = false;
    notifyListeners();
    auto queued = _queueInto(chatId, text, attachments, draftKey, model, effort, replyTo,
                             options.replyToId, messageId);
    co_return co_await std::move(queued);
  }
  if (!media && chatId && isOffline(failure)) {
    item.thread = *chatId;
    _keep(item);
    _attachmentsSent(draftKey, attachments);
    directSending = false;
    notifyListeners();
    co_return chatId;
  }
  const bool host = isHostModel(model);
  if (!isQuiet(failure) && !(host && word == QStringLiteral("sponsor_budget")))
    say(humanError(failure), true);
  if (host && chatId) _fedSendError(nullptr, failure, *chatId);
  _reloadModelsOnForbidden(failure);
  if (word == QStringLiteral("attachment_unavailable")) {
    _attachmentsSent(draftKey, attachments);
  } else if (shownLocal && composerKey == draftKey) {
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
  directSending = false;
  notifyListeners();
  std::rethrow_exception(failure);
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
  say(QString::fromUtf8(kKeptOffline));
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
  item.text = jsTrim(text).isEmpty() ? QString::fromUtf8(kPlaceholder) : text;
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
  say(humanError(failure), true);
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
    if (self && !disposed) say(humanError(std::current_exception()), true);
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
  if (item->text != QString::fromUtf8(kPlaceholder) || !item->attachments.empty()) {
    item->error.reset();
    item->serverErrors = 0;
    outbox().touch();
  } else {
    outbox().take(itemId);
  }
  if (outbox().waiting()) quietly(_retryOutbox());
  notifyListeners();
}
