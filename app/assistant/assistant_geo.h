#pragma once

// Keeps the server told where the user is: the assistant's location (only
// while "geo_on" is on) and the clock's location, whose answer names the
// time zone put into every request's clock header. Automatic syncs never
// prompt for permission more than once per attachment, and send no position
// at all while location sharing is off; only the user's own zone detection
// may. Back-offs: 300 s after an upload, 900 s after a clock sync, 60 s
// after any refusal or failure.

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/json.h"

class Api;
class AssistantHub;
class AssistantSettings;

namespace assistant {

enum class GeoPerm { granted, denied, deniedForever, serviceOff };
// "GeoPerm.granted" and so on.
QString geoPermText(GeoPerm p);

struct GeoFix {
  double lat = 0, lon = 0, accuracy = 0;
};

// The device has no geolocation facility at all.
class GeoUnavailable : public std::runtime_error {
 public:
  GeoUnavailable() : std::runtime_error("no geolocation facility") {}
};

// The platform's geolocation, asked without state.
class GeoPlatform {
 public:
  virtual ~GeoPlatform() = default;
  virtual QCoro::Task<GeoPerm> check() = 0;
  // As check, but a permission not yet given is asked of the user first.
  virtual QCoro::Task<GeoPerm> request() = 0;
  // The current position; on a time-out the last known one, or none.
  virtual QCoro::Task<std::optional<GeoFix>> current(std::chrono::milliseconds timeout) = 0;
};

class AssistantGeo {
 public:
  explicit AssistantGeo(std::shared_ptr<GeoPlatform> platform);

  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

  // One watcher run: the assistant's location when sharing is on, else the
  // clock's (the latter only while sharing is on too).
  QCoro::Task<> sync(std::shared_ptr<Api> api, std::optional<AssistantSettings> settings);

  QCoro::Task<bool> maybeSend(std::shared_ptr<Api> api, std::optional<AssistantSettings> settings);
  QCoro::Task<bool> send(std::shared_ptr<Api> api, bool ask = true);
  // Automatic clock sync: none while `geoOn` is off or the clock is fresh.
  QCoro::Task<std::optional<Json>> maybeSyncClockGeo(std::shared_ptr<Api> api, bool geoOn);
  // The user's own zone detection (ask true) or the automatic one.
  QCoro::Task<std::optional<Json>> syncClockGeo(std::shared_ptr<Api> api, bool ask);
  QCoro::Task<GeoPerm> askPermission();
  void reset();
  // A new attachment: clears the prompt mark and both moments.
  void detach();

  std::optional<QDateTime> nextSendAt() const { return _nextSendAt; }
  std::optional<QDateTime> nextClockAt() const { return _nextClockAt; }
  bool asked() const { return _asked; }
  // An upload or a clock sync is under way.
  bool busy() const { return _sending || _clockBusy; }

 private:
  bool _before(const std::optional<QDateTime>& at) const { return at && now() < *at; }

  std::shared_ptr<GeoPlatform> _platform;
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

// A fix fit to send: finite, on the globe, with a finite accuracy.
bool usableFix(const GeoFix& f);
// "2026-03-05T09:07:00.123Z", six digits when the microseconds are not zero.
QString utcStamp(const QDateTime& at, int micros = 0);
// The bodies of the two position calls.
Json clockBody(const GeoFix& f);
Json locationBody(const GeoFix& f, const QDateTime& at);

}  // namespace assistant
