// Loading the open chat: the bundle with the known state (unchanged, tail or
// full answers), the older message list with its six part requests, and the
// older pages before the first shown message.

#include <QSet>
#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "state/app_state.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

using platform::Completion;

bool isBundle(const Json& answer) {
  const Json* mark = jsonFind(answer, "bundle");
  return mark && mark->is_number() && jsonWhole(*mark) == 1;
}

Json mapsIn(const Json* list) {
  Json out = Json::array();
  if (list && list->is_array())
    for (const Json& m : *list)
      if (m.is_object()) out.push_back(m);
  return out;
}

bool runningStatus(const Json& turn) {
  auto status = jsonString(turn, "status");
  return status == QStringLiteral("pending") || status == QStringLiteral("running");
}

void overlay(Json& into, const Json& fresh) {
  for (auto it = fresh.begin(); it != fresh.end(); ++it) into[it.key()] = it.value();
}

template <typename V>
void overlay(OrderedMap<QString, V>& into, const OrderedMap<QString, V>& fresh) {
  for (const auto& [key, value] : fresh) into.set(key, value);
}

// Calls f(held, arrived) for each per-turn map of the open chat with its
// part of an answer (the steps, merged their own way, aside).
template <class F>
void eachTurnMap(AppState& s, ChatParts& p, F&& f) {
  f(s.sourcesByTurn, p.sources);
  f(s.recordedByTurn, p.recorded);
  f(s.actionsByTurn, p.actions);
  f(s.actionCounts, p.actionTotals);
  f(s.spentByTurn, p.usage);
  f(s.contextsByTurn, p.contexts);
  f(s.routeMetaByTurn, p.routeMeta);
  f(s.effortsByTurn, p.efforts);
  f(s.tookByTurn, p.durationsMs);
}

std::optional<qint64> firstSeq(const Json& list) {
  if (!list.is_array() || list.empty()) return std::nullopt;
  return jsonInteger(list.front(), "seq");
}

struct PartHooks {
  std::function<bool()> current;
  std::function<void(const std::vector<Json>&)> onTurns;
  std::function<void(const ChatParts&)> onActions, onSteps;
};

struct PartsRun {
  ChatParts parts;
};

// One kind of the window's parts; lost silently on any failure.
QCoro::Task<> fetchKind(std::shared_ptr<Api> api, QString path, QString kind, std::shared_ptr<PartsRun> run,
                        PartHooks hooks) {
  Json answer;
  try {
    auto get = api->call(QStringLiteral("GET"), path);
    answer = co_await std::move(get);
  } catch (...) {
    logDropped(lcArea(), "a part of the chat window");
    co_return;
  }
  if (!hooks.current()) co_return;
  ChatParts& p = run->parts;
  auto allMaps = [](const Json& list) {
    return list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& m) { return m.is_object(); });
  };
  if (kind == QLatin1String("actions")) {
    const Json& list = answer.is_object() ? answer.value("actions", Json()) : answer;
    if (!allMaps(list)) co_return;
    auto read = ChatBundles::readActions(answer);
    p.actions = std::move(read.actions);
    p.actionTotals = std::move(read.totals);
  } else {
    if (!allMaps(answer)) co_return;
    if (kind == QLatin1String("turns")) {
      ChatParts t = ChatBundles::_parseBundleParts(Json{{"turns", answer}});
      p.turns = std::move(t.turns);
      p.contexts = std::move(t.contexts);
      p.routeMeta = std::move(t.routeMeta);
      p.efforts = std::move(t.efforts);
      p.durationsMs = std::move(t.durationsMs);
    } else if (kind == QLatin1String("steps")) {
      p.steps = ChatBundles::readSteps(answer);
    } else if (kind == QLatin1String("usage")) {
      p.usage = ChatBundles::_parseBundleParts(Json{{"usage", answer}}).usage;
    } else if (kind == QLatin1String("sources")) {
      p.sources = ChatBundles::_group(answer);
    } else {
      p.recorded = ChatBundles::_group(answer);
    }
  }
  p.present.insert(kind);
  if (kind == QLatin1String("turns") && hooks.onTurns) hooks.onTurns(p.turns);
  if (kind == QLatin1String("actions") && hooks.onActions) hooks.onActions(p);
  if (kind == QLatin1String("steps") && hooks.onSteps) hooks.onSteps(p);
}

