// The session's life beside the app's: background and foreground, the link
// going down and coming back, the catch-up, the one-line notice and the
// preference writer.

#include "api/api.h"
#include "api/api_error.h"
#include "api/assistant_info.h"
#include "api/human_error.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "state/assistant_geo.h"
#include "state/assistant_hub.h"
#include "state/session_prefs.h"

using platform::quietly;

namespace {

// The clock's location for a signed-in user; nothing leaves the device while
// location sharing is off (or before the assistant is known).
void syncClockGeo(AppState& state) {
  if (state.guest || state.disposed) return;
  const auto& info = state.assistant().info();
  const bool geoOn = info && info->settings.geoOn();
  quietly([](std::shared_ptr<Api> api, bool on) -> QCoro::Task<> {
    auto sync = AssistantGeo::instance().maybeSyncClockGeo(std::move(api), on);
    co_await std::move(sync);
  }(state.api, geoOn));
}

}  // namespace

// ---- Background and foreground -----------------------------------------------

void AppState::paused() { appPaused = true; }

QCoro::Task<> AppState::resumed() {
  QPointer<AppState> self(this);
  appPaused = false;
  _wakeResumed();
  _wakeNoticeLoop();
  quietly([](std::shared_ptr<platform::Secrets> secrets) -> QCoro::Task<> {
    co_await secrets->flush();
  }(api->secrets()));
  // Push registration and the native notice service do not exist on the desktop.
  if (me.is_object()) syncClockGeo(*this);
  retryUploadsNow();
  if (outbox().waiting()) quietly(_retryOutbox());

  if (auto id = currentThreadId(); id && !jsonTrue(currentThread, "local") && !directSending) {
    const bool lost = lostReplyMark && lostReplyMark->first == *id && lostReplyMark->second == openGen;
    if (showingKept || messagesFailed || liveTurn.is_null() || lost) reloadMark = {{*id, openGen}};
  }
  quietly(checkPendingInputs());
  if (disposed) co_return;
  auto refresh = refreshLists();
  co_await std::move(refresh);
  if (!self) co_return;
}

QCoro::Task<> AppState::_waitResumed() {
  if (!appPaused || disposed || left) co_return;
  if (!_resumeWaiter) _resumeWaiter = std::make_shared<platform::Latch>();
  auto waiter = _resumeWaiter;
  co_await waiter->wait();
}

void AppState::_wakeResumed() {
  if (auto waiter = std::exchange(_resumeWaiter, nullptr)) waiter->set();
}

// ---- Link state ---------------------------------------------------------------

void AppState::_linkDown() {
  if (linkIsDown) return;
  linkIsDown = true;
  notifyListeners();
}

void AppState::_linkUp(bool poll) {
  const bool cleared = _clearNetworkNotice();
  if (!linkIsDown) {
    if (cleared) notifyListeners();
    return;
  }
  linkIsDown = false;
  retryUploadsNow();
  if (outbox().waiting()) quietly(_retryOutbox());
  if (!poll) quietly(refreshLists());
  _scheduleChatSync();
  notifyListeners();
}

QCoro::Task<> AppState::_catchUp() {
  QPointer<AppState> self(this);
  catchUpPending = true;
  catchingUp = true;
  auto a = api;
  std::exception_ptr failure;
  try {
    Json answer = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
    if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
    if (!self) co_return;
    if (!left && !disposed) {
      me = answer;
      platform::Prefs& store = sessionPrefs(*this);
      store.setString(_meKey(a->server), QString::fromStdString(answer.dump()));
      if (machineLoads == 0) quietly(loadMachines());
      quietly(assistant().load());
      syncClockGeo(*this);
      std::vector<std::shared_ptr<platform::Completion>> loads{
          platform::Completion::start(loadProjects()), platform::Completion::start(loadThreads()),
          platform::Completion::start(loadModels())};
      co_await platform::whenAll(std::move(loads));
      if (!self) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  catchingUp = false;
  if (failure) std::rethrow_exception(failure);
  catchUpPending = false;
  quietly(checkPendingInputs());
  _scheduleChatSync();
}

// ---- The notice line ------------------------------------------------------------

void AppState::say(const QString& text, NoticeMark mark) {
  if (appPaused && mark.bad() && mark.kind() == FailureKind::offline) return;
  notice = text;
  noticeBad = mark.bad();
  noticeKind = mark.kind();
  noticeUndo = nullptr;
  ++noticeSerial;
  notifyListeners();
}

void AppState::say(const QString& text, const std::exception_ptr& why) {
  say(text, failureKind(why));
}

void AppState::sayUndoable(const QString& text, std::function<void()> undo) {
  notice = text;
  noticeBad = false;
  noticeKind = FailureKind::other;
  noticeUndo = std::move(undo);
  ++noticeSerial;
  notifyListeners();
}

bool AppState::_clearNetworkNotice() {
  if (notice.isEmpty() || !noticeBad || noticeKind != FailureKind::offline) return false;
  notice.clear();
  noticeBad = false;
  noticeKind = FailureKind::other;
  return true;
}

// ---- Preferences ------------------------------------------------------------------

void AppState::_localPreferences(platform::Prefs& store) {
  if (_prefsRead) return;
  _prefsRead = true;
  prefs = &store;
  if (auto view = store.getString(QStringLiteral("kavri.activity_view")))
    activityView = ActivityView::parse(*view);
  if (auto collapsed = store.getStringList(QStringLiteral("kavri.sidebar.collapsed"))) {
    for (const auto& key : *collapsed)
      if (!key.startsWith(QLatin1String("day."))) sidebarCollapsed.insert(key);
  }
  sidebarHidden = store.getBool(QStringLiteral("kavri.sidebar.hidden")).value_or(false);
}

void AppState::_savePref(const QString& key, const std::optional<QString>& value) {
  platform::Prefs& store = sessionPrefs(*this);
  if (value)
    store.setString(key, *value);
  else
    store.remove(key);
}
