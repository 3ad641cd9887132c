// The notices pass over the server's feed, the long-poll loop around it and
// the notice line's clearing.

#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "api/api.h"
#include "api/api_error.h"
#include "core/js_text.h"
#include "platform/notifier.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "core/failures.h"
#include "state/session_prefs.h"

VELMORA_LOG_AREA("velmora.state")

using namespace std::chrono_literals;
using platform::quietly;

namespace {

// The feed's answer is not a JSON object: the server has no notices feed.
struct NoNotices : std::runtime_error {
  NoNotices() : std::runtime_error("no notices feed") {}
};

// A sequence number or list of the wrong form.
struct BadNotices : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr qint64 kMaxSeq = qint64(1) << 53;
constexpr auto kShortPause = 1s;
constexpr auto kIdlePause = 20s;
constexpr auto kBackOffBase = 5s;
constexpr auto kBackOffCap = 60s;

// A sequence number: none when missing; a text, a fraction or a number
// beyond 2^53 fails the pass.
std::optional<qint64> seqOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned()) {
    if (v->get<quint64>() > quint64(kMaxSeq)) throw BadNotices("sequence number out of range");
    return qint64(v->get<quint64>());
  }
  if (v->is_number_integer()) {
    const qint64 n = v->get<qint64>();
    if (n > kMaxSeq || n < -kMaxSeq) throw BadNotices("sequence number out of range");
    return n;
  }
  throw BadNotices("sequence number is not an integer");
}

QString kindOf(const Json& notice) {
  const Json* v = jsonFind(notice, "kind");
  if (!v || v->is_null()) return QStringLiteral("done");
  return jsonTextForm(*v);
}

struct Notice {
  std::optional<qint64> seq;
  Json body;
};

// The answer's notices in sequence order; a list of the wrong form fails
// the pass.
std::vector<Notice> sortedNotices(const Json& answer) {
  const Json* items = jsonFind(answer, "items");
  if (items && !items->is_null() && !items->is_array()) throw BadNotices("items is not a list");
  std::vector<Notice> notices;
  if (items && items->is_array())
    for (const auto& item : *items)
      if (item.is_object()) notices.push_back({seqOf(item, "seq"), item});
  std::stable_sort(notices.begin(), notices.end(), [](const Notice& x, const Notice& y) {
    return x.seq.value_or(0) < y.seq.value_or(0);
  });
  return notices;
}

QString noticesPath(const std::optional<qint64>& sent, bool wait, int waitSeconds) {
  if (!sent) return QStringLiteral("/v1/notices");
  if (wait) return QStringLiteral("/v1/notices/wait?after=%1&timeout=%2").arg(*sent).arg(waitSeconds);
  return QStringLiteral("/v1/notices?after=%1&limit=50").arg(*sent);
}

bool kindSwitchedOn(const NoticePrefs& switches, const QString& kind) {
  if (kind == QLatin1String("done")) return switches.done;
  if (kind == QLatin1String("card")) return switches.card;
  if (kind == QLatin1String("reminder")) return switches.reminder;
  return true;
}

}  // namespace

// One pass over the feed: where it started and what kinds came.
struct AppState::NoticesPass {
  QString key;
  std::optional<qint64> sent;
  bool cardCame = false, cardForOpen = false, shareCame = false, modelCame = false;
};

// ---- One pass -----------------------------------------------------------------

QCoro::Task<int> AppState::checkNotices() {
  if (guest || !notifier->polls || disposed || me.is_null()) co_return 0;
  if (noticesUnsupported) {
    auto reminders = checkReminders();
    co_return co_await std::move(reminders);
  }
  QPointer<AppState> self(this);
  auto native = _nativeNow();
  if (co_await std::move(native)) co_return 0;
  if (!self || disposed) co_return 0;

  bool unsupported = false;
  try {
    auto pass = _noticesPass(false);
    co_return co_await std::move(pass);
  } catch (const NoNotices&) {
    // A server without notices: the caller stops asking.
    unsupported = true;
  } catch (const ApiError& e) {
    unsupported = e.status == 404;
  } catch (...) {
    logDropped(lcArea(), "_noticesPass");
  }
  if (!unsupported || !self) co_return 0;
  noticesUnsupported = true;
  if (disposed) co_return 0;
  auto reminders = checkReminders();
  co_return co_await std::move(reminders);
}

