#pragma once

// Keeps the server told where the user is: the assistant's location (only
// while "geo_on" is on) and the clock's location, whose answer names the
// time zone put into every request's clock header. Automatic syncs never
// prompt for permission more than once per attachment, and send no position
// at all while location sharing is off; only the user's own zone detection
// may. Back-offs: 300 s after an upload, 900 s after a clock sync, 60 s
// after any refusal or failure. One app-wide instance; the home view
// attaches it to its session.

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/geo_platform.h"

class Api;
class AppState;
class AssistantHub;
class AssistantSettings;
class GeoWatch;

class AssistantGeo {
 public:
  using GeoPerm = platform::GeoPerm;
  using GeoFix = platform::GeoFix;

  explicit AssistantGeo(std::shared_ptr<platform::GeoPlatform> platform);
  ~AssistantGeo();
  AssistantGeo(const AssistantGeo&) = delete;
  AssistantGeo& operator=(const AssistantGeo&) = delete;

  // The app's one instance, over the system's geolocation.
  static AssistantGeo& instance();

  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  void setPlatform(std::shared_ptr<platform::GeoPlatform> platform) { _platform = std::move(platform); }

  // Watches the session's hub and the app's return to the foreground; a
  // previous watcher goes.
  void attach(AppState& state);
  // Drops the watcher, the prompt mark and both moments.
  void detach();
  // The same, only while attached to `state` (a later session's view keeps its own).
  void detachFrom(const AppState* state);
  bool attached() const { return bool(_watch); }

  // One watcher run: the assistant's location when sharing is on, else the
  // clock's (the latter only while sharing is on too).
  QCoro::Task<> sync(std::shared_ptr<Api> api, std::optional<AssistantSettings> settings);

  QCoro::Task<bool> maybeSend(std::shared_ptr<Api> api, std::optional<AssistantSettings> settings);
  QCoro::Task<bool> send(std::shared_ptr<Api> api, bool ask = true);
  // Automatic clock sync (session start, resume, the watcher): none while
  // `geoOn` is off or the clock is fresh; never prompts.
  QCoro::Task<std::optional<Json>> maybeSyncClockGeo(std::shared_ptr<Api> api, bool geoOn);
  // The user's own zone detection (ask true) or the automatic one.
  QCoro::Task<std::optional<Json>> syncClockGeo(std::shared_ptr<Api> api, bool ask);
  QCoro::Task<GeoPerm> askPermission();
  // The next upload and clock sync go out at once.
  void reset();

  std::optional<QDateTime> nextSendAt() const { return _nextSendAt; }
  std::optional<QDateTime> nextClockAt() const { return _nextClockAt; }
  bool asked() const { return _asked; }
  // An upload or a clock sync is under way.
  bool busy() const { return _sending || _clockBusy; }

 private:
  bool _before(const std::optional<QDateTime>& at) const { return at && now() < *at; }

  std::shared_ptr<platform::GeoPlatform> _platform;
  std::unique_ptr<GeoWatch> _watch;
  const AppState* _attachedTo = nullptr;
  std::optional<QDateTime> _nextSendAt, _nextClockAt;
  bool _sending = false, _clockBusy = false, _asked = false;
};

// Runs the upload once at once, on every change of the hub and whenever the
// app comes back to the foreground; stops with its own end.
class GeoWatch : public QObject {
 public:
  GeoWatch(AssistantGeo& geo, AssistantHub& hub, std::shared_ptr<Api> api, QObject* parent = nullptr);
  ~GeoWatch() override;
  void go();

 private:
  AssistantGeo& _geo;
  AssistantHub& _hub;
  std::shared_ptr<const bool> _hubAlive;
  std::shared_ptr<Api> _api;
  int _token;
};

namespace geo {
// A fix fit to send: finite, on the globe, with a finite accuracy.
bool usableFix(const platform::GeoFix& f);
// "2026-03-05T09:07:00.123Z", six digits when the microseconds are not zero.
QString utcStamp(const QDateTime& at, int micros = 0);
// The bodies of the two position calls.
Json clockBody(const platform::GeoFix& f);
Json locationBody(const platform::GeoFix& f, const QDateTime& at);
}  // namespace geo
