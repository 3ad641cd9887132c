// Following a reply: the turn record, the turn's event stream with its
// reconnections, the throttled paints and the hand-over to the stored reply
// at the end.

#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/project_tree.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

// Reloads the open chat, handing the live reply over to the stored one;
// true when the load failed.
QCoro::Task<bool> reloadClearingLive(AppState* state) {
  try {
    auto load = state->loadMessages(AppState::LoadOptions{true, false});
    co_await std::move(load);
  } catch (...) {
    logDropped(lcArea(), "reloading the open chat");
    co_return true;
  }
  co_return false;
}

const char* const kUnavailable = "Ответ уже недоступен — возможно, чат удалён или открыт под другим аккаунтом";
const char* const kLost = "Связь с ответом потеряна — обновите чат";
constexpr int kGiveUpAfter = 12;
constexpr int kLongestWait = 6;

struct BadEvent : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Kind { Ping, Started, Route, Delta, Step, StepWindow, Consilium, Tokens, Phase, Transcript, Action, End, Other };

Kind kindOf(const QString& name) {
  if (name == QLatin1String("delta")) return Kind::Delta;  // the bulk of a stream
  static const std::pair<QLatin1String, Kind> kinds[] = {
      {QLatin1String("step"), Kind::Step},           {QLatin1String("ping"), Kind::Ping},
      {QLatin1String("action"), Kind::Action},       {QLatin1String("tokens"), Kind::Tokens},
      {QLatin1String("phase"), Kind::Phase},         {QLatin1String("started"), Kind::Started},
      {QLatin1String("route"), Kind::Route},         {QLatin1String("routed"), Kind::Route},
      {QLatin1String("model"), Kind::Route},         {QLatin1String("step_window"), Kind::StepWindow},
      {QLatin1String("consilium"), Kind::Consilium}, {QLatin1String("transcript"), Kind::Transcript},
      {QLatin1String("end"), Kind::End},
  };
  for (const auto& [text, kind] : kinds)
    if (name == text) return kind;
  return Kind::Other;
}

// Events whose data must be a map.
bool needsMap(Kind k) {
  return k == Kind::Delta || k == Kind::Step || k == Kind::StepWindow || k == Kind::Tokens || k == Kind::Phase ||
         k == Kind::Action || k == Kind::End;
}
// Events that only the live row draws.
bool partial(Kind k) { return k == Kind::Delta || k == Kind::Step || k == Kind::StepWindow || k == Kind::Consilium; }
// The first of these on a connection starts the text and steps afresh.
bool content(Kind k) { return partial(k) || k == Kind::Started; }
bool takes(Kind k) {
  return k == Kind::Started || k == Kind::Delta || k == Kind::Action || k == Kind::Step || k == Kind::Consilium;
}

bool sameText(const std::string& utf8, const QString& text) {
  for (unsigned char c : utf8)
    if (c >= 0x80) return QString::fromStdString(utf8) == text;
  return text == QLatin1String(utf8.data(), qsizetype(utf8.size()));
}

// The message is marked taken by this very turn already, so marking it again
// changes nothing.
bool takenBy(const QHash<QString, bool>& flags, const QHash<QString, Json>& turns, const QString& message,
             const QString& turnId) {
  if (!flags.value(message, false)) return false;
  auto it = turns.constFind(message);
  if (it == turns.constEnd()) return false;
  const Json* turn = jsonFind(*it, "turn");
  return turn && turn->is_string() && sameText(turn->get_ref<const std::string&>(), turnId);
}

// Records at hand share one reading of the clock, read again after this many.
constexpr int kBatchClock = 256;

bool running(const Json& status) {
  return status.is_string() && (status == "pending" || status == "running");
}

}  // namespace

const LiveTurn* AppState::followedTurn() const { return liveTurn.is_null() ? nullptr : live.get(); }

void AppState::_seedWatchMeta(const QString& turnId, const Json& model, const Json& routeMeta) {
  if (model.is_null() && routeMeta.is_null())
    watchSeed.reset();
  else
    watchSeed = WatchSeed{turnId, model, routeMeta};
}

