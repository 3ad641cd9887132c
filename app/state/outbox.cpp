#include "state/outbox.h"

#include <limits>

#include <QSet>

#include "api/api_error.h"
#include "api/human_error.h"
#include "state/drafts.h"
#include "state/session_companions.h"
#include "state/upload.h"

Q_LOGGING_CATEGORY(lcOutbox, "velmora.outbox")

namespace {

QString utcText(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs); }

// A text or null member; false when it holds another type.
bool readNullableText(const Json& map, const char* key, std::optional<QString>& out) {
  const Json* v = jsonFind(map, key);
  if (!v || v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_string()) return false;
  out = QString::fromStdString(v->get<std::string>());
  return true;
}

Json textOrNull(const std::optional<QString>& v) { return v ? Json(jsonKey(*v)) : Json(); }

}  // namespace

// ---- Items ----------------------------------------------------------------------

Json OutboxItem::body() const {
  Json ids = Json::array();
  for (const Json& a : attachments)
    if (const Json* id = jsonFind(a, "id")) ids.push_back(*id);
  Json out{{"id", jsonKey(id)},      {"text", jsonKey(text)}, {"model", textOrNull(model)},
           {"effort", textOrNull(effort)}, {"attachments", std::move(ids)}};
  if (replyToId) out["reply_to_id"] = jsonKey(*replyToId);
  return out;
}

Json OutboxItem::queueBody() const {
  Json out = body();
  if (steer) out["steer"] = *steer;
  return out;
}

Json OutboxItem::toJson() const {
  Json out{{"id", jsonKey(id)},
           {"thread", jsonKey(thread)},
           {"text", jsonKey(text)},
           {"model", textOrNull(model)},
           {"effort", textOrNull(effort)},
           {"attachments", attachments},
           {"error", textOrNull(error)},
           {"queued", queued},
           {"at", jsonKey(utcText(at))}};
  if (steer) out["steer"] = *steer;
  if (!missing.isEmpty()) {
    Json names = Json::array();
    for (const QString& n : missing) names.push_back(jsonKey(n));
    out["missing"] = std::move(names);
  }
  if (!chat.is_null()) out["chat"] = chat;
  if (replyToId) out["reply_to_id"] = jsonKey(*replyToId);
  if (!replyTo.is_null()) out["reply_to"] = replyTo;
  if (draftKey && draftRevision != 0)
    out["draft"] = Json{{"key", jsonKey(*draftKey)}, {"revision", draftRevision}, {"text", jsonKey(draftText)}};
  return out;
}

std::optional<OutboxItem> OutboxItem::fromJson(const Json& value) {
  auto id = jsonString(value, "id"), thread = jsonString(value, "thread"), text = jsonString(value, "text");
  if (!id || !thread || !text) return std::nullopt;
  OutboxItem item;
  item.id = *id;
  item.thread = *thread;
  item.text = *text;
  if (!readNullableText(value, "model", item.model) || !readNullableText(value, "effort", item.effort) ||
      !readNullableText(value, "error", item.error) || !readNullableText(value, "reply_to_id", item.replyToId))
    return std::nullopt;
  if (const Json* list = jsonFind(value, "attachments"); list && list->is_array())
    for (const Json& a : *list)
      if (a.is_object()) item.attachments.push_back(a);
  if (const Json* list = jsonFind(value, "missing"); list && list->is_array())
    for (const Json& n : *list) item.missing << jsonTextForm(n);
  item.queued = jsonTrue(value, "queued");
  if (const Json* s = jsonFind(value, "steer"); s && s->is_boolean()) item.steer = s->get<bool>();
  if (jsonIsMap(value, "chat")) item.chat = value["chat"];
  if (jsonIsMap(value, "reply_to")) item.replyTo = value["reply_to"];
  // An older record has none; one without a key is no clear, and one whose
  // revision cannot be read clears only its own text.
  if (const Json* d = jsonFind(value, "draft"); d && d->is_object()) {
    const auto key = jsonString(*d, "key");
    const Json* revision = jsonFind(*d, "revision");
    if (key && !key->isEmpty() && key->size() <= 512 && revision) {
      item.draftKey = key;
      item.draftRevision = Drafts::readRevision(*revision).value_or(Drafts::kUnreadRevision);
      item.draftText = jsonString(*d, "text").value_or(QString());
    }
  }
  item.at = QDateTime::currentDateTimeUtc();
  if (auto at = jsonString(value, "at")) {
    const QDateTime parsed = QDateTime::fromString(*at, Qt::ISODateWithMs);
    if (parsed.isValid()) item.at = parsed.toUTC();
  }
  return item;
}

// ---- The queue ------------------------------------------------------------------

void Outbox::_save() {
  if (keep)
    keep(unsent);
  else if (save)
    save(encode());
}

void Outbox::add(OutboxItem item) {
  unsent.push_back(std::move(item));
  if (busy) rerun = true;
  _save();
}

void Outbox::touch() {
  if (busy) rerun = true;
  _save();
}

QString Outbox::encode() const {
  Json list = Json::array();
  for (const OutboxItem& item : unsent) list.push_back(item.toJson());
  return QString::fromStdString(list.dump());
}

