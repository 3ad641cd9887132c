// The open chat's live stream (what the other members of a shared chat do),
// stopping the followed reply, chats whose share was closed, and handing a
// finished live reply over to the stored turn data.

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;
using namespace std::chrono_literals;

namespace {

const char* const kAccessClosed = "Доступ к этому чату закрыт";
constexpr std::chrono::milliseconds kFirstWait = 2000ms;

}  // namespace

bool AppState::isSharedThread(const Json& chat) {
  if (!chat.is_object()) return false;
  if (jsonTrue(chat, "shared")) return true;
  return jsonInteger(chat, "share_count").value_or(0) >= 1;
}

void AppState::ensureThreadLive() {
  if (!disposed && isSharedThread(currentThread)) {
    if (auto id = currentThreadId(); id && id != threadLiveId) {
      // The state's own stream, whichever screen's task asks for it.
      platform::TaskScope shared(nullptr);
      quietly(_watchThreadLive(*id));
    }
    return;
  }
  if (threadLiveId) _stopThreadLive();
}

void AppState::_stopThreadLive() {
  ++threadLiveGen;
  threadLiveId.reset();
  if (auto cancel = std::exchange(_cancelLive, nullptr)) cancel();
  if (auto pause = std::exchange(_livePauseLatch, nullptr)) pause->set();
  _wakeResumed();
}

QCoro::Task<> AppState::_watchThreadLive(QString chatId) {
  QPointer<AppState> self(this);
  auto a = api;
  // A loop that is no longer current lets go of its stream at once.
  if (auto cancel = std::exchange(_cancelLive, nullptr)) cancel();
  const quint64 gen = ++threadLiveGen;
  const quint64 opened = openGen;
  threadLiveId = chatId;
  std::chrono::milliseconds delay = kFirstWait;
  auto current = [&] {
    return self && !disposed && !left && openGen == opened && currentThreadId() == chatId &&
           threadLiveGen == gen;
  };

  while (current()) {
    if (appPaused) {
      auto w = _waitResumed();
      co_await std::move(w);
      continue;
    }
    bool ended = false;
    {
      Api::EventStream events = a->threadLiveEvents(chatId);
      _cancelLive = [&events] { events.cancel(); };
      try {
        for (;;) {
          auto next = events.next();
          std::optional<Api::EventRecord> ev = co_await std::move(next);
          if (!ev) break;
          if (!current()) {
            ended = true;
            break;
          }
          delay = kFirstWait;
          if (_threadLiveEvent(chatId, ev->name, ev->data ? *ev->data : Json())) {
            ended = true;
            break;
          }
        }
      } catch (const ApiError& e) {
        if (e.status == 403 || e.status == 404) {
          ended = true;
          if (self && !disposed && jsonTrue(currentThread, "shared") && _stillOpen(chatId, opened))
            _closeRevokedThread();
        }
      } catch (const std::logic_error&) {
        // The stream cannot be had here, or its reader was misused.
        ended = true;
      } catch (...) {
        logDropped(lcArea(), "the chat's live stream");
      }
      events.cancel();
      if (self && threadLiveGen == gen) _cancelLive = nullptr;
    }
    if (ended || !current()) break;
    if (appPaused) {
      auto w = _waitResumed();
      co_await std::move(w);
      continue;
    }
    auto pause = _pause(delay, liveWait, _livePauseLatch);
    co_await std::move(pause);
    delay = delay > kFirstWait ? 10000ms : 5000ms;
  }
  if (self && threadLiveGen == gen && threadLiveId == chatId) threadLiveId.reset();
}

