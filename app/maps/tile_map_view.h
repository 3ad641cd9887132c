#pragma once

// A slippy map of 256-pixel tiles on a QWidget: a pluggable reference system
// (spherical or elliptical Mercator), tiles from an async source decoded
// into a per-view image cache, fractional zoom, bordered solid and dashed
// lines, marker widgets centred on their points, camera fits with insets
// and a largest zoom, and drag, fling, pinch and double-click gestures. The
// mouse wheel zooms only when asked to (inside the feed it scrolls the chat).
//
//   auto* map = new maps::TileMapView(parent);
//   map->setCrs(maps::crsForLayer(layer));
//   map->setTileLayer("tiles-" + layer, maps::serverTiles(api, layer));
//   map->setCamera(map->fitCamera(sw, ne, {40, 40, 40, 40}, 17));

#include <QCache>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/geo.h"
#include "platform/task_set.h"

namespace maps {

using geo::LatLon;

// A coordinate reference system: a point to the unit square of the world
// (x right, y down) and back.
class Crs {
 public:
  virtual ~Crs() = default;
  virtual QString code() const = 0;
  virtual QPointF toUnit(LatLon p) const = 0;
  virtual LatLon fromUnit(QPointF u) const = 0;
  // Pixel point at a scale (256 * 2^zoom for the whole world).
  QPointF latLngToXY(LatLon p, double scale) const { return toUnit(p) * scale; }
};

// EPSG:3857, the web's spherical Mercator.
const Crs& epsg3857();
// EPSG:3395, the elliptical Mercator of the Yandex layers.
const Crs& epsg3395();
// EPSG:3395 for the Yandex layers, EPSG:3857 for every other one.
const Crs& crsForLayer(const QString& layer);

struct Camera {
  LatLon centre{0, 0};
  double zoom = 3;
  bool operator==(const Camera&) const = default;
};

struct MapLine {
  std::vector<LatLon> points;  // on the drawn layer already
  double width = 4.5;
  QColor color;
  double borderWidth = 1.5;
  QColor borderColor = QColor(255, 255, 255, 230);
  bool dashed = false;  // 9 on, 7 off, stretched to end on a dash
};

// The dash and gap lengths (pixels) of a dashed line `length` long, so that
// it ends on a whole dash; empty for a line too short for one gap.
std::pair<double, double> stretchedDash(double length, double dash = 9, double gap = 7);

// A tile's bytes, or none for a missing one (drawn transparent); throws
// when the load failed, and the view asks again a few times.
using TileSource = std::function<QCoro::Task<std::optional<QByteArray>>(int z, int x, int y)>;

// The decoded tile: none for bytes that are not a picture or whose picture is
// larger than 1024 pixels a side.
std::optional<QImage> decodeTile(const QByteArray& bytes);

struct MapGestures {
  bool drag = true;
  bool fling = true;
  bool pinch = true;
  bool doubleClickZoom = true;
  bool wheelZoom = false;
  // How far a press moves before it drags the map; below zero the platform's
  // touch slop.
  double slop = -1;
};

// The platform's touch slop: its drag distance, 18 when it gives none.
double platformTouchSlop();
// A map inside the scrolling feed: a third of the touch slop, so a drag is the
// map's before the feed claims it, and no wheel zoom.
MapGestures feedGestures(MapGestures g = {});

class TileMapView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMinZoom = 2, kMaxZoom = 19;
  static constexpr int kTile = 256;
  static constexpr int kCachedTiles = 256;

  explicit TileMapView(QWidget* parent = nullptr);
  ~TileMapView() override;

  void setCrs(const Crs& crs);
  const Crs& crs() const { return *_crs; }
  // A new id drops the tiles of the old layer.
  void setTileLayer(const QString& id, TileSource source);
  // What times the asks after a failed tile; the system's by default.
  void setClock(core::Clock* clock) { _clock = clock; }
  static constexpr int kTileTries = 3;
  static constexpr int kTileRetryMs = 1000;  // doubled for each failure
  const QString& tileLayerId() const { return _layerId; }
  void setBackground(const QColor& c);
  void setGestures(const MapGestures& g) { _gestures = g; }
  const MapGestures& gestures() const { return _gestures; }