QCoro::Task<bool> AppState::_nativeNow() {
  const bool running = NoticeKit::running();
  if (running && !nativeNoticesSeen) {
    nativeNoticesSeen = true;
    if (auto id = jsonString(me, "id"))
      sessionPrefs(*this).setBool(QStringLiteral("kavri.noticesSeen.") + *id + QStringLiteral(".native"),
                             true);
  }
  co_return running;
}

QCoro::Task<int> AppState::_noticesPass(bool wait) {
  QPointer<AppState> self(this);
  platform::Prefs& store = sessionPrefs(*this);
  const auto userId = jsonString(me, "id");
  if (!userId) co_return 0;
  NoticesPass pass;
  pass.key = QStringLiteral("kavri.noticesSeen.") + *userId;
  pass.sent = _noticesSince(store, pass.key);

  auto a = api;
  std::shared_ptr<net::AbortTrigger> abort;
  if (wait) noticeCall = abort = std::make_shared<net::AbortTrigger>();
  auto call = a->call(QStringLiteral("GET"), noticesPath(pass.sent, wait, noticeWaitSeconds),
                      std::nullopt, abort);
  Json answer = co_await std::move(call);
  if (self && abort && noticeCall == abort) noticeCall.reset();
  if (!answer.is_object()) throw NoNotices();
  if (!self || disposed) co_return 0;
  if (wait && pass.sent) {
    auto native = _nativeNow();
    if (co_await std::move(native)) co_return 0;
    if (!self || disposed) co_return 0;
  }

  const qint64 lastSeq = seqOf(answer, "last_seq").value_or(0);
  if (!pass.sent) {
    if (!lastNoticeSeq) {
      lastNoticeSeq = lastSeq;
      store.setInt(pass.key, lastSeq);
    }
    co_return 0;
  }

  const std::vector<Notice> notices = sortedNotices(answer);
  const NoticePrefs switches = NoticePrefs::from(store);
  int shown = 0;
  for (const auto& [seq, notice] : notices) {
    if (!seq || (lastNoticeSeq && *seq <= *lastNoticeSeq)) continue;
    lastNoticeSeq = *seq;
    const QString kind = kindOf(notice);
    const std::optional<QString> threadId = jsonNonEmpty(notice, "thread_id");
    _noteNoticeKind(pass, kind, threadId);
    if (!_noticeWanted(notice, kind, threadId, switches)) continue;

    QString title = jsTrim(jsonString(notice, "title").value_or(QString()));
    if (title.isEmpty()) title = QStringLiteral("Velmora");
    const QString body = jsTrim(jsonString(notice, "body").value_or(QString()));
    NoticeExtras extras;
    extras.projectId = jsonString(notice, "project_id");
    extras.kind = kind;
    extras.avatar = jsonString(notice, "avatar");
    extras.urgency = jsonString(notice, "urgency").value_or(QStringLiteral("normal"));
    const bool quiet = _noticeQuiet(notice, kind, threadId, extras.urgency);
    auto showing = notifier->show(title, body, *seq & 0x7FFFFFFF, quiet, threadId, std::move(extras));
    const bool taken = co_await std::move(showing);
    if (!self || disposed) co_return shown;
    if (taken)
      ++shown;
    else  // no desktop service took it: the app's own status line shows it
      say(title.isEmpty() || body.isEmpty() ? title + body : title + QStringLiteral(": ") + body);
  }

  if (notices.empty() && lastNoticeSeq && lastSeq < *lastNoticeSeq) lastNoticeSeq = lastSeq;
  if (lastNoticeSeq && lastNoticeSeq != pass.sent) store.setInt(pass.key, *lastNoticeSeq);
  _afterNotices(pass);
  co_return shown;
}

// Where the pass starts: the last sequence seen, forgotten once the system's
// own notices took over.
std::optional<qint64> AppState::_noticesSince(platform::Prefs& store, const QString& key) {
  const QString nativeKey = key + QStringLiteral(".native");
  if (nativeNoticesSeen || store.getBool(nativeKey).value_or(false)) {
    nativeNoticesSeen = false;
    lastNoticeSeq.reset();
    store.remove(key);
    store.remove(nativeKey);
  }
  if (!lastNoticeSeq) lastNoticeSeq = store.getInt(key);
  return lastNoticeSeq;
}

