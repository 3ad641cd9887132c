#include "maps/tile_map_view.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/failures.h"

VELMORA_LOG_AREA("velmora.maps")

namespace maps {

namespace {

constexpr double kPi = 3.14159265358979323846;

// k = 1 / (2 pi R), offset 0.5, y down.
template <class Projection>
class MercatorCrs final : public Crs {
 public:
  explicit MercatorCrs(QString code) : _code(std::move(code)) {}
  QString code() const override { return _code; }
  QPointF toUnit(LatLon p) const override {
    const double k = 1 / (2 * kPi * Projection::R);
    return {k * Projection::projectLon(p.second) + 0.5, 0.5 - k * Projection::projectLat(p.first)};
  }
  LatLon fromUnit(QPointF u) const override {
    const double k = 1 / (2 * kPi * Projection::R);
    return Projection::unprojectXY((u.x() - 0.5) / k, (0.5 - u.y()) / k);
  }

 private:
  QString _code;
};

constexpr int kFlingStepMs = 16;
constexpr double kFlingDecay = 0.92;
constexpr double kFlingStop = 0.02;  // pixels per millisecond
constexpr int kMaxTileSide = 1024;

}  // namespace

const Crs& epsg3857() {
  static const MercatorCrs<geo::SphericalMercator> crs(QStringLiteral("EPSG:3857"));
  return crs;
}

const Crs& epsg3395() {
  static const MercatorCrs<geo::EllipticalMercator> crs(QStringLiteral("EPSG:3395"));
  return crs;
}

const Crs& crsForLayer(const QString& layer) { return geo::isYandexLayer(layer) ? epsg3395() : epsg3857(); }

std::pair<double, double> stretchedDash(double length, double dash, double gap) {
  if (!(length > 0) || dash <= 0 || gap < 0) return {0, 0};
  const double n = std::max(1.0, std::floor((length + gap) / (dash + gap)));
  const double k = length / (n * dash + (n - 1) * gap);
  return {dash * k, gap * k};
}

std::optional<QImage> decodeTile(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxTileSide || size.height() > kMaxTileSide) return std::nullopt;
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // The painter's own format: drawing needs no conversion per frame.
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TileMapView::TileMapView(QWidget* parent) : QWidget(parent), _crs(&epsg3857()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(false);
  _fling.setInterval(kFlingStepMs);
  connect(&_fling, &QTimer::timeout, this, [this] { _flingStep(); });
}

TileMapView::~TileMapView() = default;

void TileMapView::setCrs(const Crs& crs) {
  if (_crs == &crs) return;
  _crs = &crs;
  _unitLines.clear();
  _placeMarkers();
  update();
}

void TileMapView::setTileLayer(const QString& id, TileSource source) {
  _source = std::move(source);
  if (id == _layerId) return;
  _layerId = id;
  _tasks.clear();  // the old layer's loads
  _cache.clear();
  _pending.clear();
  _missing.clear();
  _failures.clear();
  update();
}

void TileMapView::setBackground(const QColor& c) {
  _background = c;
  update();
}

void TileMapView::setLines(std::vector<MapLine> lines) {
  _lines = std::move(lines);
  _unitLines.clear();
  update();
}

void TileMapView::setMarker(const QString& id, LatLon point, QWidget* widget) {
  auto& m = _markers[id];
  if (m.widget && m.widget != widget) m.widget->deleteLater();
  m.point = point;
  m.widget = widget;
  if (widget) {
    widget->setParent(this);
    widget->show();
    widget->raise();
  }
  _placeMarkers();
}

void TileMapView::clearMarkers() {
  for (auto& [id, m] : _markers)
    if (m.widget) m.widget->deleteLater();
  _markers.clear();
}

QWidget* TileMapView::marker(const QString& id) const {
  const auto it = _markers.find(id);
  return it == _markers.end() ? nullptr : it->second.widget.data();
}

std::vector<QString> TileMapView::markerIds() const {
  std::vector<QString> out;
  for (const auto& [id, m] : _markers) out.push_back(id);
  return out;
}

void TileMapView::setCamera(Camera camera) {
  camera.zoom = std::isfinite(camera.zoom) ? std::clamp(camera.zoom, kMinZoom, kMaxZoom) : kMinZoom;
  if (!std::isfinite(camera.centre.first) || !std::isfinite(camera.centre.second)) camera.centre = _camera.centre;
  camera.centre.first = std::clamp(camera.centre.first, -90.0, 90.0);
  camera.centre.second = std::clamp(camera.centre.second, -180.0, 180.0);
  if (camera == _camera) return;
  _camera = camera;
  _placeMarkers();
  update();
  Q_EMIT cameraChanged();
}

Camera TileMapView::fitCamera(LatLon sw, LatLon ne, const QMarginsF& insets, double maxZoom, double minZoom) const {
  const QPointF a = _crs->toUnit(sw), b = _crs->toUnit(ne);
  const double dx = std::abs(b.x() - a.x()), dy = std::abs(b.y() - a.y());
  const double w = std::max(1, width()), h = std::max(1, height());
  const double freeW = std::max(1.0, w - insets.left() - insets.right());
  const double freeH = std::max(1.0, h - insets.top() - insets.bottom());
  double zoom = maxZoom;
  if (dx > 0 || dy > 0) {
    const double fx = dx > 0 ? freeW / (dx * kTile) : INFINITY, fy = dy > 0 ? freeH / (dy * kTile) : INFINITY;
    zoom = std::log2(std::min(fx, fy));
  }
  zoom = std::clamp(zoom, minZoom, maxZoom);
  const double scale = kTile * std::pow(2.0, zoom);
  const QPointF mid = (a + b) / 2;
  // The box's middle sits in the middle of the free area.
  const QPointF shift(w / 2 - (insets.left() + freeW / 2), h / 2 - (insets.top() + freeH / 2));
  return {_crs->fromUnit(mid + shift / scale), zoom};
}

void TileMapView::fitTo(LatLon sw, LatLon ne, const QMarginsF& insets, double maxZoom) {
  _fit = Fit{sw, ne, insets, maxZoom};
  setCamera(fitCamera(sw, ne, insets, maxZoom));
}

double TileMapView::_scale() const { return kTile * std::pow(2.0, _camera.zoom); }

QPointF TileMapView::_centrePx() const { return _crs->latLngToXY(_camera.centre, _scale()); }

QPointF TileMapView::toScreen(LatLon p) const {
  return _crs->latLngToXY(p, _scale()) - _centrePx() + QPointF(width() / 2.0, height() / 2.0);
}

LatLon TileMapView::fromScreen(QPointF at) const {
  const QPointF px = at - QPointF(width() / 2.0, height() / 2.0) + _centrePx();
  return _crs->fromUnit(px / _scale());
}

int TileMapView::_tileZoom() const { return std::clamp(int(std::lround(_camera.zoom)), 0, int(kMaxZoom)); }

QString TileMapView::_key(int z, int x, int y) const {
  return _layerId + u'/' + QString::number(z) + u'/' + QString::number(x) + u'/' + QString::number(y);
}

bool TileMapView::hasTile(int z, int x, int y) const { return _cache.contains(_key(z, x, y)); }

void TileMapView::_request(int z, int x, int y) {
  const QString key = _key(z, x, y);
  if (!_source || _pending.count(key) || _missing.count(key) || _cache.contains(key)) return;
  if (const auto failed = _failures.find(key); failed != _failures.end() && _clock->monotonicMs() < failed->second.retryAt)
    return;
  _pending.insert(key);
  _tasks.start([self = QPointer<TileMapView>(this), source = _source, key, layer = _layerId, z, x, y]()
                   -> QCoro::Task<> {
    std::optional<QByteArray> bytes;
    try {
      auto loading = source(z, x, y);
      bytes = co_await std::move(loading);
    } catch (const std::exception& e) {
      if (self && self->_layerId == layer) self->_failed(key, e.what());
      co_return;
    }
    if (!self || self->_layerId != layer) co_return;
    self->_pending.erase(key);
    self->_failures.erase(key);
    std::optional<QImage> image = bytes ? decodeTile(*bytes) : std::nullopt;
    if (!image) {
      self->_missing.insert(key);
      co_return;
    }
    self->_cache.insert(key, new QImage(std::move(*image)));
    self->update();
    Q_EMIT self->tileArrived();
  });
}

// A failed tile is asked again at the next paint after a wait; after the
// last try it stays transparent until the layer changes.
void TileMapView::_failed(const QString& key, const char* why) {
  _pending.erase(key);
  Failure& failure = _failures[key];
  const int tries = ++failure.tries;
  if (tries >= kTileTries) {
    qCWarning(lcArea).noquote() << "tile" << key << "dropped after" << tries << "tries:" << why;
    _missing.insert(key);
    return;
  }
  const int wait = kTileRetryMs << (tries - 1);
  failure.retryAt = _clock->monotonicMs() + wait;
  const QString layer = _layerId;
  _clock->later(wait, this, [this, layer] {
    if (_layerId == layer) update();
  });
}

TileMapView::TileSpan TileMapView::_shownTiles() const {
  const int tz = _tileZoom();
  const int n = 1 << tz;
  const double ts = kTile * std::pow(2.0, _camera.zoom - tz);
  const QPointF origin = QPointF(width() / 2.0, height() / 2.0) - _centrePx();
  return {tz,
          std::max(0, int(std::floor(-origin.x() / ts))),
          std::min(n - 1, int(std::floor((width() - origin.x()) / ts))),
          std::max(0, int(std::floor(-origin.y() / ts))),
          std::min(n - 1, int(std::floor((height() - origin.y()) / ts))),
          ts,
          origin};
}

int TileMapView::unheldTiles() const {
  if (!_source || width() <= 0 || height() <= 0) return 0;
  const TileSpan span = _shownTiles();
  int unheld = 0;
  for (int y = span.y0; y <= span.y1; ++y)
    for (int x = span.x0; x <= span.x1; ++x) {
      const QString key = _key(span.z, x, y);
      if (!_cache.contains(key) && !_missing.count(key)) ++unheld;
    }
  return unheld;
}

void TileMapView::requestShown() {
  if (width() <= 0 || height() <= 0) return;
  const TileSpan span = _shownTiles();
  for (int y = span.y0; y <= span.y1; ++y)
    for (int x = span.x0; x <= span.x1; ++x) _request(span.z, x, y);
}

void TileMapView::_paintTiles(QPainter& p) {
  const auto [tz, x0, x1, y0, y1, ts, origin] = _shownTiles();
  p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(ts - kTile) > 0.01);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const QRectF target(origin.x() + x * ts, origin.y() + y * ts, ts, ts);
      if (const QImage* img = _cache.object(_key(tz, x, y))) {
        p.drawImage(target, *img);
        continue;
      }
      _request(tz, x, y);
      // A coarser tile stands in while this one loads.
      for (int d = 1; d <= 3 && tz - d >= 0; ++d) {
        const QImage* up = _cache.object(_key(tz - d, x >> d, y >> d));
        if (!up) continue;
        const int parts = 1 << d;
        const double side = double(up->width()) / parts;
        const QRectF source((x % parts) * side, (y % parts) * side, side, side);
        p.drawImage(target, *up, source);
        break;
      }
    }
}

