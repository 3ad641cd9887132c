#include "api/maps_api.h"

#include <QHash>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "api/per_api.h"
#include "core/geo.h"
#include "core/image_dimensions.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/file_shelf.h"
#include "platform/keyed_flights.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.api.maps")

namespace maps {

// ---- Regions -----------------------------------------------------------------------

namespace {

const QStringList& knownLayers() {
  static const QStringList all{"osm",       "amap", "amap_en", "yandex", "yandex_dark", "yandex_en",
                               "yandex_en_dark", "dgis", "google", "google_en"};
  return all;
}

}  // namespace

QString regionName(MapRegion r) {
  switch (r) {
    case MapRegion::russia: return QStringLiteral("russia");
    case MapRegion::china: return QStringLiteral("china");
    case MapRegion::world: break;
  }
  return QStringLiteral("world");
}

MapRegion regionOfCode(const QString& code) {
  if (code == u"russia") return MapRegion::russia;
  if (code == u"china") return MapRegion::china;
  return MapRegion::world;
}

MapRegion pointsRegion(const std::vector<LatLon>& points) {
  if (points.empty()) return MapRegion::world;
  auto all = [&](bool (*in)(double, double)) {
    for (const LatLon& p : points)
      if (!in(p.first, p.second)) return false;
    return true;
  };
  if (all(&geo::inChinaPolygon)) return MapRegion::china;
  if (all(&geo::inRussia)) return MapRegion::russia;
  return MapRegion::world;
}

QString defaultBaseForRegion(MapRegion r) {
  switch (r) {
    case MapRegion::russia: return QStringLiteral("yandex");
    case MapRegion::china: return QStringLiteral("amap");
    case MapRegion::world: break;
  }
  return QStringLiteral("google");
}

bool isKnownLayer(const QString& layer) { return knownLayers().contains(layer); }

// ---- Reading answers ---------------------------------------------------------------

namespace {

std::optional<double> num(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

std::optional<LatLon> pair(const Json& v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  auto a = num(&v[0]), b = num(&v[1]);
  if (!a || !b) return std::nullopt;
  return LatLon{*a, *b};
}

std::optional<RoutePoint> point(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto lat = num(jsonFind(v, "lat")), lon = num(jsonFind(v, "lon"));
  if (!lat || !lon) return std::nullopt;
  const Json* name = jsonFind(v, "name");
  return RoutePoint{name ? jsonTextForm(*name) : QString(), *lat, *lon};
}

QString textOr(const Json& obj, const char* key, const QString& fallback) {
  const Json* v = jsonFind(obj, key);
  return v ? jsonTextForm(*v) : fallback;
}

// A list member: absent is empty, another kind a type error.
const Json& listOf(const Json& obj, const char* key) {
  static const Json empty = Json::array();
  const Json* v = jsonFind(obj, key);
  if (!v) return empty;
  if (!v->is_array()) throw MapsTypeError(std::string("not a list: ") + key);
  return *v;
}

// A whole-number member: absent is none, another kind a type error.
std::optional<int> roundedOf(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw MapsTypeError(std::string("not a number: ") + key);
  const double d = std::round(v->get<double>());
  if (!std::isfinite(d)) return std::nullopt;
  return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

std::vector<LatLon> lineOf(const Json& obj) {
  std::vector<LatLon> out;
  for (const Json& p : listOf(obj, "line"))
    if (auto ll = pair(p)) out.push_back(*ll);
  return out;
}

struct RegionRead {
  QString region;
  bool regionGiven = false;
  bool inChinaFlag = false, inRussiaFlag = false;
};

RegionRead readRegion(const Json& answer, const std::vector<LatLon>& fallbackPoints) {
  RegionRead r;
  r.inChinaFlag = jsonTrue(answer, "in_china");
  r.inRussiaFlag = jsonTrue(answer, "in_russia");
  const Json* region = jsonFind(answer, "region");
  r.regionGiven = region && region->is_string();
  const QString given = r.regionGiven ? QString::fromStdString(region->get<std::string>()) : QString();
  if (given == u"russia" || given == u"china" || given == u"world")
    r.region = given;
  else if (r.inChinaFlag)
    r.region = QStringLiteral("china");
  else if (r.inRussiaFlag)
    r.region = QStringLiteral("russia");
  else
    r.region = regionName(pointsRegion(fallbackPoints));
  return r;
}

QString givenLayer(const Json& answer) {
  const Json* layer = jsonFind(answer, "layer");
  if (!layer || !layer->is_string()) return {};
  const QString l = QString::fromStdString(layer->get<std::string>());
  return isKnownLayer(l) ? l : QString();
}

}  // namespace

std::optional<MapsResolved> MapsResolved::parse(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  MapsResolved out;
  std::vector<LatLon> found;
  for (const Json& p : listOf(answer, "places")) {
    if (!p.is_object()) continue;
    const Json* i = jsonFind(p, "i");
    if (!i || !i->is_number_integer()) continue;
    ResolvedPlace place;
    const qint64 index = i->is_number_unsigned() ? qint64(std::min<quint64>(i->get<quint64>(), INT_MAX)) : i->get<qint64>();
    if (index < INT_MIN || index > INT_MAX) continue;
    place.i = int(index);
    place.lat = num(jsonFind(p, "lat"));
    place.lon = num(jsonFind(p, "lon"));
    place.found = textOr(p, "found", QStringLiteral("none"));
    if (place.lat && place.lon && place.found != u"none") found.emplace_back(*place.lat, *place.lon);
    out.places.push_back(std::move(place));
  }
  if (const Json* route = jsonFind(answer, "route"); route && route->is_object()) {
    ResolvedRoute r;
    r.line = lineOf(*route);
    r.distanceM = roundedOf(*route, "distance_m");
    r.durationS = roundedOf(*route, "duration_s");
    r.source = textOr(*route, "source", QStringLiteral("straight"));
    out.route = std::move(r);
  }
  if (const Json* b = jsonFind(answer, "bounds"); b && b->is_array() && b->size() == 2) {
    auto sw = pair((*b)[0]), ne = pair((*b)[1]);
    if (sw && ne) out.bounds = std::make_pair(*sw, *ne);
  }
  const RegionRead region = readRegion(answer, found);
  out.region = region.region;
  out.regionGiven = region.regionGiven;
  out.layer = givenLayer(answer);
  if (out.layer.isEmpty()) out.layer = region.inChinaFlag ? QStringLiteral("amap") : QStringLiteral("osm");
  out.inChina = region.inChinaFlag || out.region == u"china";
  out.inRussia = region.inRussiaFlag || out.region == u"russia";
  return out;
}

std::optional<MapsRoute> MapsRoute::parse(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const Json* fromJ = jsonFind(answer, "from");
  const Json* toJ = jsonFind(answer, "to");
  auto from = fromJ ? point(*fromJ) : std::nullopt;
  auto to = toJ ? point(*toJ) : std::nullopt;
  if (!from || !to) return std::nullopt;
  MapsRoute out;
  out.from = *from;
  out.to = *to;
  for (const Json& o : listOf(answer, "options")) {
    if (!o.is_object()) continue;
    const Json* mode = jsonFind(o, "mode");
    if (!mode || !mode->is_string()) continue;
    RouteOption option;
    option.mode = QString::fromStdString(mode->get<std::string>());
    option.distanceM = roundedOf(o, "distance_m");
    option.durationS = roundedOf(o, "duration_s");
    option.line = lineOf(o);
    for (const Json& s : listOf(o, "steps")) {
      if (!s.is_object()) continue;
      const Json* text = jsonFind(s, "text");
      if (!text || !text->is_string()) continue;
      option.steps.push_back({QString::fromStdString(text->get<std::string>()), roundedOf(s, "distance_m").value_or(0)});
    }
    option.source = textOr(o, "source", QStringLiteral("none"));
    out.options.push_back(std::move(option));
  }
  if (out.options.empty()) return std::nullopt;
  for (const Json& v : listOf(answer, "via"))
    if (auto p = point(v)) out.via.push_back(*p);
  std::vector<LatLon> points{{out.from.lat, out.from.lon}};
  for (const RoutePoint& v : out.via) points.emplace_back(v.lat, v.lon);
  points.emplace_back(out.to.lat, out.to.lon);
  const RegionRead region = readRegion(answer, points);
  out.region = region.region;
  out.regionGiven = region.regionGiven;
  out.layer = givenLayer(answer);
  if (out.layer.isEmpty()) {
    if (region.regionGiven)
      out.layer = defaultBaseForRegion(regionOfCode(out.region));
    else
      out.layer = region.inChinaFlag || out.region == u"china" ? QStringLiteral("amap") : QStringLiteral("osm");
  }
  out.inChina = region.inChinaFlag || out.region == u"china";
  out.inRussia = region.inRussiaFlag || out.region == u"russia";
  return out;
}

std::optional<SavedSpot> SavedSpot::parse(const QString& key, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto lat = num(jsonFind(value, "lat")), lon = num(jsonFind(value, "lon"));
  if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) return std::nullopt;
  SavedSpot s;
  s.key = key;
  s.address = jsTrim(textOr(value, "address", QString()));
  const QString name = jsTrim(textOr(value, "name", QString()));
  s.name = name.isEmpty() ? s.address : name;
  s.lat = *lat;
  s.lon = *lon;
  return s;
}

size_t qHash(const SavedSpot& s, size_t seed) {
  return qHashMulti(seed, s.key, s.name, s.address, s.lat, s.lon);
}

// ---- The client ----------------------------------------------------------------------

namespace {

template <class T>
using Flights = platform::KeyedFlights<T>;

template <class V>
void keepAnswer(OrderedMap<QString, V>& cache, const QString& key, V value, int kept) {
  if (int(cache.size()) > kept) cache.eraseFirst();
  cache.erase(key);
  cache.set(key, std::move(value));
}

QCoro::Task<Json> call(std::weak_ptr<Api> weak, QString method, QString path, std::optional<Json> body = std::nullopt) {
  std::shared_ptr<Api> api = weak.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto calling = api->call(method, path, std::move(body));
  Json answer = co_await std::move(calling);
  co_return answer;
}

bool baseLayer(const QString& layer) {
  static const QStringList own{"osm", "amap", "amap_en", "yandex", "yandex_dark", "yandex_en", "yandex_en_dark"};
  return own.contains(layer);
}

}  // namespace

struct MapsApi::State {
  bool alive = true;
  OrderedMap<QString, MapsResolved> resolved;
  OrderedMap<QString, MapsRoute> routes;
  Flights<MapsResolved> resolving;
  Flights<MapsRoute> routing;
  Flights<std::optional<QByteArray>> tileLoads;
};

MapsApi& MapsApi::of(const std::shared_ptr<Api>& api) { return perApi<MapsApi>(api); }

MapsApi::MapsApi(std::weak_ptr<Api> api) : _api(std::move(api)), _state(std::make_shared<State>()) {}

MapsApi::~MapsApi() { _state->alive = false; }

void MapsApi::bindShelf(std::shared_ptr<FileShelf> shelf) {
  if (shelf) _shelf = std::move(shelf);
}

QString MapsApi::requestKey(const Json& request) {
  return QString::fromStdString(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QCoro::Task<MapsResolved> MapsApi::mapsResolve(Json request) {
  const QString key = requestKey(request);
  std::shared_ptr<State> st = _state;
  std::function<QCoro::Task<MapsResolved>()> start = [weak = _api, st, key, request]() -> QCoro::Task<MapsResolved> {
    auto calling = call(weak, QStringLiteral("POST"), QStringLiteral("/v1/maps/resolve"), request);
    const Json answer = co_await std::move(calling);
    std::optional<MapsResolved> parsed = MapsResolved::parse(answer);
    if (!parsed) throw ApiError(502, QStringLiteral("bad_answer"));
    if (st->alive) keepAnswer(st->resolved, key, *parsed, kResolvedKept);
    co_return std::move(*parsed);
  };
  auto joining = st->resolving.join(key, std::move(start));
  MapsResolved out = co_await std::move(joining);
  co_return out;
}

std::optional<MapsResolved> MapsApi::resolvedIfKnown(const Json& request) const {
  if (const MapsResolved* hit = _state->resolved.find(requestKey(request))) return *hit;
  return std::nullopt;
}

QCoro::Task<MapsRoute> MapsApi::mapsRoute(Json request) {
  const QString key = requestKey(request);
  std::shared_ptr<State> st = _state;
  std::function<QCoro::Task<MapsRoute>()> start = [weak = _api, st, key, request]() -> QCoro::Task<MapsRoute> {
    auto calling = call(weak, QStringLiteral("POST"), QStringLiteral("/v1/maps/route"), request);
    const Json answer = co_await std::move(calling);
    std::optional<MapsRoute> parsed = MapsRoute::parse(answer);
    if (!parsed) throw ApiError(502, QStringLiteral("bad_answer"));
    if (st->alive) keepAnswer(st->routes, key, *parsed, kRoutesKept);
    co_return std::move(*parsed);
  };
  auto joining = st->routing.join(key, std::move(start));
  MapsRoute out = co_await std::move(joining);
  co_return out;
}

std::optional<MapsRoute> MapsApi::routeIfKnown(const Json& request) const {
  if (const MapsRoute* hit = _state->routes.find(requestKey(request))) return *hit;
  return std::nullopt;
}

QString MapsApi::tileKey(const QString& layer, int z, int x, int y) {
  return layer + u'/' + QString::number(z) + u'/' + QString::number(x) + u'/' + QString::number(y);
}

QCoro::Task<std::optional<QByteArray>> MapsApi::mapTile(QString layer, int z, int x, int y) {
  const QString key = tileKey(layer, z, x, y);
  if (auto hit = _tiles.take(key)) {
    _tiles.set(key, *hit);
    co_return hit;
  }
  if (_absent.contains(key)) co_return std::nullopt;
  std::shared_ptr<State> st = _state;
  std::function<QCoro::Task<std::optional<QByteArray>>()> start = [this, layer, z, x, y, key] {
    return _loadTile(layer, z, x, y, key);
  };
  auto joining = st->tileLoads.join(key, std::move(start));
  std::optional<QByteArray> out = co_await std::move(joining);
  co_return out;
}

QCoro::Task<std::optional<QByteArray>> MapsApi::_loadTile(QString layer, int z, int x, int y, QString key) {
  std::shared_ptr<State> st = _state;
  const QString blobKey = image_dims::shelfBlobKey(QStringLiteral("tile"), key);
  auto remember = [this, st](const QString& k, const QByteArray& bytes) {
    if (!st->alive || bytes.size() > kTileBytes) return;
    if (auto old = _tiles.take(k)) _tileBytes -= old->size();
    _tiles.set(k, bytes);
    _tileBytes += bytes.size();
    while (!_tiles.empty() && (int(_tiles.size()) > kTiles || _tileBytes > kTileBytes)) {
      _tileBytes -= _tiles.front().second.size();
      _tiles.eraseFirst();
    }
  };
  try {
    if (std::shared_ptr<FileShelf> shelf = _shelf) {
      auto reading = shelf->bytes(blobKey);
      std::optional<QByteArray> kept = co_await std::move(reading);
      if (!st->alive) co_return kept;
      if (kept && !kept->isEmpty()) {
        remember(key, *kept);
        co_return kept;
      }
    }
    std::shared_ptr<Api> api = _api.lock();
    if (!api) co_return std::nullopt;
    std::optional<QByteArray> bytes;
    bool fallback = false;
    try {
      auto downloading = api->downloadUpTo(QStringLiteral("/v1/maps/tile/") + key, kTileLimit);
      bytes = co_await std::move(downloading);
    } catch (const ApiError& e) {
      if (e.status != 404 || baseLayer(layer)) throw;
      fallback = true;
    }
    if (fallback) {
      auto downloading = api->downloadUpTo(QStringLiteral("/v1/maps/tile/") + tileKey(QStringLiteral("osm"), z, x, y),
                                           kTileLimit);
      bytes = co_await std::move(downloading);
    }
    if (!bytes) co_return std::nullopt;
    if (!bytes->isEmpty() && st->alive) {
      remember(key, *bytes);
      if (!fallback && st->alive && _shelf) platform::quietly(_shelf->putBytes(blobKey, *bytes));
    }
    co_return bytes;
  } catch (const ApiError& e) {
    // The server has no such tile: it is drawn transparent.
    if (e.status == 404) {
      if (st->alive) {
        if (int(_absent.size()) >= kTiles) _absent.eraseFirst();
        _absent.set(key, true);
      }
      co_return std::nullopt;
    }
    qCInfo(lcArea).noquote() << "tile" << key << "failed:" << e.status << e.message;
    throw;
  } catch (const std::exception& e) {
    qCInfo(lcArea).noquote() << "tile" << key << "failed:" << e.what();
    throw;
  }
}

QCoro::Task<std::vector<std::pair<QString, std::optional<SavedSpot>>>> MapsApi::mapsSaved() {
  auto calling = call(_api, QStringLiteral("GET"), QStringLiteral("/v1/maps/saved"));
  const Json answer = co_await std::move(calling);
  if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
  std::vector<std::pair<QString, std::optional<SavedSpot>>> out;
  for (const char* key : {"home", "work"}) {
    const Json* v = jsonFind(answer, key);
    out.emplace_back(QString::fromLatin1(key), v ? SavedSpot::parse(QString::fromLatin1(key), *v) : std::nullopt);
  }
  co_return out;
}

QCoro::Task<SavedSpot> MapsApi::mapsSave(QString key, QString address, QString name, double lat, double lon) {
  Json body = Json::object();
  body["name"] = name.toStdString();
  body["address"] = address.toStdString();
  body["lat"] = lat;
  body["lon"] = lon;
  auto calling = call(_api, QStringLiteral("PUT"), QStringLiteral("/v1/maps/saved/") + pathSegment(key), body);
  const Json answer = co_await std::move(calling);
  if (auto spot = SavedSpot::parse(key, answer)) co_return *spot;
  co_return SavedSpot{key, name, address, lat, lon};
}

QCoro::Task<> MapsApi::mapsForget(QString key) {
  auto calling = call(_api, QStringLiteral("DELETE"), QStringLiteral("/v1/maps/saved/") + pathSegment(key));
  co_await std::move(calling);
}

QCoro::Task<std::vector<SavedSpot>> MapsApi::mapsSearch(QString query, std::optional<double> lat,
                                                        std::optional<double> lon) {
  QString path = QStringLiteral("/v1/maps/search?q=") + formComponent(query);
  if (lat && lon)
    path += QStringLiteral("&lat=") + QString::number(*lat, 'f', 5) + QStringLiteral("&lon=") +
            QString::number(*lon, 'f', 5);
  auto calling = call(_api, QStringLiteral("GET"), path);
  const Json answer = co_await std::move(calling);
  std::vector<SavedSpot> out;
  const Json* items = answer.is_object() ? jsonFind(answer, "items") : nullptr;
  if (!items || !items->is_array()) co_return out;
  for (const Json& item : *items)
    if (auto spot = SavedSpot::parse(QString(), item)) out.push_back(std::move(*spot));
  co_return out;
}

}  // namespace maps
