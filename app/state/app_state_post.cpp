// Posting a message: the outbox item made from the composer, the chat it
// goes to (a local chat record for the new-chat screen), the new-chat state,
// taking back, retrying, adopting another window's messages, and the small
// builders the other sending paths share.

#include <QDateTime>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/server_words.h"
#include "state/composed_ids.h"
#include "state/app_state.h"

using platform::quietly;

namespace {

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

bool hasId(const Json& records, const Json& id) {
  for (const Json& r : records)
    if (const Json* v = jsonFind(r, "id"); v && *v == id) return true;
  return false;
}

Json jsonOf(const std::optional<QString>& text) { return text ? Json(jsonKey(*text)) : Json(); }

}  // namespace

// ---- The chat not yet made ---------------------------------------------------------

Json AppState::newChatOff() const {
  if (!newIntegrationsOff.is_array() || newIntegrationsOff.empty()) return Json();
  return newIntegrationsOff;
}

Json AppState::newChatTools() const {
  if (!newTools.is_object()) return Json();
  Json out = Json::object();
  for (auto it = newTools.begin(); it != newTools.end(); ++it)
    if (it->is_object() && !it->empty()) out[it.key()] = *it;
  return out.empty() ? Json() : out;
}

std::optional<QString> AppState::newChatAccess() const {
  if (newAgent) return newAccess;
  if (accessKnown()) return QStringLiteral("limited");
  return std::nullopt;
}

bool AppState::accessKnown() const {
  if (!currentThread.is_null()) return currentThread.is_object() && currentThread.contains("access");
  for (const Json& p : _projects)
    if (p.is_object() && p.contains("default_access")) return true;
  for (const Json& row : (*_threads))
    if (row.is_object() && row.contains("access")) return true;
  return false;
}

std::optional<QString> AppState::_validNewExecutor() const {
  if (!newExecutor) return std::nullopt;
  if (*newExecutor == QStringLiteral("server") || machine(*newExecutor)) return newExecutor;
  return std::nullopt;
}

void AppState::_newToolsUsed() {
  newTools = Json::object();
  newIntegrationsOff = Json();
}

void AppState::newChat(std::optional<QString> project) {
  if (draftFlush) draftFlush();
  _resetChatLoads();
  _stopWatching();
  _stopThreadLive();
  currentThread = Json();
  unreadFromSeq.reset();
  openedFromAssistantNotice = false;
  lastTurnModel.reset();
  lastTurnEffort.reset();
  newAgent = true;
  newConsilium = Json();
  newAccess.reset();
  newAutopilot = false;
  _newToolsUsed();
  newExecutor.reset();
  sidebarFilter = project.value_or(QStringLiteral("all"));
  messages = Json::array();
  showingKept = messagesFailed = loadingMessages = false;
  ++messagesRevision;
  _switchAttachments(Drafts::keyFor(std::nullopt, projectId()));
  actionsByTurn = Json::object();
  routeMetaByTurn = Json::object();
  effortsByTurn = Json::object();
  unansweredTurn = Json();
  notice.clear();
  noticeBad = false;
  _modelOnNewChat();
  notifyListeners();
}

// ---- Composer keys -------------------------------------------------------------------

void AppState::_switchAttachments(const QString& key) {
  if (key == composerKey) return;
  Json parked = parkedAttachments.is_object() ? parkedAttachments : Json::object();
  if (!composerAttachments.empty()) parked[jsonKey(composerKey)] = composerAttachments;
  if (!composerUploads.empty()) parkedUploads[composerKey] = composerUploads;
  composerAttachments = Json::array();
  composerUploads.clear();
  if (auto it = parked.find(jsonKey(key)); it != parked.end()) {
    if (it->is_array()) composerAttachments = *it;
    parked.erase(it);
  }
  if (auto it = parkedUploads.find(key); it != parkedUploads.end()) {
    composerUploads = std::move(*it);
    parkedUploads.erase(it);
  }
  parkedAttachments = std::move(parked);
  composerKey = key;
}

