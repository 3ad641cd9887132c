// Flushing the outbox: the retry timer, the single-flight flush run and its
// passes, one item's send (creating its chat first when it exists only
// here) and what follows a pass.

#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/ru_plural.h"
#include "core/url_path.h"
#include "platform/atomic_file.h"
#include "platform/prefs.h"
#include "platform/worker.h"
#include "state/app_state.h"
#include "core/failures.h"
#include "state/outbox_file.h"
#include "state/session_prefs.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

const char* const kSignInAgain = "Войдите снова — неотправленные сообщения ждут на устройстве";

// A send's answer must be a map.
Json mapAnswer(Json answer) {
  if (!answer.is_object()) throw FormatError("answer");
  return answer;
}

// A repeat of a creation or message whose first answer was lost.
bool alreadyExists(const ApiError& e) { return e.status == 409 && e.message == QLatin1String("already_exists"); }

bool refusedConsilium(int status) {
  return status == 400 || (status >= 402 && status <= 428) || (status >= 430 && status <= 499);
}

// What the user is told when kept messages could not be read back, and
// where they went.
QString setAside(qsizetype count, const QString& where) {
  if (count == 1)
    return QStringLiteral("Одно неотправленное сообщение повреждено и отложено: %1").arg(where);
  return QStringLiteral("%1 %2: %3")
      .arg(ruCount(count, QStringLiteral("неотправленное сообщение"), QStringLiteral("неотправленных сообщения"),
                   QStringLiteral("неотправленных сообщений")),
           ruPlural(count, QStringLiteral("повреждено и отложено"), QStringLiteral("повреждены и отложены"),
                    QStringLiteral("повреждены и отложены")),
           where);
}

// A preference value as JSON, whatever its type; null when absent.
Json prefValue(const platform::Prefs& store, const QString& key) {
  if (auto s = store.getString(key)) return jsonValue(*s);
  if (auto b = store.getBool(key)) return *b;
  if (auto i = store.getInt(key)) return *i;
  if (auto n = store.getNumber(key)) return *n;
  if (auto list = store.getStringList(key)) {
    Json out = Json::array();
    for (const QString& item : *list) out.push_back(jsonValue(item));
    return out;
  }
  return Json();
}

// The text under key in a preference file set aside as damaged at this
// start: one too large to be read as preferences may still hold an
// outbox. Each file is looked at once per process.
QCoro::Task<std::optional<QString>> outboxInAside(QString path, QString key) {
  static QSet<QString> seen;
  if (path.isEmpty() || seen.contains(path + QLatin1Char('\n') + key)) co_return std::nullopt;
  seen.insert(path + QLatin1Char('\n') + key);
  std::function<std::optional<QString>()> job = [path, key]() -> std::optional<QString> {
    if (QFileInfo(path).size() > OutboxFile::kMaxRecordBytes) return std::nullopt;
    auto bytes = platform::readWholeFile(path, false);
    if (!bytes) return std::nullopt;
    const Json all = jsonParseOrDiscarded(*bytes);
    return all.is_object() ? jsonString(all, key.toStdString().c_str()) : std::nullopt;
  };
  co_return co_await platform::Worker::disk().run<std::optional<QString>>(std::move(job));
}

}  // namespace

Outbox& AppState::outbox() {
  if (!_outbox) {
    _outbox = std::make_unique<Outbox>();
    QPointer<AppState> self(this);
    _outbox->save = [self](const QString& encoded) {
      if (!self) return;
      if (auto key = self->_outboxKey(); key && !sessionPrefs(*self).setString(*key, encoded))
        qCWarning(lcOutbox, "the waiting messages were not saved; the last saved list stays on disk");
    };
    _outbox->changed = [self] {
      if (self) self->notifyListeners();
    };
  }
  return *_outbox;
}

