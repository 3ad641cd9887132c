#pragma once

// Smooth camera moves of a map: the numbered camera requests a map session
// posts (show one place, fit a set of points), and the glide of one map that
// follows them on its own camera over 520 ms, as well as its zoom buttons.

#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "maps/tile_map_view.h"

namespace maps {

struct AskPlace {
  int index = 0;
  double zoom = 14;
};
struct AskFit {
  std::vector<LatLon> points;  // WGS-84
};
struct CameraAsk {
  int serial = 0;
  std::variant<AskPlace, AskFit> what;
};

class MapGlide {
 public:
  static constexpr int kMs = 520;
  explicit MapGlide(MapController& controller);
  ~MapGlide();
  MapGlide(const MapGlide&) = delete;
  MapGlide& operator=(const MapGlide&) = delete;

  bool ready() const { return _controller.ready(); }
  // Carries out `ask` when its serial is new; `pointOf` gives a place's WGS-84 point.
  void follow(const std::optional<CameraAsk>& ask, const std::function<std::optional<LatLon>(int)>& pointOf,
              const QString& layer, const QMarginsF& padding, bool animate);
  // Points already on the layer.
  void fit(const std::vector<LatLon>& points, const QMarginsF& padding, bool animate);
  void to(LatLon centre, double zoom, bool animate = true);
  void zoomBy(double delta);
  // Marks the current request as handled without moving.
  void skipTo(const std::optional<CameraAsk>& ask) { _handled = ask ? ask->serial : 0; }
  int handled() const { return _handled; }
  bool gliding() const { return _animation && _animation->state() == QAbstractAnimation::Running; }

 private:
  MapController& _controller;
  QPointer<QVariantAnimation> _animation;
  int _handled = 0;
};

}  // namespace maps