// The six kinds of a window at once, each reported as it arrives.
QCoro::Task<ChatParts> fetchParts(std::shared_ptr<Api> api, QString base, QString query, bool bundles,
                                  PartHooks hooks) {
  auto run = std::make_shared<PartsRun>();
  std::vector<std::shared_ptr<Completion>> all;
  for (const char* name : {"turns", "actions", "steps", "sources", "recorded", "usage"}) {
    const QString kind = QString::fromLatin1(name);
    QString extra;
    if (bundles && kind == QLatin1String("actions")) extra = QStringLiteral("brief=1");
    if (bundles && kind == QLatin1String("steps")) extra = QStringLiteral("preview_chars=1600");
    QString path = base + u'/' + kind + query;
    if (!extra.isEmpty()) path += (query.isEmpty() ? u'?' : u'&') + extra;
    all.push_back(Completion::start(fetchKind(api, path, kind, run, hooks)));
  }
  co_await platform::whenAll(std::move(all));
  co_return std::move(run->parts);
}

}  // namespace

QString AppState::_window() const {
  return windowFrom ? QStringLiteral("?from_seq=%1").arg(*windowFrom) : QString();
}

QCoro::Task<> AppState::loadMessages(LoadOptions options) {
  const bool forceFull = std::exchange(forceFullLoad, false);
  if (disposed) co_return;
  const std::optional<QString> chatId = currentThreadId();
  if (!chatId) co_return;
  const MessageLoad run = _startMessageLoad(*chatId, options);
  if (chatBundleSupported() && co_await _loadBundle(run, forceFull)) co_return;
  co_await _loadMessageList(run);
}

AppState::MessageLoad AppState::_startMessageLoad(const QString& id, LoadOptions options) {
  QPointer<AppState> self(this);
  const quint64 gen = openGen, watch = watchGen, load = ++loadGen;
  ++olderGen;
  loadingOlder = false;
  olderError.reset();
  const bool clearLive = options.clearLive;
  MessageLoad run{id, QStringLiteral("/v1/threads/") + pathSegment(id), api, gen, watch, options, {}};
  run.current = [self, this, id, gen, load, watch, clearLive] {
    return self && !disposed && currentThreadId() == id && openGen == gen && loadGen == load &&
           (!clearLive || watchGen == watch);
  };
  return run;
}

QSet<QString> AppState::_endOfReply(const MessageLoad& run, const Json& shown) {
  QSet<QString> preserved;
  const quint64 watch = run.watch;
  const auto followed = _liveTurnId();
  if (!liveTurn.is_null() && watchGen == watch && followed) preserved.insert(*followed);
  const bool queued = jsonPresent(currentThread, "queued");
  if (run.options.clearLive && watchGen == watch) {
    _handoffFinishingLive(followedTurn());
    liveTurn = Json();
    if (queued) _followQueued();
  } else if (!liveTurn.is_null() && watchGen == watch) {
    bool answered = false;
    for (const Json& m : shown)
      if (jsonString(m, "role") == QStringLiteral("assistant") && followed && jsonString(m, "turn_id") == followed)
        answered = true;
    if (answered) {
      _handoffFinishingLive(followedTurn());
      _stopWatching();
      if (queued) _followQueued();
    } else {
      preserved.clear();
    }
  }
  return preserved;
}

QCoro::Task<bool> AppState::_loadBundle(const MessageLoad& run, bool forceFull) {
  const KnownShown known = _knownShown(run.id, forceFull);
  Json answer;
  try {
    auto get = run.api->call(QStringLiteral("GET"), run.base + QStringLiteral("/bundle?") + known.query);
    answer = co_await std::move(get);
  } catch (const ApiError& e) {
    if (e.status != 404) throw;
    answer = Json();
  }
  if (!run.current()) co_return true;
  if (!answer.is_object() || !isBundle(answer)) co_return false;
  const Json* nextValue = jsonFind(answer, "next_seq");
  const std::optional<qint64> next = nextValue ? jsonWhole(*nextValue) : std::nullopt;
  const auto updated = jsonNonEmpty(answer, "updated_at");
  if (next) currentThread["next_seq"] = *next;
  if (updated) currentThread["updated_at"] = jsonValue(*updated);
  if (jsonTrue(answer, "unchanged") && known.tail)
    _keepUnchangedBundle(run, next, updated.value_or(known.updated));
  else
    _applyBundle(run, answer, known);
  co_return true;
}