void AppState::_stopWatching() {
  if (auto cancel = std::exchange(_cancelStream, nullptr)) cancel();
  _cancelPaint();
  ++watchGen;
  liveTurn = Json();
  live.reset();
  if (auto pause = std::exchange(_watchPauseLatch, nullptr)) pause->set();
  _wakeResumed();
}

void AppState::_rewatch() {
  const LiveTurn* turn = followedTurn();
  if (!turn) return;
  watch(turn->id, turn->answers);
}

std::shared_ptr<platform::Completion> AppState::watch(const QString& turnId, std::optional<QString> answers) {
  if (disposed) return platform::Completion::done();
  std::optional<WatchSeed> seed = std::exchange(watchSeed, std::nullopt);
  if (seed && seed->turnId != turnId) seed.reset();
  if (auto cancel = std::exchange(_cancelStream, nullptr)) cancel();
  const quint64 gen = ++watchGen;
  const std::optional<QString> chatId = currentThreadId();
  const quint64 opened = openGen;

  std::optional<QString> model;
  Json route;
  if (seed) {
    if (seed->model.is_string() && !seed->model.get<std::string>().empty())
      model = QString::fromStdString(seed->model.get<std::string>());
    route = seed->routeMeta;
  }
  auto turn = std::make_shared<LiveTurn>(turnId, std::move(answers), model, route, clock());
  _cancelPaint();
  unansweredTurn = Json();
  if (!notice.isEmpty() && notice == humanError(ApiError(409, QStringLiteral("turn_in_progress")))) {
    notice.clear();
    noticeBad = false;
  }
  live = turn;
  liveTurn = Json{{"id", jsonKey(turnId)}};

  if (chatId) {
    Json rows = threads();
    bool changedRow = false;
    for (Json& row : rows)
      if (jsonString(row, "id") == chatId) {
        row["running"] = true;
        changedRow = true;
      }
    if (changedRow) setThreads(std::move(rows));
  }
  notifyListeners();

  quietly(_readTurnRecord(turnId, gen, turn));
  _lastPaintAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  _paintFull = false;
  return platform::Completion::start(_follow(turnId, gen, chatId, opened, turn));
}

// ---- The turn record ------------------------------------------------------------

QCoro::Task<> AppState::_readTurnRecord(QString turnId, quint64 gen, std::shared_ptr<LiveTurn> turn) {
  QPointer<AppState> self(this);
  auto a = api;
  Json record;
  try {
    auto get = a->call(QStringLiteral("GET"), QStringLiteral("/v1/turns/") + pathSegment(turnId));
    record = co_await std::move(get);
  } catch (...) {
    logDropped(lcArea(), "GET /v1/turns/…");
    co_return;
  }
  if (!self || disposed || watchGen != gen || !record.is_object()) co_return;
  std::optional<QDateTime> started;
  if (const Json* s = jsonFind(record, "started_at"); s && !s->is_null()) started = parseServerTime(*s);
  if (!started)
    if (const Json* c = jsonFind(record, "created_at")) started = parseServerTime(*c);
  if (started) turn->startedAt = started->toLocalTime();
  if (!turn->answers) turn->answers = jsonString(record, "user_message_id");
  if (auto m = jsonNonEmpty(record, "model"); m && (!turn->model || providers::isAutoModel(*turn->model))) turn->model = m;
  if (jsonIsMap(record, "route_meta")) turn->routeMeta = record["route_meta"];
  if (turn->answers && jsonString(record, "id") == turnId) {
    Json copy = record;
    copy["user_message_id"] = jsonValue(*turn->answers);
    _mergeTaken(std::vector<Json>{copy});
    if (_isTaken(record)) turn->taken = true;
  }
  _tookUp(*turn);
  notifyListeners();
}

// ---- The connection loop --------------------------------------------------------

QCoro::Task<> AppState::_watchPause(std::chrono::milliseconds length) {
  return _pause(length, watchWait, _watchPauseLatch);
}

QCoro::Task<> AppState::_pause(std::chrono::milliseconds length,
                               const std::function<QCoro::Task<>(std::chrono::milliseconds)>& hook,
                               std::shared_ptr<platform::Latch>& slot) {
  if (hook) {
    auto wait = hook(length);
    co_await std::move(wait);
    co_return;
  }
  auto latch = std::make_shared<platform::Latch>();
  slot = latch;
  // No context: the pause ends on its own even once this state is gone.
  QTimer::singleShot(length, [latch] { latch->set(); });
  co_await latch->wait();
}