void AppState::_rekeyAttachments(const QString& from, const QString& to) {
  if (from == to) return;
  for (const UploadPtr& u : composerUploads)
    if (u->key == from) u->key = to;
  if (auto it = parkedUploads.find(from); it != parkedUploads.end()) {
    std::vector<UploadPtr> moved = std::move(*it);
    parkedUploads.erase(it);
    for (const UploadPtr& u : moved)
      if (u->key == from) u->key = to;
    auto& into = parkedUploads[to];
    into.insert(into.end(), moved.begin(), moved.end());
  }
  if (parkedAttachments.is_object())
    if (auto it = parkedAttachments.find(jsonKey(from)); it != parkedAttachments.end()) {
      Json moved = *it;
      parkedAttachments.erase(it);
      Json& into = parkedAttachments[jsonKey(to)];
      if (!into.is_array()) into = Json::array();
      if (moved.is_array())
        for (const Json& r : moved) into.push_back(r);
    }
  for (const DictationPtr& d : dictations)
    if (d->key == from) d->key = to;
  if (auto moved = dictated.find(from); moved != dictated.end()) {
    const QString text = *moved;
    dictated.erase(moved);
    if (auto into = dictated.find(to); into != dictated.end())
      *into = *into + QLatin1Char(' ') + text;
    else
      dictated.insert(to, text);
  }
  if (auto it = failedUploadCounts.find(from); it != failedUploadCounts.end()) {
    const int n = *it;
    failedUploadCounts.erase(it);
    failedUploadCounts[to] += n;
  }
  if (composerKey == from) composerKey = to;
}

void AppState::_attachmentsSent(const QString& key, const Json& records) {
  QSet<std::string> sent;
  for (const Json& r : records)
    if (auto id = jsonString(r, "id")) sent.insert(jsonKey(*id));
  auto keep = [&](const Json& list) {
    Json out = Json::array();
    if (list.is_array())
      for (const Json& r : list)
        if (!sent.contains(jsonKey(jsonString(r, "id").value_or(QString())))) out.push_back(r);
    return out;
  };
  if (key == composerKey) {
    composerAttachments = keep(composerAttachments);
    return;
  }
  if (!parkedAttachments.is_object()) return;
  auto it = parkedAttachments.find(jsonKey(key));
  if (it == parkedAttachments.end()) return;
  Json left = keep(*it);
  if (left.empty())
    parkedAttachments.erase(it);
  else
    *it = std::move(left);
}

// ---- Posting --------------------------------------------------------------------------

std::optional<QString> AppState::post(QString text, Json replyTo, std::optional<QString> replyToId,
                                      std::optional<bool> steer, std::optional<QString> typed) {
  if (disposed || _waitForModels()) return std::nullopt;
  if (choosingCount > 0) {
    say(QStringLiteral("Файлы ещё добавляются — отправьте, когда они появятся в поле"));
    return std::nullopt;
  }
  std::vector<UploadPtr> taken;
  for (const UploadPtr& u : composerUploads)
    if (u->goesWithPost()) taken.push_back(u);
  const Json attachments = composerAttachments.is_array() ? composerAttachments : Json::array();
  if (jsTrim(text).isEmpty() && attachments.empty() && taken.empty()) return std::nullopt;
  notice.clear();

  std::optional<QString> model, effort;
  const auto openId = currentThreadId();
  if (openId && _fedPlain(*openId)) {
  } else if (auto host = openId ? _fedHostFor(*openId) : std::nullopt) {
    model = host;
  } else {
    model = composerModel;
    effort = currentEffort();
  }

  const QString sendKey = Drafts::keyFor(openId, projectId());
  OutboxTarget target = _prepareOutboxThread(model, effort);
  OutboxItem item;
  item.id = newId();
  ComposedIds::of(api.get()).add(item.id);
  item.thread = target.chatId;
  item.queued = target.existing && !liveTurn.is_null();
  item.steer = item.queued ? steer : std::nullopt;
  item.text = jsTrim(text).isEmpty() ? serverwords::kFilesMarker.toString() : text;
  item.model = model;
  item.effort = effort;
  item.attachments = attachments;
  item.replyTo = replyTo.is_object() ? replyTo : Json();
  item.replyToId = replyToId;
  for (const UploadPtr& u : taken) {
    item.missing << u->name;
    u->listedAs = u->name;
  }
  item.chat = target.chat;
  item.at = QDateTime::currentDateTimeUtc();

  if (!taken.empty()) {
    heldUploads[item.id] = taken;
    std::vector<UploadPtr> rest;
    for (const UploadPtr& u : composerUploads)
      if (std::find(taken.begin(), taken.end(), u) == taken.end()) rest.push_back(u);
    composerUploads = std::move(rest);
    for (const UploadPtr& u : taken) u->itemId = item.id;
  }
  composerAttachments = Json::array();
  item.draftKey = sendKey;
  item.draftText = typed.value_or(text);
  item.draftRevision = drafts.sending(sendKey, item.draftText);
  const QString itemId = item.id;
  outbox().add(std::move(item));
  for (const UploadPtr& u : taken)
    if (u->failed) _upload(u);
  quietly(_retryOutbox());
  notifyListeners();
  return target.chatId;
}

