#pragma once

// The shared state of one places map: its model, the selected place, the
// base layer, the home or work spot used as the route origin and the road
// route from it, and numbered camera requests that every map showing the
// session follows. The inline block and its full-screen map share one.

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

#include "api/maps_api.h"
#include "maps/map_camera.h"
#include "places/places.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"

namespace maps {
class SavedSpots;
}

namespace places {

class PlacesMapSession : public QObject {
  Q_OBJECT
 public:
  static constexpr double kPlaceZoom = 14;

  PlacesMapSession(feed::RichBlockContext context, PlacesMapModel model);
  ~PlacesMapSession() override;

  const PlacesMapModel& model() const { return _model; }
  void setModel(PlacesMapModel model);
  void select(int index, bool move = true);
  void showAll();
  void toggleOrigin(const QString& key);
  // Shows the route from the origin (switched to `kind` when given) to the
  // selected place, or hides it when shown and no kind is given.
  QCoro::Task<> showRoute(std::optional<QString> kind = std::nullopt);

  std::optional<maps::SavedSpot> spot(const QString& key) const;
  std::optional<double> distanceFrom(const QString& key) const;
  void setBase(const QString& name);
  void setWorldLang(bool en);
  void setLang(bool en);
  void setRuProvider(const QString& name);
  // The layer the maps draw: the base in the map language, dark when `dark`.
  QString layerOf(bool dark) const;

  std::optional<int> selected() const { return _selected; }
  const std::optional<QString>& origin() const { return _origin; }
  bool routeShown() const { return _routeShown; }
  bool routeLoading() const { return _routeLoading; }
  // The saved spots are being asked for: the bars may change when they come.
  bool spotsLoading() const { return _spotsLoading; }
  const QString& base() const { return _base; }
  const std::optional<maps::CameraAsk>& ask() const { return _ask; }
  bool disposed() const { return _disposed; }

  std::optional<maps::LatLon> selectedPoint() const;
  std::optional<maps::SavedSpot> originSpot() const;
  std::optional<maps::LatLon> originPoint() const;
  // The first option of the route for the current key whose line has two points.
  const maps::RouteOption* road() const;
  // From the origin spot to the selected place: the road while the route is
  // shown and known, else the straight line.
  std::vector<maps::LatLon> originLine() const;
  bool originLineStraight() const;
  std::vector<maps::LatLon> everything() const;
  // The four coordinates of origin and place, or "" without either.
  QString routeKey() const;

  const feed::RichBlockContext& context() const { return _context; }
  // The saved spots of the server client; null without one.
  maps::SavedSpots* savedSpots() const { return _saved(); }

  void hold() { ++_holds; }
  void release();
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  maps::SavedSpots* _saved() const;
  QString _initialBase(const PlacesMapModel& model) const;
  void _changed();
  void _askPlace(int index);
  void _askFit(std::vector<maps::LatLon> points);
  void _prefetch();
  static QCoro::Task<> _fetch(QPointer<PlacesMapSession> self);
  void _langChanged();
  void _spotsChanged();

  feed::RichBlockContext _context;
  PlacesMapModel _model;
  std::optional<int> _selected;
  QString _base;
  std::optional<QString> _origin;
  bool _routeShown = false, _routeLoading = false, _spotsLoading = false;
  std::optional<maps::MapsRoute> _route;
  QString _routeKeyOf;
  std::optional<maps::CameraAsk> _ask;
  int _serial = 0;
  bool _disposed = false, _basePicked = false;
  int _holds = 1;
  platform::TaskSet _tasks;  // last: route requests go with the session
};

}  // namespace places