// One follow of a turn: what it follows and how far it got.
struct AppState::FollowRun {
  QPointer<AppState> self;
  std::shared_ptr<Api> api;
  QString turnId;
  quint64 gen = 0;
  std::optional<QString> chatId;
  quint64 opened = 0;
  std::shared_ptr<LiveTurn> turn;
  int failures = 0, step = 0;
  std::optional<Json> endRecord;
  std::optional<QString> endNotice;
  FailureKind endKind = FailureKind::other;
  // The follow is still the session's one.
  bool current() const;
  // ... and the chat it began in is still open.
  bool stillCurrent() const;
  // The live row is still this turn's.
  bool isThisTurn() const;
};

// How one connection to the event stream ended.
struct AppState::StreamPass {
  bool failed = false, unavailable = false, superseded = false;
};

QCoro::Task<> AppState::_follow(QString turnId, quint64 gen, std::optional<QString> chatId, quint64 opened,
                                std::shared_ptr<LiveTurn> turn) {
  FollowRun run{QPointer<AppState>(this), api, std::move(turnId), gen, std::move(chatId), opened, std::move(turn),
                0, 0, std::nullopt, std::nullopt};
  while (!run.endRecord && !run.endNotice && run.current()) {
    if (appPaused) {
      auto w = _waitResumed();
      co_await std::move(w);
      continue;
    }
    auto read = _followStream(run);
    const StreamPass pass = co_await std::move(read);
    if (pass.superseded || !run.current()) break;
    if (_followEnds(run, pass)) break;
    if (appPaused) {
      auto w = _waitResumed();
      co_await std::move(w);
      continue;
    }
    if (!run.turn->staleSince) run.turn->staleSince = run.turn->lastEventAt;
    notifyListeners();
    run.step = std::min(run.step + 1, kLongestWait);
    auto pause = _watchPause(std::chrono::seconds(run.step));
    co_await std::move(pause);
  }

  if (!run.stillCurrent()) co_return;
  _cancelPaint();
  if (!run.chatId) {
    liveTurn = Json();
    live.reset();
    notifyListeners();
    co_return;
  }
  if (run.endRecord) {
    auto reload = _reloadEndedReply(run);
    if (!co_await std::move(reload)) co_return;
    _finishEndedReply(run);
  } else if (run.endNotice) {
    auto lost = _replyLost(run);
    co_await std::move(lost);
  }
}

bool AppState::FollowRun::current() const {
  return self && !self->disposed && !self->left && self->watchGen == gen;
}

bool AppState::FollowRun::stillCurrent() const {
  return current() && self->currentThreadId() == chatId && self->openGen == opened;
}

bool AppState::FollowRun::isThisTurn() const { return !self->liveTurn.is_null() && self->live == turn; }

// One connection to the turn's event stream, read until it ends, fails or
// the follow is overtaken.
QCoro::Task<AppState::StreamPass> AppState::_followStream(FollowRun& run) {
  StreamPass pass;
  Api::EventStream events = run.api->turnEvents(run.turnId);
  const quint64 serial = ++_streamSerial;
  _cancelStream = [&events] { events.cancel(); };
  bool first = true;
  try {
    bool done = false;
    while (!done) {
      auto next = events.next();
      std::optional<Api::EventRecord> ev = co_await std::move(next);
      if (!ev) break;
      // The session may have gone while the read waited: nothing of it is read then.
      if (!run.current()) {
        events.cancel();
        pass.superseded = true;
        break;
      }
      // The records already received go without waiting, at the time
      // they came; a paint or anything but streamed text reads it anew.
      QDateTime now = clock();
      int sameClock = 0;
      do {
        if (!run.current()) {
          events.cancel();
          pass.superseded = done = true;
          break;
        }
        Json data = ev->data ? std::move(*ev->data) : Json();
        const bool streamed = ev->name == QLatin1String("delta") || ev->name == QLatin1String("step");
        const QDateTime paintedAt = _lastPaintAt;
        const bool ended = _watchEvent(*run.turn, ev->name, data, first, run.chatId, run.opened, run.gen, now);
        run.failures = run.step = 0;
        if (ended) {
          events.cancel();
          run.endRecord = std::move(data);
          done = true;
          break;
        }
        if (!run.current()) {
          events.cancel();
          pass.superseded = done = true;
          break;
        }
        if (!streamed || _lastPaintAt != paintedAt || ++sameClock >= kBatchClock) {
          now = clock();
          sameClock = 0;
        }
      } while ((ev = events.take()));
    }
  } catch (const ApiError& e) {
    if (e.status == 403 || e.status == 404 || e.status == 410)
      pass.unavailable = true;
    else
      pass.failed = true;
  } catch (...) {
    logDropped(lcArea(), "a pass over the turn's events");
    pass.failed = true;
  }
  events.cancel();
  if (run.self && _streamSerial == serial) _cancelStream = nullptr;
  co_return pass;
}