AppState::OutboxTarget AppState::_prepareOutboxThread(const std::optional<QString>& model,
                                                      const std::optional<QString>& effort) {
  if (!currentThread.is_null()) {
    OutboxTarget target{currentThreadId().value_or(QString()), Json(), true};
    if (jsonTrue(currentThread, "local")) {
      bool carried = false;
      for (const OutboxItem& item : outbox().unsent)
        if (item.thread == target.chatId && !item.chat.is_null()) carried = true;
      if (!carried) {
        target.chat = currentThread;
        target.chat.erase("local");
      }
    }
    return target;
  }

  const QString key = Drafts::keyFor(std::nullopt, projectId());
  const QString id = newId();
  const QString now = nowText();
  Json chat{{"id", jsonKey(id)}, {"title", "Новый чат"}, {"project_id", jsonOf(projectId())}};
  if (model) chat["model"] = jsonKey(*model);
  chat["agent"] = newAgent || access() == QStringLiteral("full");
  if (newAgent && newAutopilot) {
    chat["autopilot_hours"] = 24.0;
    chat["autopilot_on"] = true;
  }
  if (auto executor = _validNewExecutor()) chat["executor"] = jsonKey(*executor);
  if (accessKnown()) chat["access"] = jsonKey(access());
  if (Json tools = newChatTools(); !tools.is_null()) chat["tools"] = tools;
  if (Json off = newChatOff(); !off.is_null()) chat["integrations_off"] = off;
  if (!newConsilium.is_null()) chat["consilium"] = newConsilium;
  chat["created_at"] = chat["updated_at"] = chat["last_user_at"] = jsonKey(now);
  chat["archived"] = false;
  chat["unread"] = false;
  chat["queued"] = nullptr;

  drafts.created(key, id);
  media_session::rekey(_wiring.get(), api, key, id);
  _rekeyAttachments(key, id);
  if (effort) _savePref(QStringLiteral("kavri.chatEffort.") + id, effort);

  Json shown = chat;
  shown["local"] = true;
  currentThread = shown;
  Json rows = Json::array({shown});
  for (const Json& row : (*_threads)) rows.push_back(row);
  setThreads(std::move(rows));

  newAgent = false;
  newAutopilot = false;
  newAccess.reset();
  _newToolsUsed();
  newExecutor.reset();
  newConsilium = Json();
  return OutboxTarget{id, chat, false};
}

// ---- Take back, retry, adopt -------------------------------------------------------------

std::optional<OutboxItem> AppState::takeFromOutbox(const QString& itemId, bool edit) {
  auto item = outbox().take(itemId);
  if (!item) {
    notifyListeners();
    return std::nullopt;
  }
  if (auto it = heldUploads.find(itemId); it != heldUploads.end()) {
    std::vector<UploadPtr> uploads = std::move(*it);
    heldUploads.erase(it);
    for (const UploadPtr& u : uploads) {
      u->itemId.reset();
      if (!edit) {
        _stop(u);
        continue;
      }
      u->key = item->thread;
      if (item->thread == composerKey)
        composerUploads.push_back(u);
      else
        parkedUploads[item->thread].push_back(u);
    }
  }
  const QString stale = humanDetail(QStringLiteral("attachment_unavailable"));
  if (edit && item->error != QStringLiteral("attachment_unavailable") && item->error != stale) {
    Json* into = &composerAttachments;
    if (item->thread != composerKey) {
      if (!parkedAttachments.is_object()) parkedAttachments = Json::object();
      into = &parkedAttachments[jsonKey(item->thread)];
      if (!into->is_array()) *into = Json::array();
    }
    for (const Json& r : item->attachments)
      if (!hasId(*into, r.value("id", Json()))) into->push_back(r);
  }
  if (outbox().waiting()) quietly(_retryOutbox());
  notifyListeners();
  return item;
}