void TileMapView::_paintLines(QPainter& p) {
  if (_unitLines.size() != _lines.size()) {
    _unitLines.clear();
    for (const MapLine& line : _lines) {
      std::vector<QPointF> unit;
      unit.reserve(line.points.size());
      for (const LatLon& pt : line.points) unit.push_back(_crs->toUnit(pt));
      _unitLines.push_back(std::move(unit));
    }
  }
  const double scale = _scale();
  const QPointF shift = QPointF(width() / 2.0, height() / 2.0) - _centrePx();
  for (std::size_t k = 0; k < _lines.size(); ++k) {
    const MapLine& line = _lines[k];
    const std::vector<QPointF>& unit = _unitLines[k];
    if (unit.size() < 2) continue;
    // Points closer than a pixel to the last one kept add nothing to the drawing.
    QPolygonF poly;
    poly.reserve(qsizetype(std::min<std::size_t>(unit.size(), 4096)));
    double length = 0;
    for (std::size_t i = 0; i < unit.size(); ++i) {
      const QPointF s = unit[i] * scale + shift;
      if (!poly.isEmpty() && i + 1 < unit.size()) {
        const QPointF d = s - poly.back();
        if (d.x() * d.x() + d.y() * d.y() < 1.0) continue;
      }
      if (!poly.isEmpty()) length += QLineF(poly.back(), s).length();
      poly << s;
    }
    auto pen = [&](double width, const QColor& c) {
      QPen pen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      if (line.dashed) {
        const auto [dash, gap] = stretchedDash(length);
        if (dash > 0 && gap > 0) {
          pen.setCapStyle(Qt::FlatCap);
          pen.setDashPattern({dash / width, gap / width});
        }
      }
      return pen;
    };
    if (line.borderWidth > 0) {
      p.setPen(pen(line.width + 2 * line.borderWidth, line.borderColor));
      p.drawPolyline(poly);
    }
    p.setPen(pen(line.width, line.color));
    p.drawPolyline(poly);
  }
}

void TileMapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), _background.isValid() ? _background : palette().window().color());
  _paintTiles(p);
  p.setRenderHint(QPainter::Antialiasing);
  _paintLines(p);
}

void TileMapView::_placeMarkers() {
  for (auto& [id, m] : _markers) {
    if (!m.widget) continue;
    const QPointF at = toScreen(m.point);
    const QSize s = m.widget->size().isEmpty() ? m.widget->sizeHint() : m.widget->size();
    m.widget->setGeometry(QRect(QPoint(int(std::lround(at.x() - s.width() / 2.0)), int(std::lround(at.y() - s.height() / 2.0))), s));
  }
}

void TileMapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!size().isEmpty()) _ready = true;
  if (_fit) setCamera(fitCamera(_fit->sw, _fit->ne, _fit->insets, _fit->maxZoom));
  _placeMarkers();
}

void TileMapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!size().isEmpty()) _ready = true;
}

double platformTouchSlop() {
  const int d = QGuiApplication::styleHints() ? QGuiApplication::styleHints()->startDragDistance() : 0;
  return d > 0 ? d : 18;
}

MapGestures feedGestures(MapGestures g) {
  g.slop = platformTouchSlop() / 3;
  g.wheelZoom = false;
  return g;
}

void TileMapView::mousePressEvent(QMouseEvent* event) {
  if (!_gestures.drag || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _fling.stop();
  _pressAt = event->position();
  _dragFrom.reset();
  _velocity = {};
  _moveClock.start();
  event->accept();
}

void TileMapView::mouseMoveEvent(QMouseEvent* event) {
  if (_pressAt && !_dragFrom) {
    const double slop = _gestures.slop < 0 ? platformTouchSlop() : _gestures.slop;
    const QPointF moved = event->position() - *_pressAt;
    if (std::hypot(moved.x(), moved.y()) < slop) {
      event->accept();
      return;
    }
    // The map follows the pointer from where it was pressed.
    _dragFrom = *_pressAt;
  }
  if (!_dragFrom) return QWidget::mouseMoveEvent(event);
  const QPointF d = event->position() - *_dragFrom;
  _dragFrom = event->position();
  _fit.reset();
  const qint64 ms = std::max<qint64>(1, _moveClock.restart());
  _velocity = d / double(ms);
  setCamera({fromScreen(QPointF(width() / 2.0, height() / 2.0) - d), _camera.zoom});
  event->accept();
}

void TileMapView::mouseReleaseEvent(QMouseEvent* event) {
  const bool pressed = _pressAt.has_value();
  _pressAt.reset();
  if (!_dragFrom) {
    if (pressed) return event->accept();
    return QWidget::mouseReleaseEvent(event);
  }
  _dragFrom.reset();
  if (_gestures.fling && std::hypot(_velocity.x(), _velocity.y()) > 0.3) _fling.start();
  event->accept();
}

void TileMapView::_flingStep() {
  const QPointF d = _velocity * kFlingStepMs;
  _velocity *= kFlingDecay;
  if (std::hypot(_velocity.x(), _velocity.y()) < kFlingStop) _fling.stop();
  setCamera({fromScreen(QPointF(width() / 2.0, height() / 2.0) - d), _camera.zoom});
}

void TileMapView::_zoomAround(QPointF at, double zoom) {
  _fit.reset();
  const LatLon under = fromScreen(at);
  Camera c = _camera;
  c.zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  // Keep the point under `at` where it is.
  const double scale = kTile * std::pow(2.0, c.zoom);
  const QPointF px = _crs->latLngToXY(under, scale) - (at - QPointF(width() / 2.0, height() / 2.0));
  c.centre = _crs->fromUnit(px / scale);
  setCamera(c);
}

void TileMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!_gestures.doubleClickZoom) return QWidget::mouseDoubleClickEvent(event);
  _zoomAround(event->position(), _camera.zoom + 1);
  event->accept();
}

void TileMapView::wheelEvent(QWheelEvent* event) {
  if (!_gestures.wheelZoom) {
    event->ignore();  // the chat scrolls
    return;
  }
  _zoomAround(event->position(), _camera.zoom + event->angleDelta().y() / 240.0);
  event->accept();
}

bool TileMapView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture && _gestures.pinch) {
    auto* g = static_cast<QNativeGestureEvent*>(event);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      _zoomAround(g->position(), _camera.zoom + std::log2(std::max(0.1, 1 + g->value())));
      return true;
    }
  }
  return QWidget::event(event);
}

std::optional<Camera> MapController::camera() const {
  if (!ready()) return std::nullopt;
  return _view->camera();
}

void MapController::move(Camera camera) {
  if (ready()) _view->setCamera(camera);
}

}  // namespace maps