// After a connection: true when following stops (the end came, the reply is
// gone or too many connections failed).
bool AppState::_followEnds(FollowRun& run, const StreamPass& pass) {
  if (run.endRecord) return true;
  if (pass.unavailable) {
    lostReplyMark.reset();
    run.endNotice = QString::fromUtf8(kUnavailable);
    return true;
  }
  if (pass.failed && !appPaused) {
    if (run.failures + 1 >= kGiveUpAfter) {
      if (run.chatId)
        lostReplyMark = std::make_pair(*run.chatId, run.opened);
      else
        lostReplyMark.reset();
      run.endNotice = QString::fromUtf8(kLost);
      run.endKind = FailureKind::offline;
      return true;
    }
    ++run.failures;
  }
  return false;
}

// Reloads the chat until the stored reply took the live one's place; false
// when the follow was overtaken meanwhile.
QCoro::Task<bool> AppState::_reloadEndedReply(FollowRun& run) {
  int wait = 0;
  while (run.stillCurrent() && run.isThisTurn()) {
    auto load = reloadClearingLive(this);
    const bool loadFailed = co_await std::move(load);
    if (!run.stillCurrent()) co_return false;
    if (loadFailed) {
      if (!run.turn->staleSince) run.turn->staleSince = clock();
      notifyListeners();
    }
    if (!run.isThisTurn()) break;
    wait = std::min(wait + 1, kLongestWait);
    auto pause = _watchPause(std::chrono::seconds(wait));
    co_await std::move(pause);
  }
  co_return run.stillCurrent();
}

void AppState::_finishEndedReply(FollowRun& run) {
  if (!run.isThisTurn()) live.reset();
  if (appPaused || jsonTrue(currentThread, "marked_unread")) {
    quietly(loadProjects());
    quietly(loadThreads());
  } else {
    quietly(_markReadAfterReply(*run.chatId));
  }
  // The end event need not name the question; the followed turn knows it.
  Json& endRecord = *run.endRecord;
  if (!endRecord.is_object()) endRecord = Json::object();
  if (!jsonString(endRecord, "user_message_id") && run.turn->answers)
    endRecord["user_message_id"] = jsonValue(*run.turn->answers);
  if (!jsonString(endRecord, "id")) endRecord["id"] = jsonValue(run.turn->id);
  if (jsonString(endRecord, "status") != QStringLiteral("completed") && _afterLast(endRecord))
    unansweredTurn = endRecord;
  notifyListeners();
  QTimer::singleShot(std::chrono::seconds(8), this, [this] {
    if (!disposed) quietly(loadThreads());
  });
}

// The reply is gone or lost: the stored chat is shown and the user told.
QCoro::Task<> AppState::_replyLost(FollowRun& run) {
  const QString text = *run.endNotice;
  const FailureKind kind = run.endKind;
  const auto chatId = run.chatId;
  const quint64 opened = run.opened;
  liveTurn = Json();
  live.reset();
  notifyListeners();
  auto load = reloadClearingLive(this);
  const bool loadFailed = co_await std::move(load);
  if (!run.self) co_return;
  if (loadFailed && !disposed && currentThreadId() == chatId && openGen == opened) showingKept = true;
  if (disposed) co_return;
  if (!appPaused) say(text, kind);
  quietly(loadProjects());
  quietly(loadThreads());
}

