#pragma once

// The map calls of the app's server: geocoding the places of a block, routes,
// tiles of the base layers, the saved home and work spots and address
// search. Answers become the records below; resolve and route answers are
// kept per request, tiles in memory and on the bound shelf. Concurrent
// callers of one request or tile share one load. One per Api.
//
//   auto& maps = MapsApi::of(api);
//   MapsResolved r = co_await maps.mapsResolve(block.toJson());
//   std::optional<QByteArray> png = co_await maps.mapTile("google", 12, 2475, 1283);

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/ordered_map.h"

class Api;
class FileShelf;

namespace maps {

using LatLon = std::pair<double, double>;

enum class MapRegion { russia, china, world };
QString regionName(MapRegion r);
MapRegion regionOfCode(const QString& code);
// world for no points; china or russia when every point lies inside that
// country's outline (core/geo.h).
MapRegion pointsRegion(const std::vector<LatLon>& points);
QString defaultBaseForRegion(MapRegion r);
bool isKnownLayer(const QString& layer);

// A member of the wrong kind where a list or a number is read.
struct MapsTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ResolvedPlace {
  int i = 0;
  std::optional<double> lat, lon;
  QString found = QStringLiteral("none");
};

struct ResolvedRoute {
  std::vector<LatLon> line;
  std::optional<int> distanceM, durationS;
  QString source = QStringLiteral("straight");
  bool straight() const { return source == u"straight"; }
};

struct MapsResolved {
  std::vector<ResolvedPlace> places;
  std::optional<ResolvedRoute> route;
  std::optional<std::pair<LatLon, LatLon>> bounds;
  QString layer;
  bool inChina = false, inRussia = false;
  QString region;
  bool regionGiven = false;

  // None for an answer that is not an object; MapsTypeError for members of the wrong kind.
  static std::optional<MapsResolved> parse(const Json& answer);
};

struct RoutePoint {
  QString name;
  double lat = 0, lon = 0;
};
struct RouteStep {
  QString text;
  int distanceM = 0;
};
struct RouteOption {
  QString mode;
  std::optional<int> distanceM, durationS;
  std::vector<LatLon> line;
  std::vector<RouteStep> steps;
  QString source = QStringLiteral("none");
};

struct MapsRoute {
  RoutePoint from, to;
  std::vector<RoutePoint> via;
  std::vector<RouteOption> options;  // never empty
  bool inChina = false, inRussia = false;
  QString region, layer;
  bool regionGiven = false;

  static std::optional<MapsRoute> parse(const Json& answer);
};

struct SavedSpot {
  QString key;  // "home", "work", or "" for a search result
  QString name, address;
  double lat = 0, lon = 0;
  bool operator==(const SavedSpot&) const = default;

  static std::optional<SavedSpot> parse(const QString& key, const Json& value);
};
size_t qHash(const SavedSpot& s, size_t seed = 0);

class MapsApi {
 public:
  static constexpr int kResolvedKept = 60;  // one more is kept while the next is stored
  static constexpr int kRoutesKept = 40;
  static constexpr int kTiles = 400;
  static constexpr qint64 kTileBytes = 32LL * 1024 * 1024;
  static constexpr qint64 kTileLimit = 2 * 1024 * 1024;

  static MapsApi& of(const std::shared_ptr<Api>& api);
  explicit MapsApi(std::weak_ptr<Api> api);
  ~MapsApi();
  MapsApi(const MapsApi&) = delete;
  MapsApi& operator=(const MapsApi&) = delete;

  void bindShelf(std::shared_ptr<FileShelf> shelf);

  // The compact JSON of the request in its own member order.
  static QString requestKey(const Json& request);

  QCoro::Task<MapsResolved> mapsResolve(Json request);
  std::optional<MapsResolved> resolvedIfKnown(const Json& request) const;
  QCoro::Task<MapsRoute> mapsRoute(Json request);
  std::optional<MapsRoute> routeIfKnown(const Json& request) const;

  static QString tileKey(const QString& layer, int z, int x, int y);
  // None for a tile the server does not have (kept, as tiles are, so it is
  // not asked again); throws when the load failed (logged), so that the view
  // asks again. Empty bytes are not kept.
  QCoro::Task<std::optional<QByteArray>> mapTile(QString layer, int z, int x, int y);
  int tilesInMemory() const { return int(_tiles.size()); }

  // "home" and "work", each a spot or none.
  QCoro::Task<std::vector<std::pair<QString, std::optional<SavedSpot>>>> mapsSaved();
  QCoro::Task<SavedSpot> mapsSave(QString key, QString address, QString name, double lat, double lon);
  QCoro::Task<> mapsForget(QString key);
  QCoro::Task<std::vector<SavedSpot>> mapsSearch(QString query, std::optional<double> lat = std::nullopt,
                                                 std::optional<double> lon = std::nullopt);

 private:
  struct State;
  QCoro::Task<std::optional<QByteArray>> _loadTile(QString layer, int z, int x, int y, QString key);
  std::weak_ptr<Api> _api;
  std::shared_ptr<FileShelf> _shelf;
  OrderedMap<QString, QByteArray> _tiles;  // oldest first
  OrderedMap<QString, bool> _absent;  // tiles the server said it has none of, oldest first
  qint64 _tileBytes = 0;
  std::shared_ptr<State> _state;
};

}  // namespace maps