void AppState::_noteNoticeKind(NoticesPass& pass, const QString& kind, const std::optional<QString>& threadId) {
  if (kind == QLatin1String("card")) {
    pass.cardCame = true;
    if (threadId && currentThreadId() == threadId) pass.cardForOpen = true;
  } else if (kind == QLatin1String("share")) {
    pass.shareCame = true;
  } else if (kind == QLatin1String("model")) {
    pass.modelCame = true;
  } else if (kind == QLatin1String("fed_invite")) {
    ++fedIncomingCount;
    notifyListeners();
  }
}

// The switches, the notice's own silence, the chat's mode and the open chat
// in front decide whether the notice is shown.
bool AppState::_noticeWanted(const Json& notice, const QString& kind, const std::optional<QString>& threadId,
                             const NoticePrefs& switches) const {
  if (!switches.on || !kindSwitchedOn(switches, kind)) return false;
  const Json* silent = jsonFind(notice, "silent");
  if (silent && silent->is_boolean() && silent->get<bool>()) return false;
  const bool test = kind == QLatin1String("test");
  const bool explicitLoud = silent && silent->is_boolean() && !silent->get<bool>();
  if (threadNotifyModeById(threadId) == QLatin1String("off") && !test &&
      !(explicitLoud && !_isThreadNotifyPending(threadId)))
    return false;
  if (!test && appForeground() && threadId && currentThreadId() == threadId) return false;
  return true;
}

// Whether the notice is shown without sound.
bool AppState::_noticeQuiet(const Json& notice, const QString& kind, const std::optional<QString>& threadId,
                            const QString& urgency) const {
  if (kind == QLatin1String("test")) return false;
  const bool urgent = ((kind == QLatin1String("assistant") || kind == QLatin1String("card")) &&
                       urgency == QLatin1String("critical")) ||
                      urgency == QLatin1String("super_critical");
  const std::optional<QString> localMode = _knownThreadNotifyMode(threadId);
  if (jsonPresent(notice, "quiet")) {
    if (jsonTrue(notice, "quiet")) return true;
    if (_isThreadNotifyPending(threadId)) return !(urgent || !localMode || *localMode == QLatin1String("sound"));
    return false;
  }
  return !urgent && localMode.value_or(QStringLiteral("silent")) != QLatin1String("sound");
}

// What the kinds that came ask for: pending cards, the open chat, the lists,
// the models.
void AppState::_afterNotices(const NoticesPass& pass) {
  if (pass.cardCame) quietly(checkPendingInputs());
  if (pass.cardForOpen && liveTurn.is_null() && currentThreadId()) quietly(loadMessages());
  if (pass.shareCame) quietly(refreshLists());
  if (pass.modelCame) {
    quietly(loadModels());
    quietly(loadThreads());
  }
}

// ---- The loop -----------------------------------------------------------------

void AppState::startNotices() {
  if (guest || noticesRunning || noticesUnsupported || disposed) return;
  if (!notifier->polls) return;
  noticesRunning = true;
  const quint64 gen = ++noticeLoopGen;
  quietly(_noticeLoop(gen));
}

QCoro::Task<> AppState::_noticeLoop(quint64 gen) {
  QPointer<AppState> self(this);
  auto current = [&self, gen] {
    return self && !self->disposed && self->noticesRunning && self->noticeLoopGen == gen;
  };
  int failures = 0;
  while (current()) {
    if (noticeWoken) {
      noticeWoken = false;
      failures = 0;
    }
    if (me.is_null()) {
      co_await _noticePause(kShortPause, gen);
      continue;
    }

    bool unsupported = false;
    bool failed = false;
    try {
      const QDateTime began = clock();
      const NoticePrefs switches = NoticePrefs::from(sessionPrefs(*this));
      bool idle = !switches.on;
      if (!idle) {
        auto native = _nativeNow();
        idle = co_await std::move(native);
      }
      if (idle) {
        co_await _noticePause(kIdlePause, gen);
        continue;
      }
      auto pass = _noticesPass(true);
      co_await std::move(pass);
      if (!current()) break;
      if (began.msecsTo(clock()) < 1000) co_await _noticePause(kShortPause, gen);
      failures = 0;
    } catch (const NoNotices&) {
      // A server without notices: the loop below stops asking.
      unsupported = true;
    } catch (const ApiError& e) {
      if (e.status == 404)
        unsupported = true;
      else
        failed = true;
    } catch (...) {
      logDropped(lcArea(), "loading the notices");
      failed = true;
    }
    if (!self) co_return;
    if (unsupported) {
      noticesUnsupported = true;
      break;
    }
    if (!failed || !current()) continue;
    if (noticeWoken) {
      noticeWoken = false;
      failures = 0;
    }
    const auto backOff = std::min<std::chrono::milliseconds>(
        kBackOffBase * (1 << std::min(failures, 4)), kBackOffCap);
    ++failures;
    co_await _noticePause(backOff, gen);
  }
  if (self && noticeLoopGen == gen) noticesRunning = false;
}