// What is shown already and the bundle request that tells the server so.
AppState::KnownShown AppState::_knownShown(const QString& id, bool forceFull) {
  KnownShown known;
  QSet<QString> outboxIds;
  for (const OutboxItem& item : outbox().unsent) outboxIds.insert(item.id);
  for (const Json& m : messages) {
    if (jsonTrue(m, "sending")) {
      if (directSending || outboxIds.contains(jsonString(m, "id").value_or(QString()))) known.pending.push_back(m);
    } else if (!jsonTrue(m, "local")) {
      known.server.push_back(m);
    }
  }

  known.query = QStringLiteral("before=%1&limit=%2").arg(ChatBundles::kNoWindow).arg(ChatBundles::kPageMessages);
  const ChatIndexEntry* entry = chatIndex.find(id);
  known.updated = entry ? entry->updatedAt : QString();
  if (forceFull || messagesFailed || known.server.empty() || !windowFrom) return known;
  std::optional<qint64> next;
  if (entry) next = entry->nextSeq;
  if (auto seq = jsonInteger(known.server.back(), "seq"); seq && *seq < std::numeric_limits<qint64>::max())
    next = std::max(next.value_or(*seq + 1), *seq + 1);
  if (!next) return known;
  known.tail = true;
  std::vector<const Json*> visible;
  for (const Json& m : known.server)
    if (auto seq = jsonInteger(m, "seq"); seq && *seq >= *windowFrom && *seq < *next) visible.push_back(&m);
  known.query += QStringLiteral("&known_next_seq=%1").arg(*next);
  if (!known.updated.isEmpty()) known.query += QStringLiteral("&known_updated_at=") + queryComponent(known.updated);
  known.query += QStringLiteral("&known_window_from=%1").arg(*windowFrom);
  known.query += QStringLiteral("&known_visible_count=%1").arg(visible.size());
  if (!visible.empty())
    if (auto last = jsonNonEmpty(*visible.back(), "id"))
      known.query += QStringLiteral("&known_last_msg_id=") + queryComponent(*last);
  return known;
}

void AppState::_keepUnchangedBundle(const MessageLoad& run, std::optional<qint64> next, const QString& updated) {
  loadingMessages = showingKept = messagesFailed = false;
  ++messagesRevision;
  if (run.options.clearLive && watchGen == run.watch) {
    _handoffFinishingLive(followedTurn());
    liveTurn = Json();
    if (jsonPresent(currentThread, "queued")) _followQueued();
  }
  if (next) {
    chatIndex.set(run.id, ChatIndexEntry{*next, updated});
    _saveChatIndex();
  }
  _linkUp(true);
  notifyListeners();
}

void AppState::_applyBundle(const MessageLoad& run, const Json& answer, const KnownShown& known) {
  const bool delta = known.tail && jsonTrue(answer, "delta");
  Json incoming = mapsIn(jsonFind(answer, "messages"));
  Json shown = delta ? ChatBundles::_mergeMessageTail(known.server, incoming) : std::move(incoming);
  QSet<QString> ids;
  for (const Json& m : shown)
    if (auto mid = jsonString(m, "id")) ids.insert(*mid);
  for (const Json& m : known.pending)
    if (!ids.contains(jsonString(m, "id").value_or(QString()))) shown.push_back(m);
  if (!delta) {
    if (auto from = jsonWhole(answer, "window_from"))
      windowFrom = *from;
    else if (shown.empty())
      windowFrom = ChatBundles::kNoWindow;
    else
      windowFrom = jsonWhole(shown.front(), "seq");
    moreOlder = jsonTrue(answer, "more_older");
  }
  messages = std::move(shown);
  loadingMessages = showingKept = messagesFailed = false;
  ++messagesRevision;
  const QSet<QString> preserved = _endOfReply(run, messages);

  ChatParts parts = ChatBundles::_parseBundleParts(answer);
  if (delta) {
    eachTurnMap(*this, parts, [](auto& held, auto& arrived) { overlay(held, arrived); });
    stepsByTurn = ChatBundles::_mergeStepsMap(stepsByTurn, parts.steps, true);
  } else {
    eachTurnMap(*this, parts, [](auto& held, auto& arrived) { held = std::move(arrived); });
    stepsByTurn = ChatBundles::_mergeStepsMap(stepsByTurn, parts.steps, false, preserved);
  }
  _syncStepsFull();
  _actionsChanged(run.id);
  _mergeTaken(parts.turns);
  _loadedTurns(run.id, parts.turns, run.options.followLive, run.gen, run.watch);
  if (!run.current()) return;
  _keepChat();
  _linkUp(true);
  notifyListeners();
}

