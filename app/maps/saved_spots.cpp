#include "maps/saved_spots.h"

#include <QPointer>
#include <qcorosignal.h>

#include "api/per_api.h"
#include "core/failures.h"
#include "core/js_text.h"

VELMORA_LOG_AREA("velmora.maps")

namespace maps {

SavedSpots& SavedSpots::of(const std::shared_ptr<Api>& api) { return perApi<SavedSpots>(api); }

SavedSpots::SavedSpots(std::weak_ptr<Api> api) : _api(std::move(api)) {}

std::optional<SavedSpot> SavedSpots::spot(const QString& key) const {
  const auto it = _spots.find(key);
  return it == _spots.end() ? std::nullopt : it->second;
}

QCoro::Task<> SavedSpots::load() {
  if (_loaded) co_return;
  QPointer<SavedSpots> self(this);
  if (_loading) {
    co_await qCoro(this, &SavedSpots::loadEnded);
    co_return;
  }
  const auto api = _api.lock();
  if (!api) co_return;
  _loading = true;
  _touched.clear();
  try {
    auto asking = MapsApi::of(api).mapsSaved();
    const auto answer = co_await std::move(asking);
    if (!self) co_return;
    std::map<QString, std::optional<SavedSpot>> got(answer.begin(), answer.end());
    std::set<QString> keys;
    for (const auto& [k, v] : _spots) keys.insert(k);
    for (const auto& [k, v] : got) keys.insert(k);
    for (const QString& k : keys)
      if (!_touched.count(k)) _spots[k] = got.count(k) ? got[k] : std::nullopt;
    _loaded = true;
  } catch (const std::exception&) {
    // A failed load is asked again by the next one.
    logDropped(lcArea(), "loading the saved spots");
    if (!self) co_return;
  }
  _loading = false;
  Q_EMIT changed();
  Q_EMIT loadEnded();
}

QCoro::Task<SavedSpot> SavedSpots::save(QString key, SavedSpot spot) {
  QPointer<SavedSpots> self(this);
  const auto api = _api.lock();
  if (!api) throw std::runtime_error("no server client");
  const QString address = jsTrim(spot.address).isEmpty() ? spot.name : spot.address;
  auto saving = MapsApi::of(api).mapsSave(key, address, spot.name, spot.lat, spot.lon);
  SavedSpot saved = co_await std::move(saving);
  if (self) {
    _spots[key] = saved;
    _touched.insert(key);
    Q_EMIT changed();
  }
  co_return saved;
}

QCoro::Task<> SavedSpots::forget(QString key) {
  QPointer<SavedSpots> self(this);
  const auto api = _api.lock();
  if (!api) throw std::runtime_error("no server client");
  auto forgetting = MapsApi::of(api).mapsForget(key);
  co_await std::move(forgetting);
  if (!self) co_return;
  _spots[key] = std::nullopt;
  _touched.insert(key);
  Q_EMIT changed();
}

QString spotTitle(const QString& key) { return key == u"work" ? QStringLiteral("Работа") : QStringLiteral("Дом"); }

}  // namespace maps