QCoro::Task<> AppState::_loadOutbox() {
  QPointer<AppState> self(this);
  auto& store = sessionPrefs(*this);
  const auto key = _outboxKey();
  if (!key) co_return;
  auto* filePrefs = guest ? nullptr : dynamic_cast<platform::FilePrefs*>(&store);
  if (!filePrefs) {
    outbox().load(store.getString(*key));
    co_return;
  }
  auto box = std::make_shared<OutboxFile>(OutboxFile::folderFor(filePrefs->path(), api->server, *jsonString(me, "id")));
  auto loading = box->load();
  OutboxFile::Loaded loaded = co_await std::move(loading);
  if (!self || disposed) co_return;
  auto aside = outboxInAside(filePrefs->damagedPath(), *key);
  const std::optional<QString> salvaged = co_await std::move(aside);
  if (!self || disposed) co_return;

  QStringList damaged = loaded.damaged;
  QStringList whereAside = loaded.aside;
  std::vector<Json> entries = std::move(loaded.items);
  QSet<QString> ids;
  for (const Json& entry : entries) ids.insert(jsonString(entry, "id").value_or(QString()));
  // What an older version kept in the preferences joins behind, once each.
  bool moved = false;
  auto adopt = [&](const Json& value, const QString& from) {
    moved = true;
    Json unread = Json::array();
    if (value.is_array()) {
      for (const Json& entry : value) {
        if (!OutboxItem::fromJson(entry)) {
          const QString id = jsonString(entry, "id").value_or(QStringLiteral("(без id)"));
          qCWarning(lcOutbox) << "an unsent message in" << from << "could not be read; kept aside, id:" << id;
          damaged << id;
          unread.push_back(entry);
          continue;
        }
        const QString id = *jsonString(entry, "id");
        if (ids.contains(id)) continue;
        ids.insert(id);
        entries.push_back(entry);
      }
    } else {
      qCWarning(lcOutbox) << "the unsent messages in" << from << "are not a list; kept aside";
      damaged << from;
      unread = value;
    }
    if (!unread.is_array() || !unread.empty()) {
      whereAside << box->dir();
      box->keepAside(QStringLiteral("prefs-outbox"),
                     QByteArray::fromStdString(unread.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
  };
  if (salvaged) adopt(jsonParseOrDiscarded(*salvaged), filePrefs->damagedPath());
  if (store.contains(*key)) {
    const Json value = prefValue(store, *key);
    // A text is the stored list; any other type is kept as it is.
    const Json list = value.is_string() ? jsonParseOrDiscarded(value.get<std::string>()) : Json();
    adopt(list.is_array() ? list : value, *key);
  }

  outbox().load(entries);
  _outboxFile = box;
  outbox().keep = [self, box](const std::list<OutboxItem>& items) {
    box->save(items);
    if (self) self->_checkOutboxDisk();
  };
  // Said where it stays until read: the notice line is gone before any screen shows.
  _loadKeptNotices();
  if (!damaged.isEmpty())
    keepNotice(setAside(damaged.size(), whereAside.size() == 1 ? whereAside.front() : box->dir()));
  if (!moved) co_return;
  box->save(outbox().unsent);
  _checkOutboxDisk();
  auto flushing = box->flush();
  const bool kept = co_await std::move(flushing);
  if (!self) co_return;
  // Until the folder holds them the preference stays; the ids keep a
  // second move from doubling them.
  if (kept) store.remove(*key);
}

QCoro::Task<bool> AppState::_outboxOnDisk() {
  bool ok = true;
  if (auto box = _outboxFile) {
    auto flushing = box->flush();
    ok = co_await std::move(flushing);
  }
  auto saved = sessionPrefs(*this).flush();
  ok = co_await std::move(saved) && ok;
  co_return ok;
}

void AppState::_checkOutboxDisk() {
  if (!_outboxFile || disposed) return;
  if (_outboxDiskCheck) {
    _outboxDiskAgain = true;
    return;
  }
  _outboxDiskCheck = platform::Completion::start(_outboxDiskPass());
  if (_outboxDiskCheck->finished()) _outboxDiskCheck.reset();
}

QCoro::Task<> AppState::_outboxDiskPass() {
  QPointer<AppState> self(this);
  struct Clear {
    QPointer<AppState> self;
    ~Clear() {
      if (self) self->_outboxDiskCheck.reset();
    }
  } clear{self};
  auto box = _outboxFile;
  do {
    _outboxDiskAgain = false;
    // A flush also tries a failed write again.
    auto flushing = box->flush();
    co_await std::move(flushing);
    if (!self || disposed) co_return;
  } while (_outboxDiskAgain);
  QSet<QString> unkept = box->notKept();
  if (unkept.isEmpty()) {
    if (outboxDiskTimer) outboxDiskTimer->stop();
  } else {
    if (!outboxDiskTimer) {
      outboxDiskTimer = new QTimer(this);
      outboxDiskTimer->setSingleShot(true);
      connect(outboxDiskTimer, &QTimer::timeout, this, [this] { _checkOutboxDisk(); });
    }
    outboxDiskTimer->start(outboxDiskRetry);
  }
  if (unkept == outboxUnkept) co_return;
  outboxUnkept = std::move(unkept);
  notifyListeners();
}

void AppState::keepOutboxNow() {
  if (!_outboxFile || outboxUnkept.isEmpty()) return;
  _outboxFile->save(outbox().unsent);
  _checkOutboxDisk();
}

bool AppState::outboxKept(const QString& id) const { return !outboxUnkept.contains(id); }

std::optional<QString> AppState::_outboxKey() const {
  const auto id = jsonString(me, "id");
  if (!id) return std::nullopt;
  return QStringLiteral("kavri.outbox.") + api->server + QLatin1Char('.') + *id;
}

// ---- Retry and the flush run ------------------------------------------------------

QCoro::Task<> AppState::_retryOutbox() {
  if (disposed || left) co_return;
  if (!outboxTimer) {
    outboxTimer = new QTimer(this);
    outboxTimer->setInterval(outboxRetry);
    connect(outboxTimer, &QTimer::timeout, this, [this] { flushOutbox(); });
    outboxTimer->start();
  }
  auto run = flushOutbox();
  co_await run->settle();
}

void AppState::_cancelOutboxTimer() {
  if (!outboxTimer) return;
  outboxTimer->stop();
  outboxTimer->deleteLater();
  outboxTimer = nullptr;
}

std::shared_ptr<platform::Completion> AppState::flushOutbox() {
  if (disposed || left) return platform::Completion::done();
  if (!flushing) {
    auto run = platform::Completion::start(_flushRun());
    // A run that ended at once has already cleared `flushing`.
    if (!run->finished()) flushing = run;
    return run;
  }
  if (outbox().busy)
    outbox().touch();
  else
    flushAgain = true;
  return flushing;
}

QCoro::Task<> AppState::_flushRun() {
  QPointer<AppState> self(this);
  struct Clear {
    QPointer<AppState> self;
    ~Clear() {
      if (self) self->flushing.reset();
    }
  } clear{self};
  do {
    flushAgain = false;
    auto pass = _flushPass();
    co_await std::move(pass);
    if (!self) co_return;
  } while (flushAgain && !disposed && !left);
}

QCoro::Task<> AppState::_flushPass() {
  QPointer<AppState> self(this);
  if (disposed || left || !outbox().waiting()) {
    _cancelOutboxTimer();
    co_return;
  }
  auto pass = std::make_shared<FlushPass>();
  Outbox::Send send = [self, pass](OutboxItem& item) -> QCoro::Task<> {
    // What is about to leave is on the disk first: after a crash a message
    // the server got may go again (the server knows its id), but none is lost.
    if (!self) throw std::runtime_error("session gone");
    auto saved = self->_outboxOnDisk();
    co_await std::move(saved);
    if (!self) throw std::runtime_error("session gone");
    auto task = self->_sendItem(item, pass);
    co_await std::move(task);
  };
  auto flush = outbox().flush(std::move(send));
  const std::vector<OutboxItem> sent = co_await std::move(flush);
  if (!self || disposed || left) co_return;

  Outbox& box = outbox();
  if (box.offline)
    _linkDown();
  else if (!sent.empty())
    _linkUp();
  if (!box.waiting() || box.authFailed) _cancelOutboxTimer();
  if (box.authFailed) say(QString::fromUtf8(kSignInAgain), FailureKind::other);

  if (!sent.empty()) {
    if (noticeKind == FailureKind::offline) notice.clear();
    const auto open = currentThreadId();
    bool sentToOpen = false;
    for (const OutboxItem& item : sent) sentToOpen |= open && item.thread == *open;
    if (pass->reload && sentToOpen) {
      try {
        auto load = loadMessages(LoadOptions{false, false});
        co_await std::move(load);
      } catch (...) {
        // The sent messages are on the server; the next load shows them.
        qCWarning(lcOutbox, "the chat did not reload after a send");
      }
      if (!self || disposed || left) co_return;
    }
    quietly(loadProjects());
    quietly(loadThreads());
    if (pass->followTurn && liveTurn.is_null() && currentThreadId() == pass->followChat)
      watch(*pass->followTurn, pass->reload ? std::nullopt : pass->answered);
    if (const auto openNow = currentThreadId();
        openNow && pass->queuedChats.contains(*openNow) && liveTurn.is_null())
      _followQueued();
  }
  notifyListeners();
}

// ---- One item -------------------------------------------------------------------------

QCoro::Task<> AppState::_sendItem(OutboxItem& item, std::shared_ptr<FlushPass> pass) {
  QPointer<AppState> self(this);
  auto a = api;
  const bool first = !item.attempted;
  item.attempted = true;
  const QString chatId = item.thread;
  // The item stays in place while it is sent; the reference holds.
  try {
    if (!item.chat.is_null()) {
      auto create = _createChat(item);
      co_await std::move(create);
      if (!self) co_return;
    }
    if (item.queued) {
      auto queue = _queueItem(item, pass);
      co_await std::move(queue);
      co_return;
    }
    Json answer;
    bool toQueue = false;
    try {
      auto post = a->call(QStringLiteral("POST"),
                          QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/messages"),
                          item.body());
      answer = mapAnswer(co_await std::move(post));
    } catch (const ApiError& e) {
      if (alreadyExists(e)) {
        // Delivered before: the open chat shows it after a reload.
        pass->reload = true;
        co_return;
      }
      // A reply still runs: the message joins the chat's queue instead.
      if (e.message != QLatin1String("turn_in_progress")) {
        if (self && isHostModel(item.model)) _fedSendError(&item, std::current_exception(), chatId);
        throw;
      }
      toQueue = true;
    }
    if (!self) co_return;
    if (toQueue) {
      auto queue = _queueItem(item, pass);
      co_await std::move(queue);
      co_return;
    }
    if (isHostModel(item.model)) quietly(loadFedSponsor(chatId));
    if (currentThreadId() == chatId) _showSentItem(answer, first, chatId, *pass);
  } catch (...) {
    if (self) _reloadModelsOnForbidden(std::current_exception());
    throw;
  }
}

// The open chat shows the sent message and follows its turn; a message
// already shown, or an answer without one, reloads the chat instead.
void AppState::_showSentItem(const Json& answer, bool first, const QString& chatId, FlushPass& pass) {
  const Json* message = jsonFind(answer, "message");
  const Json* turn = jsonFind(answer, "turn");
  if (first && message && message->is_object()) {
    const auto messageId = jsonString(*message, "id");
    bool shown = false;
    for (const Json& m : messages)
      if (messageId && jsonString(m, "id") == messageId) shown = true;
    if (shown) {
      pass.reload = true;
    } else {
      messages.push_back(*message);
      ++messagesRevision;
      if (turn && turn->is_object()) {
        Json copy = *turn;
        if (!jsonPresent(copy, "user_message_id")) copy["user_message_id"] = (*message)["id"];
        _madeTurn(copy);
      }
      unansweredTurn = Json();
      pass.answered = messageId;
      _rearmLocalAutopilot();
    }
  } else {
    pass.reload = true;
  }
  if (turn && turn->is_object())
    if (auto turnId = jsonString(*turn, "id")) {
      pass.followTurn = turnId;
      pass.followChat = chatId;
    }
}

QCoro::Task<> AppState::_queueItem(OutboxItem& item, std::shared_ptr<FlushPass> pass) {
  QPointer<AppState> self(this);
  auto a = api;
  const QString chatId = item.thread;
  auto post = a->call(QStringLiteral("POST"),
                      QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/queue"),
                      item.queueBody());
  const Json answer = mapAnswer(co_await std::move(post));
  if (!self) co_return;
  pass->queuedChats.insert(chatId);
  if (currentThreadId() == chatId) currentThread = _queuedInto(currentThread, answer);
}

Json AppState::_queuedInto(const Json& chat, const Json& answer) {
  Json out = chat;
  for (const char* key : {"queued", "queued_count", "queued_kind"}) out[key] = answer.value(key, Json());
  out["queued_error"] = nullptr;
  return out;
}

std::vector<AppState::UnsentFile> AppState::filesOf(const OutboxItem& item) const {
  struct Entry {
    qint64 seq;
    UnsentFile file;
  };
  std::vector<Entry> entries;
  for (const Json& a : item.attachments) entries.push_back({jsonWhole(a, "_rowSeq").value_or(-1), a});
  if (auto it = heldUploads.constFind(item.id); it != heldUploads.constEnd())
    for (const UploadPtr& u : *it) entries.push_back({u->seq, u});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
  std::vector<UnsentFile> out;
  for (Entry& e : entries) out.push_back(std::move(e.file));
  return out;
}

void AppState::_followQueued() {
  if (auto id = currentThreadId()) quietly(_followQueuedLoop(*id));
}

QCoro::Task<> AppState::_followQueuedLoop(QString chatId) {
  QPointer<AppState> self(this);
  auto a = api;
  const quint64 opened = openGen, watching = watchGen;
  auto current = [&] {
    return self && !disposed && !left && _stillOpen(chatId, opened) && watchGen == watching && liveTurn.is_null();
  };
  if (!current()) co_return;
  for (int poll = 0; poll < 5; ++poll) {
    auto pause = _pause(std::chrono::milliseconds(600), queuePollWait, _queuePollLatch);
    co_await std::move(pause);
    if (!current()) co_return;
    Json turns;
    try {
      auto get = a->call(QStringLiteral("GET"),
                         QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/turns") + _window());
      turns = co_await std::move(get);
    } catch (...) {
      turns = Json();  // a failed poll: the next one follows
    }
    if (!current()) co_return;
    if (!turns.is_array() || turns.empty()) continue;
    const Json& last = turns.back();
    const auto status = jsonString(last, "status");
    const auto turnId = jsonString(last, "id");
    if (!turnId || (status != QStringLiteral("pending") && status != QStringLiteral("running"))) continue;
    watch(*turnId);
    const quint64 followed = watchGen;
    bool failed = false;
    try {
      auto load = loadMessages(LoadOptions{false, false});
      co_await std::move(load);
    } catch (...) {
      logDropped(lcArea(), "loading the messages of a followed turn");
      failed = true;
    }
    if (!self) co_return;
    quietly(loadProjects());
    quietly(loadThreads());
    if (failed && !disposed && _stillOpen(chatId, opened) && watchGen == followed)
      lostReplyMark = std::make_pair(chatId, opened);
    co_return;
  }
  if (!current()) co_return;
  quietly(loadProjects());
  quietly(loadThreads());
}

// ---- Creating a chat ---------------------------------------------------------------

QCoro::Task<> AppState::_createChat(OutboxItem& item) {
  QPointer<AppState> self(this);
  auto a = api;
  const Json c = item.chat;
  const QString chatId = item.thread;
  const QString path = QStringLiteral("/v1/threads/") + pathSegment(jsonString(c, "id").value_or(chatId));

  auto post = _postChatRecord(a, c, chatId, path);
  std::optional<Json> r = co_await std::move(post);
  if (!r) co_return;
  auto settle = _patchChatSettings(a, c, path, std::move(*r));
  r = co_await std::move(settle);
  if (!r) co_return;
  if (jsonIsMap(c, "consilium") && (!jsonFind(*r, "consilium") || (*r)["consilium"].is_null())) {
    auto put = _putChatConsilium(a, c, path, std::move(*r));
    r = co_await std::move(put);
    if (!r) co_return;
  }
  _sendChatNotifyMode(a, c, chatId, *r);

  if (OutboxItem* kept = outbox().find(item.id)) {
    kept->chat = Json();
    outbox().touch();
  }
  _chatMade(*r);
}

// POST of the new chat, or the server's record of a chat made before; none
// once the session is gone.
QCoro::Task<std::optional<Json>> AppState::_postChatRecord(std::shared_ptr<Api> a, const Json c, QString chatId,
                                                           QString path) {
  QPointer<AppState> self(this);
  Json body{{"id", c.value("id", Json(jsonKey(chatId)))}, {"project_id", c.value("project_id", Json())}};
  for (const char* key : {"model", "executor", "access", "tools", "integrations_off"})
    if (jsonPresent(c, key)) body[key] = c[key];
  Json r;
  bool made = false;
  try {
    auto create = a->call(QStringLiteral("POST"), QStringLiteral("/v1/threads"), body);
    r = mapAnswer(co_await std::move(create));
  } catch (const ApiError& e) {
    if (!alreadyExists(e)) throw;
    made = true;
  }
  if (!self) co_return std::nullopt;
  if (made) {
    auto read = a->call(QStringLiteral("GET"), path);
    r = mapAnswer(co_await std::move(read));
    if (!self) co_return std::nullopt;
  }
  co_return r;
}

// The settings the record lacks (agent, autopilot, access, a title given),
// in at most two rounds; none once the session is gone.
QCoro::Task<std::optional<Json>> AppState::_patchChatSettings(std::shared_ptr<Api> a, const Json c, QString path, Json r) {
  QPointer<AppState> self(this);
  for (int round = 0; round < 2; ++round) {
    Json patch = Json::object();
    if (const Json* agent = jsonFind(c, "agent"); agent && agent->is_boolean() &&
                                                   agent->get<bool>() != jsonTrue(r, "agent"))
      patch["agent"] = *agent;
    if (round == 0 && jsonTrue(c, "agent") && jsonPresent(c, "autopilot_hours") && !jsonTrue(r, "autopilot_on"))
      patch["autopilot_hours"] = c["autopilot_hours"];
    if (auto level = jsonString(c, "access"); level && r.contains("access") && r["access"] != c["access"])
      patch["access"] = c["access"];
    if (jsonTrue(c, "renamed") && (!r.contains("title") || r["title"] != c.value("title", Json())))
      patch["title"] = c.value("title", Json());
    if (patch.empty()) break;
    auto send = a->call(QStringLiteral("PATCH"), path, patch);
    r = mapAnswer(co_await std::move(send));
    if (!self) co_return std::nullopt;
  }
  co_return r;
}

// The council the chat was made with; a refusal is said and the message
// goes as an ordinary reply. None once the session is gone.
QCoro::Task<std::optional<Json>> AppState::_putChatConsilium(std::shared_ptr<Api> a, const Json c, QString path, Json r) {
  QPointer<AppState> self(this);
  try {
    auto put = a->call(QStringLiteral("PUT"), path + QStringLiteral("/consilium"), _consiliumBody(c["consilium"]));
    r = mapAnswer(co_await std::move(put));
  } catch (const ApiError& e) {
    if (!self || !refusedConsilium(e.status)) throw;
    _reloadModelsOnForbidden(std::current_exception());
    say(QStringLiteral("Консилиум не включён: ") + _consiliumError(std::current_exception()) +
            QStringLiteral(". Сообщение ушло обычным ответом."), failureKind(std::current_exception()));
  }
  if (!self) co_return std::nullopt;
  co_return r;
}

// The chat's notification mode, sent without waiting and taken into the
// record at once.
void AppState::_sendChatNotifyMode(std::shared_ptr<Api> a, const Json& c, const QString& chatId, Json& r) {
  const auto mode = _validNotifyMode(jsonFind(c, "notify_mode") ? c["notify_mode"] : Json());
  std::optional<std::pair<QString, bool>> notify;
  if (mode && *mode != QStringLiteral("silent") && jsonString(r, "notify_mode") != mode)
    notify = std::make_pair(*mode, *mode == QStringLiteral("off"));
  else if (jsonTrue(c, "notifications_muted") && !jsonTrue(r, "notifications_muted"))
    notify = std::make_pair(QStringLiteral("off"), true);
  if (!notify) return;
  const QString target = QStringLiteral("/v1/threads/") + pathSegment(jsonString(r, "id").value_or(chatId));
  Json patch{{"notify_mode", jsonKey(notify->first)}, {"notifications_muted", notify->second}};
  quietly([](std::shared_ptr<Api> api, QString target, Json patch) -> QCoro::Task<> {
    try {
      auto send = api->call(QStringLiteral("PATCH"), target, patch);
      co_await std::move(send);
    } catch (...) {
      logDropped(lcOutbox(), "PATCH of the chat's notify mode");
    }
  }(std::move(a), target, patch));
  r["notify_mode"] = patch["notify_mode"];
  r["notifications_muted"] = patch["notifications_muted"];
}

void AppState::_chatMade(const Json& record) {
  const auto id = jsonString(record, "id");
  if (!id) return;
  Json rows = Json::array();
  for (const Json& row : (*_threads)) rows.push_back(jsonString(row, "id") == id ? record : row);
  setThreads(std::move(rows));
  if (threadPaging()) threadLists().observe(record);
  if (currentThreadId() == id) currentThread = record;
  _keepLists();
}