bool AppState::_threadLiveEvent(const QString& chatId, const QString& name, const Json& data) {
  auto reload = [this] { _reads.start([&] { return loadMessages(LoadOptions{false, true}); }); };
  const bool followed = !liveTurn.is_null();
  if (name == QLatin1String("turn_started")) {
    if (directSending) return false;
    reload();
    if (auto turn = jsonString(data, "turn_id"); turn && liveTurn.is_null()) watch(*turn);
    return false;
  }
  if (name == QLatin1String("message")) {
    if (!followed && !directSending) reload();
    if (!appPaused && !jsonTrue(currentThread, "marked_unread")) {
      const quint64 revision = ++readRevisions[chatId];
      quietly(_sendReadMark(chatId, revision, true));
    }
    return false;
  }
  if (name == QLatin1String("turn_done") || name == QLatin1String("thread_updated")) {
    if (!followed && !directSending) reload();
    _reads.start([&] { return refreshLists(); });
    return false;
  }
  if (name == QLatin1String("revoked")) {
    const Json* recipient = jsonFind(data, "recipient_id");
    const Json* mine = jsonFind(me, "id");
    if (recipient && !recipient->is_null() && mine && *recipient != *mine) {
      _reads.start([&] { return refreshLists(); });
      return false;
    }
    _closeRevokedThread();
    return true;
  }
  return false;
}

void AppState::_closeRevokedThread() {
  if (auto id = currentThreadId()) _dropCachedChat(*id);
  _stopThreadLive();
  _stopWatching();
  currentThread = Json();
  messages = Json::array();
  ++messagesRevision;
  notice = QString::fromUtf8(kAccessClosed);
  noticeBad = true;
  notifyListeners();
  _reads.start([&] { return refreshLists(); });
}

void AppState::_shareClosed(const QString& path) {
  static const QRegularExpression chatPath(QStringLiteral("^/v1/threads/([^/?]+)"));
  const auto match = chatPath.match(path);
  if (!match.hasMatch()) return;
  const QString id = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
  const Json* chat = jsonRowWithId(threads(), id);
  if (!chat && currentThreadId() == id) chat = &currentThread;
  if (chat && isMirrorChat(*chat)) removeClosedChat(id);
}

void AppState::removeClosedChat(const QString& chatId, bool tell) {
  Json rows = Json::array();
  bool removed = false;
  for (const Json& row : threads()) {
    if (jsonString(row, "id") == chatId)
      removed = true;
    else
      rows.push_back(row);
  }
  if (removed) setThreads(std::move(rows));
  if (currentThreadId() == chatId) newChat();
  if (tell) say(QString::fromUtf8(kAccessClosed), FailureKind::other);
  notifyListeners();
}

QCoro::Task<> AppState::stop() {
  const auto turn = _liveTurnId();
  if (liveTurn.is_null() || !turn) co_return;
  QPointer<AppState> self(this);
  auto a = api;
  try {
    auto post = a->call(QStringLiteral("POST"), QStringLiteral("/v1/turns/") + pathSegment(*turn) +
                                                    QStringLiteral("/stop"));
    co_await std::move(post);
  } catch (...) {
    if (self && !disposed)
      say(QStringLiteral("Не удалось остановить ответ. ") + humanError(std::current_exception()),
          std::current_exception());
  }
}

void AppState::_handoffFinishingLive(const LiveTurn* turn) {
  if (!turn) return;
  std::vector<ActivityStep> handed;
  for (const auto& [n, step] : turn->steps)
    if (!turn->finalSteps.count(n) && !step.text.trimmed().isEmpty()) handed.push_back(step);
  if (!handed.empty()) {
    StepsMap steps = stepsByTurn;
    steps.set(turn->id, ChatBundles::_mergeStepLists(steps.find(turn->id), handed));
    stepsByTurn = std::move(steps);
    _syncStepsFull();
  }

  const std::string key = jsonKey(turn->id);
  const Json* stored = jsonFind(actionsByTurn, key.c_str());
  const bool storedEmpty = !stored || !stored->is_array() || stored->empty();
  if (!turn->actions.empty() && storedEmpty) {
    std::vector<Json> list;
    for (const auto& [id, action] : turn->actions) list.push_back(action);
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
      return jsonWhole(a, "seq").value_or(0) < jsonWhole(b, "seq").value_or(0);
    });
    Json copy = actionsByTurn.is_object() ? actionsByTurn : Json::object();
    copy[key] = Json(std::move(list));
    actionsByTurn = std::move(copy);
  }
}

void AppState::scrollToBottom() {
  ++scrollSerial;
  notifyListeners();
}

void AppState::focusMessage(const QString& messageId) {
  focusId = messageId;
  ++focusSerial;
  notifyListeners();
}