// The message list, then its parts.
QCoro::Task<> AppState::_loadMessageList(const MessageLoad& run) {
  auto get = run.api->call(QStringLiteral("GET"), run.base + QStringLiteral("/messages?before=%1&limit=%2")
                                                               .arg(ChatBundles::kNoWindow)
                                                               .arg(ChatBundles::kPageMessages));
  Json page = co_await std::move(get);
  if (!run.current()) co_return;
  if (!page.is_array()) throw std::runtime_error("messages: not a list");
  Json shown = mapsIn(&page);
  windowFrom = shown.empty() ? std::optional<qint64>(ChatBundles::kNoWindow) : jsonWhole(shown.front(), "seq");
  const std::optional<qint64> from = windowFrom;
  moreOlder = page.size() >= std::size_t(ChatBundles::kPageMessages);
  messages = std::move(shown);
  loadingMessages = showingKept = messagesFailed = false;
  ++messagesRevision;
  const QSet<QString> preserved = _endOfReply(run, messages);
  notifyListeners();

  PartHooks hooks;
  const auto current = run.current;
  hooks.current = current;
  hooks.onTurns = [this, current, id = run.id, followLive = run.options.followLive, gen = run.gen,
                   watch = run.watch](const std::vector<Json>& turns) {
    if (current()) _loadedTurns(id, turns, followLive, gen, watch);
  };
  hooks.onActions = [this, from, id = run.id](const ChatParts& p) {
    if (windowFrom == from) {
      actionsByTurn = p.actions;
      actionCounts = p.actionTotals;
    } else {
      overlay(actionsByTurn, p.actions);
      overlay(actionCounts, p.actionTotals);
    }
    _actionsChanged(id);
    notifyListeners();
  };
  hooks.onSteps = [this, from, preserved](const ChatParts& p) {
    stepsByTurn = ChatBundles::_mergeStepsMap(stepsByTurn, p.steps, windowFrom != from, preserved);
    _syncStepsFull();
    notifyListeners();
  };
  const QString window = from ? QStringLiteral("?from_seq=%1").arg(*from) : QString();
  auto fetch = fetchParts(run.api, run.base, window, chatBundleSupported(), hooks);
  ChatParts parts = co_await std::move(fetch);
  if (!run.current()) co_return;
  _applyWindowParts(run.id, parts, from, preserved);
}

// The parts of the window that starts at from; replaced while the window
// is still the same, else laid over what is held.
void AppState::_applyWindowParts(const QString& id, ChatParts& parts, std::optional<qint64> from,
                                 const QSet<QString>& preserved) {
  const bool same = windowFrom == from;
  auto has = [&](const char* kind) { return parts.present.contains(QString::fromLatin1(kind)); };
  auto put = [&](auto& into, auto& fresh) {
    if (same)
      into = std::move(fresh);
    else
      overlay(into, fresh);
  };
  if (has("turns")) {
    put(contextsByTurn, parts.contexts);
    put(routeMetaByTurn, parts.routeMeta);
    put(effortsByTurn, parts.efforts);
    put(tookByTurn, parts.durationsMs);
  }
  if (has("actions")) {
    put(actionsByTurn, parts.actions);
    put(actionCounts, parts.actionTotals);
    _actionsChanged(id);
  }
  if (has("steps")) {
    stepsByTurn = ChatBundles::_mergeStepsMap(stepsByTurn, parts.steps, !same, same ? preserved : QSet<QString>());
    _syncStepsFull();
  }
  if (has("sources")) put(sourcesByTurn, parts.sources);
  if (has("recorded")) put(recordedByTurn, parts.recorded);
  if (has("usage")) put(spentByTurn, parts.usage);
  _mergeTaken(parts.turns);
  if (messages.empty() || has("turns")) _keepChat();
  _linkUp(true);
  notifyListeners();
}

