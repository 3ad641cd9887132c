#include "platform/push.h"

#include "platform/notifier.h"
#include "platform/prefs.h"
#include "core/server_time.h"

#include "platform/async.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.platform")

namespace {

constexpr qint64 kStaleNoticeMs = 90 * 1000;
constexpr qint64 kStalePushMs = 72LL * 3600 * 1000;

}  // namespace

// ---- PushRegistrar --------------------------------------------------------------

PushRegistrar::PushRegistrar(std::shared_ptr<Api> api, Callback callback, QObject* parent)
    : QObject(parent), _api(std::move(api)), _callback(std::move(callback)) {}

QCoro::Task<> PushRegistrar::ensureStarted() { co_return; }

void PushRegistrar::stop() {
  _stopped = true;
  ++_generation;
  _token.reset();
  _setStatus(PushStatus{});
  platform::quietly(Notifier::cancelAll());
}

void PushRegistrar::_setStatus(PushStatus status) {
  if (status == _status) return;
  _status = status;
  Q_EMIT statusChanged();
}

// ---- PushHealth -----------------------------------------------------------------

PushHealth PushHealth::fromPrefs(const Json& serverPrefs, std::optional<QDateTime> lastPushAt,
                                 QDateTime now, bool registered) {
  PushHealth h;
  h.registered = registered;
  h.lastPushAt = std::move(lastPushAt);
  h.now = std::move(now);
  if (serverPrefs.is_object() && jsonIsMap(serverPrefs, "delivery")) {
    h.configured = jsonTrue(serverPrefs["delivery"], "configured");
    if (const Json* at = jsonFind(serverPrefs, "last_notice_at"))
      h.lastNoticeAt = parseServerTime(*at);
  }
  return h;
}

bool PushHealth::carries() const {
  if (!configured || !registered) return false;
  if (!lastPushAt || !lastPushAt->isValid()) return false;
  if (!lastNoticeAt || *lastNoticeAt <= *lastPushAt) return true;
  if (lastNoticeAt->msecsTo(now) >= kStaleNoticeMs) return false;
  if (lastPushAt->msecsTo(now) >= kStalePushMs) return false;
  return true;
}

// ---- TaskLiveStatus -------------------------------------------------------------

LiveStatusFlag& TaskLiveStatus::enabled() {
  static LiveStatusFlag* flag = new LiveStatusFlag;  // lives as long as the process
  return *flag;
}

void TaskLiveStatus::load(const platform::Prefs& prefs) {
  if (_loaded) return;
  _loaded = true;
  try {
    if (auto on = prefs.getBool(QStringLiteral("assistant_live_status_v2"))) enabled().set(*on);
    _shown = prefs.getBool(QStringLiteral("assistant_live_shown")).value_or(false);
  } catch (...) {
    logDropped(lcArea(), "reading the live status switches");
  }
}

void TaskLiveStatus::sync(const Json&, const Json&, const std::optional<QString>&) {}