QCoro::Task<> AppState::_markReadAfterReply(QString chatId) {
  QPointer<AppState> self(this);
  const quint64 revision = ++readRevisions[chatId];
  if (jsonTrue(currentThread, "unread")) _applyLocalReadState(chatId, false, false);
  auto a = api;
  try {
    auto post = a->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/") + pathSegment(chatId) +
                                                    QStringLiteral("/read"));
    co_await std::move(post);
  } catch (...) {
    logDropped(lcArea(), "POST /v1/threads/…");
  }
  if (!self || disposed || readRevisions.value(chatId) != revision) co_return;
  quietly(loadProjects());
  quietly(loadThreads());
}

// ---- Events ---------------------------------------------------------------------

bool AppState::_watchEvent(LiveTurn& turn, const QString& name, const Json& data, bool& first,
                           const std::optional<QString>& chatId, quint64 opened, quint64 gen) {
  return _watchEvent(turn, name, data, first, chatId, opened, gen, clock());
}

bool AppState::_watchEvent(LiveTurn& turn, const QString& name, const Json& data, bool& first,
                           const std::optional<QString>& chatId, quint64 opened, quint64 gen,
                           const QDateTime& now) {
  const Kind kind = kindOf(name);
  // Shape first: a malformed event changes nothing and drops the link.
  const bool map = data.is_object();
  if (!map && needsMap(kind)) throw BadEvent("event data is not a map");
  const Json* deltaText = nullptr;
  if (kind == Kind::Delta) {
    deltaText = jsonFind(data, "text");
    if (!deltaText || !deltaText->is_string()) throw BadEvent("delta text");
  }
  if (kind == Kind::Action && !jsonString(data, "id")) throw BadEvent("action id");
  if (kind == Kind::StepWindow && !jsonIsList(data, "keep")) throw BadEvent("step window");

  if (first && content(kind)) {
    turn.text.clear();
    turn.steps.clear();
    first = false;
  }
  if (chatId && lostReplyMark && lostReplyMark->first == *chatId && lostReplyMark->second == opened)
    lostReplyMark.reset();
  turn.lastEventAt = now;
  if (_clearNetworkNotice() && !disposed) notifyListeners();
  bool immediate = turn.staleSince.has_value();
  turn.staleSince.reset();
  bool repaint = true;

  if (takes(kind)) {
    turn.taken = true;
    if (turn.answers && !takenBy(takenFlags, takenTurns, *turn.answers, turn.id)) {
      const bool before = takenFlags.value(*turn.answers, false);
      _setTaken(*turn.answers, turn.id, Json(), true);
      if (takenFlags.value(*turn.answers, false) != before) notifyListeners();
    }
  }

  bool ended = false;
  switch (kind) {
    case Kind::Ping:
      repaint = immediate;
      break;
    case Kind::Started:
      repaint = turn.updateRoute(data);
      break;
    case Kind::Route:
      turn.updateRoute(data);
      break;
    case Kind::Delta:
      appendUtf8(turn.text, deltaText->get_ref<const std::string&>());
      break;
    case Kind::Step:
      turn.applyStep(data, now);
      break;
    case Kind::StepWindow:
      turn.keepSteps(*jsonFind(data, "keep"));
      break;
    case Kind::Consilium:
      if (map) turn.consilium = data;
      break;
    case Kind::Tokens:
      if (const Json* n = jsonFind(data, "n"); n && n->is_number())
        if (auto whole = jsonWhole(*n)) turn.tokens = whole;
      break;
    case Kind::Phase:
      if (auto phase = LivePhase::tryFromJson(data, now)) turn.phase = std::move(phase);
      turn.updateRoute(data);
      break;
    case Kind::Transcript: {
      const auto attachment = jsonString(data, "attachment_id");
      const auto text = jsonString(data, "text");
      if (!map || !attachment || !text) break;
      transcripts.insert(*attachment, *text);
      for (Json& message : messages) {
        if (!jsonIsList(message, "attachments")) continue;
        bool holds = false;
        Json list = Json::array();
        for (const Json& a : message["attachments"]) {
          if (a.is_object() && jsonString(a, "id") == attachment) {
            Json copy = a;
            copy["transcript"] = jsonValue(*text);
            list.push_back(std::move(copy));
            holds = true;
          } else {
            list.push_back(a);
          }
        }
        if (holds) {
          Json copy = message;
          copy["attachments"] = std::move(list);
          message = std::move(copy);
        }
      }
      break;
    }
    case Kind::Action: {
      const QString id = *jsonString(data, "id");
      const Json* kept = turn.actions.find(id);
      if (jsonString(data, "status") == QStringLiteral("waiting") ||
          (kept && jsonString(*kept, "status") == QStringLiteral("waiting")) ||
          jsonString(data, "tool") == QStringLiteral("ask_user_input"))
        immediate = true;
      turn.actions.set(id, data);
      if (!turn.actionSeenAt.contains(id)) turn.actionSeenAt.insert(id, now);
      const std::optional<QString> openId = currentThreadId();
      _syncPendingInput(data, openId, jsonString(currentThread, "title"));
      if (openId && assistant().isThread(openId)) _syncAssistantThreadApprovals(*openId);
      break;
    }
    case Kind::End:
      turn.updateRoute(data);
      if (!running(data.value("status", Json()))) {
        turn.ended = true;
        immediate = true;
        ended = true;
      }
      break;
    case Kind::Other:
      break;
  }

  if (repaint) _askPaint(!partial(kind), immediate, chatId, opened, gen, now);
  return ended;
}