void AppState::retryOutboxItem(const QString& id) {
  OutboxItem* item = outbox().find(id);
  if (!item || !item->error) return;
  if (item->model && !isHostModel(item->model) && !modelList().empty()) {
    const auto resolved = _resolveModelId(item->model);
    if (!resolved) {
      std::optional<QString> replacement;
      if (composerModel && _resolveModelId(composerModel))
        replacement = composerModel;
      else if (auto safe = _safeDefaultModel())
        replacement = safe;
      else
        replacement = jsonString(modelList().front(), "id");
      if (replacement && replacement != item->model) {
        item->model = replacement;
        item->effort.reset();
        outbox().touch();
      }
    } else if (*resolved != *item->model) {
      item->model = resolved;
      outbox().touch();
    }
  }
  if (item->error == QStringLiteral("upload_failed") || item->error == humanDetail(QStringLiteral("upload_failed"))) {
    item->error.reset();
    outbox().touch();
    if (auto it = heldUploads.find(id); it != heldUploads.end())
      for (const UploadPtr& u : std::vector<UploadPtr>(*it))
        if (u->failed) _upload(u);
    if (OutboxItem* again = outbox().find(id); again && !again->missing.isEmpty()) {
      notifyListeners();
      return;
    }
  } else if (!outbox().again(id)) {
    return;
  }
  quietly(_retryOutbox());
  notifyListeners();
}

int AppState::adoptWaiting(const std::optional<QString>& text, bool send) {
  if (!text || disposed || left) return 0;
  Outbox read;
  read.load(text);
  int added = 0;
  for (OutboxItem& item : read.unsent) {
    if (outbox().find(item.id)) continue;
    outbox().add(std::move(item));
    ++added;
  }
  if (added > 0) {
    notifyListeners();
    if (send && outbox().waiting()) quietly(_retryOutbox());
  }
  return added;
}

// ---- Builders ---------------------------------------------------------------------------------

Json AppState::newThreadBody(const std::optional<QString>& projectId, const std::optional<QString>& executor,
                             const std::optional<QString>& access, const std::optional<QString>& model,
                             const Json& integrationsOff, const Json& tools) {
  Json body{{"id", jsonKey(newId())}, {"project_id", jsonOf(projectId)}};
  if (model) body["model"] = jsonKey(*model);
  if (executor) body["executor"] = jsonKey(*executor);
  if (access) body["access"] = jsonKey(*access);
  if (!tools.is_null()) body["tools"] = tools;
  if (!integrationsOff.is_null()) body["integrations_off"] = integrationsOff;
  return body;
}

Json AppState::_localMessage(const QString& id, const QString& chatId, const QString& text, const Json& attachments,
                             const Json& replyTo, const std::optional<QString>& replyToId) const {
  qint64 seq = 0;
  if (!messages.empty())
    if (auto last = jsonWhole(messages.back(), "seq"); last && *last < std::numeric_limits<qint64>::max())
      seq = *last;
  Json m{{"id", jsonKey(id)},
         {"thread_id", jsonKey(chatId)},
         {"role", "user"},
         {"text", jsonKey(text)},
         {"seq", seq + 1},
         {"created_at", jsonKey(nowText())},
         {"attachments", attachments.is_array() ? attachments : Json::array()},
         {"sending", true}};
  if (replyToId) m["reply_to_id"] = jsonKey(*replyToId);
  if (!replyTo.is_null()) m["reply_to"] = replyTo;
  return m;
}

Json AppState::agentBody(bool autopilot) {
  Json body{{"agent", true}};
  if (autopilot) body["autopilot_hours"] = 24.0;
  return body;
}

void AppState::compose(const QString& text) {
  composeText = text;
  notifyListeners();
}

void AppState::insertText(const QString& text) {
  insertedText = insertedText ? *insertedText + QLatin1Char('\n') + text : text;
  notifyListeners();
}

void AppState::mediaModeSaved(const QString& chatId, const QString& mode) {
  bool changedAny = false;
  const Json value = jsonKey(mode);
  if (currentThreadId() == chatId && currentThread.value("media_mode", Json()) != value) {
    currentThread["media_mode"] = value;
    changedAny = true;
  }
  Json rows = (*_threads);
  bool rowChanged = false;
  for (Json& row : rows)
    if (jsonString(row, "id") == chatId && row.value("media_mode", Json()) != value) {
      row["media_mode"] = value;
      rowChanged = true;
    }
  if (rowChanged) setThreads(std::move(rows));
  if ((changedAny || rowChanged) && !disposed) notifyListeners();
}

void AppState::restoreMediaAttachments(const Json& records) {
  if (!composerUploads.empty()) return;
  composerAttachments = Json::array();
  if (!records.is_array()) return;
  // Kept numbers come from an earlier process; this one's uploads count
  // from 1 again, so the kept rows take fresh numbers in their order.
  for (Json r : records) {
    if (r.is_object()) r["_rowSeq"] = Upload::nextSeq();
    composerAttachments.push_back(std::move(r));
  }
}