QCoro::Task<> AppState::_noticePause(std::chrono::milliseconds length, quint64 gen) {
  if (disposed || !noticesRunning || noticeLoopGen != gen) co_return;
  auto waiter = std::make_shared<platform::Latch>();
  noticePause = waiter;
  QPointer<AppState> self(this);
  auto end = [self, waiter] {
    if (self && self->noticePause == waiter) {
      self->noticePause.reset();
      if (auto* timer = std::exchange(self->noticePauseTimer, nullptr)) timer->deleteLater();
    }
    waiter->set();
  };
  if (noticePauseHook) {
    auto hook = noticePauseHook;
    hook(length, end);
  } else {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, end);
    noticePauseTimer = timer;
    timer->start(length);
  }
  co_await waiter->wait();
}

void AppState::_wakeNoticeLoop() {
  noticeWoken = true;
  delete std::exchange(noticePauseTimer, nullptr);
  if (auto waiter = std::exchange(noticePause, nullptr)) waiter->set();
}

void AppState::stopNotices() {
  noticesRunning = false;
  ++noticeLoopGen;
  if (auto call = std::exchange(noticeCall, nullptr)) call->fire();
  delete std::exchange(noticePauseTimer, nullptr);
  if (auto waiter = std::exchange(noticePause, nullptr)) waiter->set();
}

// ---- The notice line ------------------------------------------------------------

void AppState::clearNotice() {
  if (notice.isEmpty() && !noticeBad) return;
  notice.clear();
  noticeBad = false;
  noticeUndo = nullptr;
  ++noticeSerial;
  notifyListeners();
}

// ---- Notices kept until read ------------------------------------------------------

namespace {

constexpr int kMaxKeptNotices = 20;

}  // namespace

std::optional<QString> AppState::_keptNoticesKey() const {
  const auto id = jsonString(me, "id");
  if (!id || guest) return std::nullopt;
  return QStringLiteral("kavri.keptNotices.") + api->server + QLatin1Char('.') + *id;
}

void AppState::_loadKeptNotices() {
  const auto key = _keptNoticesKey();
  if (_keptNoticesLoaded || !key) return;
  _keptNoticesLoaded = true;
  const auto kept = sessionPrefs(*this).getStringList(*key);
  if (!kept) return;
  for (const QString& text : *kept)
    if (!text.isEmpty() && text.size() <= 4096 && !keptNotices.contains(text)) keptNotices.push_back(text);
  while (keptNotices.size() > kMaxKeptNotices) keptNotices.removeFirst();
}

void AppState::_saveKeptNotices() {
  const auto key = _keptNoticesKey();
  if (!key) return;
  const QString name = *key;
  auto& store = sessionPrefs(*this);
  if (keptNotices.isEmpty()) {
    store.remove(name);
    return;
  }
  if (!store.setStringList(name, keptNotices)) qCWarning(lcArea()) << "a notice kept until read was not saved:" << keptNotices.back();
}

void AppState::keepNotice(const QString& text) {
  if (disposed || text.isEmpty()) return;
  _loadKeptNotices();
  keptNotices.removeAll(text);
  keptNotices.push_back(text);
  while (keptNotices.size() > kMaxKeptNotices) keptNotices.removeFirst();
  _saveKeptNotices();
  notifyListeners();
}

void AppState::readKeptNotice(const QString& text) {
  _loadKeptNotices();
  if (!keptNotices.removeAll(text)) return;
  _saveKeptNotices();
  notifyListeners();
}