void AppState::_loadedTurns(const QString& id, const std::vector<Json>& turns, bool followLive, quint64 gen,
                            quint64 watch) {
  auto current = [&] { return !disposed && currentThreadId() == id && openGen == gen && watchGen == watch; };
  if (!liveTurn.is_null() && current()) {
    const auto followed = _liveTurnId();
    for (const Json& turn : turns) {
      if (!followed || jsonString(turn, "id") != followed || runningStatus(turn)) continue;
      _handoffFinishingLive(followedTurn());
      _stopWatching();
      const auto lastShown = messages.empty() ? std::nullopt : jsonString(messages.back(), "id");
      if (jsonString(turn, "status") != QStringLiteral("completed") && !jsonPresent(turn, "assistant_message_id") &&
          lastShown && jsonString(turn, "user_message_id") == lastShown)
        unansweredTurn = turn;
      if (jsonPresent(currentThread, "queued")) _followQueued();
      notifyListeners();
      break;
    }
  }
  if (!followLive || !liveTurn.is_null() || !current()) return;
  const bool working = std::any_of(turns.begin(), turns.end(), runningStatus);
  if (!working && lostReplyMark && *lostReplyMark == std::make_pair(id, gen)) lostReplyMark.reset();
  _openedTurns(id, turns);
}

void AppState::_openedTurns(const QString&, const std::vector<Json>& turns) {
  if (turns.empty()) return;
  const Json& last = turns.back();
  unansweredTurn = Json();
  const auto model = composerModel;
  const auto effort = currentEffort();
  lastTurnModel = jsonString(last, "model");
  if (const Json* e = jsonFind(last, "effort"))
    lastTurnEffort = *e;
  else
    lastTurnEffort.reset();
  _modelOnTurns();
  if (composerModel != model || currentEffort() != effort) notifyListeners();
  if (!runningStatus(last)) {
    const auto lastShown = messages.empty() ? std::nullopt : jsonString(messages.back(), "id");
    if (!jsonPresent(last, "assistant_message_id") && lastShown &&
        jsonString(last, "user_message_id") == lastShown) {
      unansweredTurn = last;
      notifyListeners();
    }
    return;
  }
  const QString turnId = *jsonString(last, "id");
  _seedWatchMeta(turnId, last.value("model", Json()), last.value("route_meta", Json()));
  watch(turnId);
}

// ---- Older pages --------------------------------------------------------------

// One older-page load: the chat, the first shown message it loads before
// and the guard that says the load still owns the open chat.
struct AppState::OlderLoad {
  QPointer<AppState> self;
  QString id, base;
  std::shared_ptr<Api> api;
  quint64 gen = 0, load = 0, older = 0;
  std::optional<qint64> anchor;
  std::function<bool()> current;
  bool startsAtAnchor() const { return anchor && firstSeq(self->messages) == anchor; }
};

QCoro::Task<> AppState::loadOlder() {
  if (disposed || loadingOlder || !currentThread.is_object() || messages.empty() || !moreOlder) co_return;
  const auto chatId = currentThreadId();
  if (!chatId) co_return;
  const QString id = *chatId;
  QPointer<AppState> self(this);
  const quint64 gen = openGen, load = loadGen, older = ++olderGen;
  loadingOlder = true;
  olderError.reset();
  notifyListeners();
  OlderLoad run{self, id, QStringLiteral("/v1/threads/") + pathSegment(id), api, gen, load, older, firstSeq(messages),
                [self, this, id, gen, load, older] {
                  return self && !disposed && currentThreadId() == id && openGen == gen && loadGen == load &&
                         olderGen == older;
                }};

  try {
    if (!run.anchor) throw std::runtime_error("older: first message has no seq");
    bool done = false;
    if (chatBundleSupported()) {
      auto bundle = _olderByBundle(run);
      done = co_await std::move(bundle);
    }
    if (!done && run.current()) {
      auto parts = _olderByParts(run);
      co_await std::move(parts);
    }
  } catch (...) {
    if (run.current()) olderError = humanError(std::current_exception());
  }
  if (!self || currentThreadId() != id || loadGen != load || olderGen != older) co_return;
  loadingOlder = false;
  notifyListeners();
}