  void setLines(std::vector<MapLine> lines);
  const std::vector<MapLine>& lines() const { return _lines; }
  // The view owns the widget and keeps it centred on the point.
  void setMarker(const QString& id, LatLon point, QWidget* widget);
  void clearMarkers();
  QWidget* marker(const QString& id) const;
  std::vector<QString> markerIds() const;

  // The camera, zoom kept within kMinZoom ... kMaxZoom.
  void setCamera(Camera camera);
  const Camera& camera() const { return _camera; }
  // True once the view has been shown with a size.
  bool ready() const { return _ready; }
  // The camera that shows the box [sw, ne] with `insets` free, at most `maxZoom`.
  Camera fitCamera(LatLon sw, LatLon ne, const QMarginsF& insets, double maxZoom, double minZoom = 0) const;
  // Fits now and again at every resize until the user moves the map.
  void fitTo(LatLon sw, LatLon ne, const QMarginsF& insets, double maxZoom);

  // Where a point is drawn (widget pixels), and back.
  QPointF toScreen(LatLon p) const;
  LatLon fromScreen(QPointF at) const;

  // Tiles decoded and kept; requests running.
  int cachedTiles() const { return _cache.size(); }
  int pendingTiles() const { return int(_pending.size()); }
  // Whether the tile of the current layer is decoded.
  bool hasTile(int z, int x, int y) const;
  // The tiles the view shows now that are neither decoded nor known to be
  // absent; requestShown() asks for them without a paint.
  int unheldTiles() const;
  void requestShown();

 Q_SIGNALS:
  void cameraChanged();
  void tileArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  double _scale() const;
  QPointF _centrePx() const;
  int _tileZoom() const;
  // The range of tiles at the tile zoom that the view shows.
  struct TileSpan {
    int z, x0, x1, y0, y1;
    double side;
    QPointF origin;
  };
  TileSpan _shownTiles() const;
  void _paintTiles(QPainter& p);
  void _paintLines(QPainter& p);
  void _placeMarkers();
  void _request(int z, int x, int y);
  void _failed(const QString& key, const char* why);
  QString _key(int z, int x, int y) const;
  void _zoomAround(QPointF at, double zoom);
  void _flingStep();

  const Crs* _crs;
  QString _layerId;
  TileSource _source;
  QColor _background;
  MapGestures _gestures;
  std::vector<MapLine> _lines;
  std::vector<std::vector<QPointF>> _unitLines;  // the lines' points in the world's unit square
  struct Marker {
    LatLon point;
    QPointer<QWidget> widget;
  };
  std::map<QString, Marker> _markers;
  Camera _camera;
  bool _ready = false;
  struct Fit {
    LatLon sw, ne;
    QMarginsF insets;
    double maxZoom;
  };
  std::optional<Fit> _fit;
  QCache<QString, QImage> _cache{kCachedTiles};
  std::set<QString> _pending;
  std::set<QString> _missing;  // answered with nothing; drawn transparent
  struct Failure {
    int tries = 0;
    qint64 retryAt = 0;  // on the clock's monotonic time
  };
  std::map<QString, Failure> _failures;  // loads that failed, by tile
  core::Clock* _clock = &core::systemClock();
  // Dragging and fling: a press drags once it moves past the slop.
  std::optional<QPointF> _pressAt;
  std::optional<QPointF> _dragFrom;
  QPointF _velocity;  // pixels per millisecond
  QElapsedTimer _moveClock;
  QTimer _fling;
  platform::TaskSet _tasks;  // last: tile loads go with the view
};

// Moves one view's camera for code that does not hold the view.
class MapController {
 public:
  void attach(TileMapView* view) { _view = view; }
  TileMapView* view() const { return _view.data(); }
  bool ready() const { return _view && _view->ready(); }
  std::optional<Camera> camera() const;
  void move(Camera camera);

 private:
  QPointer<TileMapView> _view;
};

}  // namespace maps
