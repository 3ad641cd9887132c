#pragma once

// The map of a places block on the tile map view: the layer's server tiles,
// the route line, the line from the home or work spot, a numbered marker per
// place (the selected one above the others and larger), the spot's marker
// and the layer's attribution. Inside the feed the wheel scrolls the chat.

#include <QMarginsF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "maps/map_parts.h"
#include "places/places.h"
#include "reply/reply_body.h"

namespace places {

// A numbered place marker: accent, the pressed accent when selected.
class NumberDot : public QWidget {
 public:
  static constexpr int kBox = 40;
  static constexpr double kSelectedScale = 1.22;
  // `was`: whether the place was the selected one before; the size eases
  // from that look over 150 ms on `clock`.
  NumberDot(int number, int size, bool selected, bool shadow, QWidget* parent = nullptr, bool was = false,
            core::Clock* clock = &core::systemClock());
  int number() const { return _number; }
  bool selected() const { return _selected; }
  // The scale drawn now.
  double scale() const { return _scale.value(); }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int _number, _size;
  bool _selected, _shadow;
  maps::Eased _scale;
};

// The home or work spot's marker.
class OriginDot : public QWidget {
 public:
  static constexpr int kBox = 36;
  OriginDot(QString kind, int size, QWidget* parent = nullptr);
  const QString& kind() const { return _kind; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _kind;
  int _size;
};

struct RichMapInput {
  feed::RichBlockContext context;
  PlacesMapModel model;
  QString layer;
  bool feed = true;
  std::optional<maps::LatLon> originPoint{};
  QString originKind = QStringLiteral("home");
  std::vector<maps::LatLon> originLine{};
  bool originStraight = false;
  std::optional<int> selected{};
  std::function<void(int)> onPin{};
  QMarginsF fitPadding{40, 40, 40, 40};
  bool attribution = true;
};

class RichMap : public QWidget {
 public:
  static constexpr double kStartLat = 31.23, kStartLon = 121.47, kStartZoom = 3;
  RichMap(RichMapInput input, maps::MapController* controller, QWidget* parent = nullptr);
  // A new input; the first fit applies only when the map is first shown.
  void setInput(RichMapInput input);
  maps::TileMapView* view() const { return _view; }
  maps::MapAttribution* attributionLabel() const { return _attribution; }
  // The initial camera of an input on this view, or none without points.
  std::optional<maps::Camera> initialFit() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _build();
  void _firstFit();

  RichMapInput _in;
  maps::TileMapView* _view;
  maps::MapAttribution* _attribution = nullptr;
  bool _fitted = false;
  // The selection the markers showed last; none before the first build.
  std::optional<std::optional<int>> _shown;
};

}  // namespace places
