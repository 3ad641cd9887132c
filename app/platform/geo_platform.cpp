#include "platform/geo_platform.h"

#include <QLoggingCategory>

#include "core/module_entry.h"
#include "platform/geo_entry.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcGeo, "velmora.geo")

// The system's platform, from the library velmora-geo at its first call: a start never
// loads Qt Positioning. Without the library there is no facility.
class ModuleGeoPlatform final : public GeoPlatform {
 public:
  QCoro::Task<GeoPerm> check() override { co_return co_await _loaded().check(); }
  QCoro::Task<GeoPerm> request() override { co_return co_await _loaded().request(); }
  QCoro::Task<std::optional<GeoFix>> current(std::chrono::milliseconds timeout) override {
    co_return co_await _loaded().current(timeout);
  }

 private:
  GeoPlatform& _loaded() {
    if (!_tried) {
      _tried = true;
      static core::ModuleEntry library(QStringLiteral("velmora-geo"), VELMORA_GEO_ENTRY_SYMBOL);
      QString why;
      if (const auto entry = library.get<VelmoraGeoEntry>(QString(), &why))
        _platform.reset(entry());
      else
        qCWarning(lcGeo) << "no geolocation library:" << why;
    }
    if (!_platform) throw GeoUnavailable();
    return *_platform;
  }

  bool _tried = false;
  std::unique_ptr<GeoPlatform> _platform;
};

}  // namespace

QString geoPermText(GeoPerm p) {
  switch (p) {
    case GeoPerm::granted: return QStringLiteral("GeoPerm.granted");
    case GeoPerm::denied: return QStringLiteral("GeoPerm.denied");
    case GeoPerm::deniedForever: return QStringLiteral("GeoPerm.deniedForever");
    case GeoPerm::serviceOff: break;
  }
  return QStringLiteral("GeoPerm.serviceOff");
}

std::shared_ptr<GeoPlatform> systemGeoPlatform() {
  static const auto platform = std::make_shared<ModuleGeoPlatform>();
  return platform;
}

}  // namespace platform
