#pragma once

// The device's geolocation as the location upload sees it: a permission
// (granted, denied, refused for good, services off) and one position with
// its accuracy. Over Qt Positioning (GeoClue2 on Linux). Qt 6.4 has no
// permission API, so the permission is read from the errors the position
// source reported: an access error reads as denied, a closed backend as
// services off; a system without any source has no facility at all.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QGeoPositionInfoSource;
class QObject;

namespace platform {

enum class GeoPerm { granted, denied, deniedForever, serviceOff };
// "GeoPerm.granted" and so on.
QString geoPermText(GeoPerm p);

struct GeoFix {
  double lat = 0, lon = 0, accuracy = 0;  // degrees, metres
};

// The device has no geolocation facility at all.
class GeoUnavailable : public std::runtime_error {
 public:
  GeoUnavailable() : std::runtime_error("no geolocation facility") {}
};

// The position source failed other than by a time-out.
class GeoFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GeoPlatform {
 public:
  virtual ~GeoPlatform() = default;
  virtual QCoro::Task<GeoPerm> check() = 0;
  // As check, but a permission not yet given is asked of the user first.
  virtual QCoro::Task<GeoPerm> request() = 0;
  // The current position; on a time-out the last known one, or none.
  virtual QCoro::Task<std::optional<GeoFix>> current(std::chrono::milliseconds timeout) = 0;
};

// GeoPlatform over one QGeoPositionInfoSource, made on first use by
// `makeSource` (by default the system's default source; an NMEA replay in
// the tests). The source is kept, so its last known position outlives a call.
class PositionGeoPlatform : public GeoPlatform {
 public:
  using SourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;
  explicit PositionGeoPlatform(SourceFactory makeSource = {});
  ~PositionGeoPlatform() override;

  QCoro::Task<GeoPerm> check() override;
  QCoro::Task<GeoPerm> request() override;
  QCoro::Task<std::optional<GeoFix>> current(std::chrono::milliseconds timeout) override;

  // A source that answers neither a position nor an error is given up this
  // long after its own limit, as a time-out.
  static constexpr std::chrono::milliseconds kGrace{2000};

 private:
  struct Impl;
  QGeoPositionInfoSource* _source();  // none: no facility
  std::shared_ptr<Impl> _d;
};

// The app's platform wrapper: a PositionGeoPlatform over the default source
// from the library velmora-geo, loaded at the first call; without the library
// the device has no facility.
std::shared_ptr<GeoPlatform> systemGeoPlatform();

}  // namespace platform