// The older page in one bundle; false when the server gave none (the page
// is then asked for part by part).
QCoro::Task<bool> AppState::_olderByBundle(OlderLoad& run) {
  Json answer;
  try {
    auto get = run.api->call(QStringLiteral("GET"), run.base + QStringLiteral("/bundle?before=%1&to_seq=%1&limit=%2")
                                                                 .arg(*run.anchor)
                                                                 .arg(ChatBundles::kPageMessages));
    answer = co_await std::move(get);
  } catch (const ApiError& e) {
    if (e.status != 404) throw;
    co_return false;
  }
  if (!answer.is_object() || !isBundle(answer)) co_return false;
  if (!run.current()) co_return true;
  Json fresh = _unseenMessages(answer.value("messages", Json()));
  if (!fresh.empty() && run.startsAtAnchor()) {
    ChatParts page = ChatBundles::_parseBundleParts(answer);
    _prependOlder(std::move(fresh), page);
    moreOlder = jsonTrue(answer, "more_older");
  } else if (fresh.empty()) {
    moreOlder = jsonTrue(answer, "more_older");
  }
  co_return true;
}

// The older messages, then the parts of their window.
QCoro::Task<> AppState::_olderByParts(OlderLoad& run) {
  auto get = run.api->call(QStringLiteral("GET"), run.base + QStringLiteral("/messages?before=%1&limit=%2")
                                                               .arg(*run.anchor)
                                                               .arg(ChatBundles::kPageMessages));
  Json page = co_await std::move(get);
  if (!run.current()) co_return;
  if (!page.is_array()) throw std::runtime_error("messages: not a list");
  const bool full = page.size() >= std::size_t(ChatBundles::kPageMessages);
  Json fresh = _unseenMessages(page);
  bool applied = true;
  if (!fresh.empty()) {
    PartHooks hooks;
    hooks.current = run.current;
    const QString query =
        QStringLiteral("?from_seq=%1&to_seq=%2").arg(firstSeq(fresh).value_or(0)).arg(*run.anchor);
    auto fetch = fetchParts(run.api, run.base, query, chatBundleSupported(), hooks);
    ChatParts parts = co_await std::move(fetch);
    if (!run.current()) {
      applied = false;
    } else if (run.startsAtAnchor()) {
      _prependOlder(std::move(fresh), parts);
    } else {
      applied = false;
    }
  }
  if (applied && run.current()) moreOlder = full;
}

// The messages of the list not shown yet.
Json AppState::_unseenMessages(const Json& list) const {
  QSet<QString> shown;
  for (const Json& m : messages)
    if (auto mid = jsonString(m, "id")) shown.insert(*mid);
  Json out = Json::array();
  for (const Json& m : mapsIn(&list))
    if (!shown.contains(jsonString(m, "id").value_or(QString()))) out.push_back(m);
  return out;
}

// Prepends the older messages with their parts; shown entries win.
void AppState::_prependOlder(Json fresh, ChatParts& page) {
  eachTurnMap(*this, page, [](auto& shown, auto& older) {
    overlay(older, shown);
    shown = std::move(older);
  });
  stepsByTurn = ChatBundles::_mergeStepsMap(page.steps, stepsByTurn, true);
  _syncStepsFull();
  _mergeTaken(page.turns);
  if (windowFrom)
    if (auto seq = firstSeq(fresh)) windowFrom = *seq;
  for (const Json& m : messages) fresh.push_back(m);
  messages = std::move(fresh);
  ++messagesRevision;
  _keepChat();
}

// The open chat's actions were replaced: its waiting inputs and the
// assistant's approvals follow. Does not notify.
void AppState::_actionsChanged(const QString& id) {
  _syncPendingInputsForThread(id, jsonString(currentThread, "title"));
  _syncAssistantThreadApprovals(id);
}