void AppState::_liveStep(LiveTurn& turn, const Json& data) { turn.applyStep(data, clock()); }

// ---- Paints ---------------------------------------------------------------------

void AppState::_cancelPaint() {
  if (!paintTimer) return;
  paintTimer->stop();
  paintTimer->deleteLater();
  paintTimer = nullptr;
}

void AppState::_askPaint(bool full, bool immediate, const std::optional<QString>& chatId, quint64 opened,
                         quint64 gen) {
  _askPaint(full, immediate, chatId, opened, gen, clock());
}

void AppState::_askPaint(bool full, bool immediate, const std::optional<QString>& chatId, quint64 opened,
                         quint64 gen, const QDateTime& now) {
  if (full) _paintFull = true;
  const qint64 elapsed = _lastPaintAt.msecsTo(now);
  if (!immediate && elapsed >= 0 && elapsed < 100) {
    if (paintTimer) return;
    paintTimer = new QTimer(this);
    paintTimer->setSingleShot(true);
    paintTimer->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire early
    paintTimer->setInterval(int(100 - elapsed));
    connect(paintTimer, &QTimer::timeout, this, [this, chatId, opened, gen] { _paint(chatId, opened, gen); });
    paintTimer->start();
    return;
  }
  _paint(chatId, opened, gen);
}

void AppState::_paint(const std::optional<QString>& chatId, quint64 opened, quint64 gen) {
  if (disposed || left || watchGen != gen || currentThreadId() != chatId || openGen != opened) return;
  _cancelPaint();
  _lastPaintAt = clock();
  if (std::exchange(_paintFull, false))
    notifyListeners();
  else
    liveTick.bump();
}

// ---- Taken marks and small hooks --------------------------------------------------

bool AppState::_isTaken(const Json& turn) {
  return jsonPresent(turn, "started_at") || jsonString(turn, "status") == QStringLiteral("running");
}

void AppState::_tookUp(LiveTurn& turn) {
  if (!turn.answers || !turn.taken) return;
  const bool before = takenFlags.value(*turn.answers, false);
  _setTaken(*turn.answers, turn.id, Json(), true);
  if (takenFlags.value(*turn.answers, false) != before) notifyListeners();
}

bool AppState::_afterLast(const Json& turn) const {
  if (messages.empty()) return false;
  const auto last = jsonString(messages.back(), "id");
  return last && last == jsonString(turn, "user_message_id");
}

void AppState::_madeTurn(const Json& value) {
  if (value.is_object()) _mergeTaken(std::vector<Json>{value});
}

void AppState::_settleLocal(const Json& message) {
  const auto id = jsonString(message, "id");
  for (Json& shown : messages)
    if (id && jsonString(shown, "id") == id) {
      shown = message;
      return;
    }
  messages.push_back(message);
}
