#include "maps/map_camera.h"

#include <QEasingCurve>
#include <algorithm>

#include "core/geo.h"

namespace maps {

MapGlide::MapGlide(MapController& controller) : _controller(controller) {}

MapGlide::~MapGlide() {
  if (_animation) {
    _animation->stop();
    delete _animation.data();
  }
}

void MapGlide::follow(const std::optional<CameraAsk>& ask, const std::function<std::optional<LatLon>(int)>& pointOf,
                      const QString& layer, const QMarginsF& padding, bool animate) {
  if (!ask || ask->serial <= _handled) return;
  if (!ready()) return;  // the first follow after the map shows handles it
  _handled = ask->serial;
  if (const auto* place = std::get_if<AskPlace>(&ask->what)) {
    const std::optional<LatLon> p = pointOf ? pointOf(place->index) : std::nullopt;
    if (!p) return;
    // The place stands in the middle of the room the insets leave free.
    const LatLon at = geo::onLayer(*p, layer);
    const double zoom = std::max(_controller.camera()->zoom, place->zoom);
    const bool even = padding.left() == padding.right() && padding.top() == padding.bottom();
    to(even ? at : _controller.view()->fitCamera(at, at, padding, zoom, zoom).centre, zoom, animate);
    return;
  }
  std::vector<LatLon> points;
  for (const LatLon& p : std::get<AskFit>(ask->what).points) points.push_back(geo::onLayer(p, layer));
  fit(points, padding, animate);
}

void MapGlide::fit(const std::vector<LatLon>& points, const QMarginsF& padding, bool animate) {
  if (!ready() || points.empty()) return;
  const bool one = std::all_of(points.begin(), points.end(), [&](const LatLon& p) { return p == points.front(); });
  if (one) {
    to(points.front(), std::max(_controller.camera()->zoom, 15.0), animate);
    return;
  }
  LatLon sw = points.front(), ne = points.front();
  for (const LatLon& p : points) {
    sw = {std::min(sw.first, p.first), std::min(sw.second, p.second)};
    ne = {std::max(ne.first, p.first), std::max(ne.second, p.second)};
  }
  const Camera c = _controller.view()->fitCamera(sw, ne, padding, 16, 0);
  to(c.centre, c.zoom, animate);
}

void MapGlide::to(LatLon centre, double zoom, bool animate) {
  if (!ready()) return;
  if (_animation) {
    _animation->stop();
    delete _animation.data();
  }
  if (!animate) {
    _controller.move({centre, zoom});
    return;
  }
  const Camera start = *_controller.camera();
  auto* a = new QVariantAnimation(_controller.view());
  a->setDuration(kMs);
  a->setStartValue(0.0);
  a->setEndValue(1.0);
  a->setEasingCurve(QEasingCurve::InOutCubic);
  MapController* controller = &_controller;
  QObject::connect(a, &QVariantAnimation::valueChanged, a, [controller, start, centre, zoom](const QVariant& v) {
    const double t = v.toDouble();
    controller->move({{start.centre.first + (centre.first - start.centre.first) * t,
                       start.centre.second + (centre.second - start.centre.second) * t},
                      start.zoom + (zoom - start.zoom) * t});
  });
  QObject::connect(a, &QAbstractAnimation::finished, a, &QObject::deleteLater);
  _animation = a;
  a->start();
}

void MapGlide::zoomBy(double delta) {
  if (!ready()) return;
  const Camera c = *_controller.camera();
  to(c.centre, std::clamp(c.zoom + delta, TileMapView::kMinZoom, TileMapView::kMaxZoom));
}

}  // namespace maps
