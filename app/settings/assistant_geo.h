#pragma once

// Sends this computer's position to the server so that it sets the
// account's time zone: one run at a time; the next automatic run is allowed
// 900 s after a success and 60 s after a failure. Where no position source
// exists (no GeoClue2, no permission) it gives none and the caller goes on.

#include <QCoroTask>
#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

namespace settings {

struct GeoPoint {
  double lat = 0, lon = 0;
};

class AssistantGeo {
 public:
  static AssistantGeo& instance();

  // The position within `wait`, or none; replaceable (tests). By default Qt
  // Positioning's default source (GeoClue2 on Linux).
  std::function<QCoro::Task<std::optional<GeoPoint>>(std::chrono::milliseconds wait)> position;
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

  // PUT "/v1/clock/geo" with the position: the server's answer map, or none.
  // `ask`: a sync the user asked for, which ignores the pause between runs.
  QCoro::Task<std::optional<Json>> syncClockGeo(std::shared_ptr<Api> api, bool ask);
  bool running() const { return _running; }
  // When the next automatic sync may run; none: at once.
  std::optional<QDateTime> nextAllowed() const { return _next; }
  void reset();

 private:
  AssistantGeo();
  bool _running = false;
  std::optional<QDateTime> _next;
};

QCoro::Task<std::optional<GeoPoint>> systemPosition(std::chrono::milliseconds wait);

}  // namespace settings