std::vector<OutboxItem> Outbox::of(const QString& chatId) const {
  std::vector<OutboxItem> out;
  for (const OutboxItem& item : unsent)
    if (item.thread == chatId) out.push_back(item);
  return out;
}

OutboxItem* Outbox::find(const QString& id) {
  for (OutboxItem& item : unsent)
    if (item.id == id) return &item;
  return nullptr;
}

bool Outbox::waiting() const {
  for (const OutboxItem& item : unsent)
    if (!item.error && item.ready()) return true;
  return false;
}

std::optional<OutboxItem> Outbox::take(const QString& id) {
  if (sendingId == id) return std::nullopt;
  for (auto it = unsent.begin(); it != unsent.end(); ++it) {
    if (it->id != id) continue;
    OutboxItem item = std::move(*it);
    it = unsent.erase(it);
    if (!item.chat.is_null())
      for (auto next = unsent.begin(); next != unsent.end(); ++next)
        if (next->thread == item.thread) {
          next->chat = item.chat;
          break;
        }
    _save();
    return item;
  }
  return std::nullopt;
}

bool Outbox::again(const QString& id) {
  OutboxItem* item = find(id);
  if (!item || !item->error) return false;
  item->error.reset();
  item->serverErrors = 0;
  _save();
  return true;
}

bool Outbox::_restore(const Json& entry) {
  auto item = OutboxItem::fromJson(entry);
  if (!item) return false;
  item->attempted = true;
  if (!item->missing.isEmpty() && !item->error) item->error = QStringLiteral("upload_lost");
  // Kept row numbers come from an earlier process, where uploads counted
  // differently: the rows take this process's numbers, in their order.
  for (Json& a : item->attachments) a["_rowSeq"] = Upload::nextSeq();
  unsent.push_back(std::move(*item));
  return true;
}

void Outbox::load(const std::optional<QString>& encoded) {
  unsent.clear();
  if (!encoded) return;
  const Json value = jsonParseOrDiscarded(*encoded);
  if (!value.is_array()) return;
  for (const Json& entry : value) _restore(entry);
}

void Outbox::load(const std::vector<Json>& entries) {
  unsent.clear();
  for (const Json& entry : entries) _restore(entry);
}

// A sent item leaves the outbox.
void Outbox::_takeSent(const QString& id, std::vector<OutboxItem>& sent) {
  for (auto it = unsent.begin(); it != unsent.end(); ++it)
    if (it->id == id) {
      sent.push_back(*it);
      unsent.erase(it);
      return;
    }
}

// A send that failed: an ended sign-in or a lost link stops the pass (true);
// else the chat's later items wait and the item keeps the error, a server
// error only from its third time.
bool Outbox::_holdFailed(OutboxItem& item, std::exception_ptr failure, QSet<QString>& held) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    if (e.status == 401) {
      authFailed = true;
      return true;
    }
    if (isOffline(failure)) {
      offline = true;
      return true;
    }
    held.insert(item.thread);
    if (e.status >= 500 && ++item.serverErrors < 3) return false;
    if (e.message != QLatin1String("turn_in_progress")) item.error = humanDetail(e.message, e.status);
  } catch (...) {
    if (isOffline(failure)) {
      offline = true;
      return true;
    }
    held.insert(item.thread);
    item.error = humanError(failure);
  }
  return false;
}

QCoro::Task<std::vector<OutboxItem>> Outbox::flush(Send send) {
  std::vector<OutboxItem> sent;
  if (busy) {
    rerun = true;
    co_return sent;
  }
  auto alive = _alive;
  busy = true;
  authFailed = offline = false;
  bool stopped = false;
  bool anyError = false;
  try {
    do {
      rerun = false;
      QSet<QString> held;
      QStringList order;
      for (const OutboxItem& item : unsent) order << item.id;
      for (const QString& id : order) {
        OutboxItem* item = find(id);
        if (!item || held.contains(item->thread)) continue;
        if (item->error || !item->ready()) {
          held.insert(item->thread);
          continue;
        }
        sendingId = id;
        if (changed) changed();
        std::exception_ptr failure;
        try {
          auto task = send(*item);
          co_await std::move(task);
        } catch (...) {
          failure = std::current_exception();
        }
        if (!*alive) co_return sent;
        // The item being sent cannot be taken, so it is still here.
        item = find(id);
        if (!failure) {
          if (item) _takeSent(id, sent);
        } else if (item) {
          stopped = _holdFailed(*item, failure, held);
        }
        sendingId.reset();
        if (changed) changed();
        if (stopped) break;
      }
    } while (rerun && !stopped);
  } catch (const std::exception& e) {
    qCWarning(lcOutbox, "the send pass stopped: %s; unsent items stay for the next one", e.what());
  } catch (...) {
    qCWarning(lcOutbox, "the send pass stopped; unsent items stay for the next one");
  }
  if (!*alive) co_return sent;
  busy = rerun = false;
  for (const OutboxItem& item : unsent) anyError |= bool(item.error);
  if (!sent.empty() || anyError) _save();
  co_return sent;
}
