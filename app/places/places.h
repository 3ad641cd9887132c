#pragma once

// The cards of the places and products a reply links by name: the product
// sheet, the place sheet with its two map actions, and the map model of a
// places block. `registerPlaces` plugs the sheets into the reply's entity
// links, the file viewer into its document citations and the places card
// (places_card.h) into its fences.
//
//   places::registerPlaces();  // once, at start

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "api/maps_api.h"
#include "maps/map_links.h"
#include "platform/async.h"
#include "platform/task_set.h"
#include "reply/entities.h"
#include "reply/reply_body.h"

class KitLabel;

namespace rich {
struct ReplyRegistry;
}

namespace places {

void registerPlaces(rich::ReplyRegistry& registry);

// The map of a places block: one WGS-84 point per place (the server's for a
// place it found, else the place's own, GCJ-02 ones moved back), the route
// line and whether it is only straight, the region and the base layer.
struct PlacesMapModel {
  std::shared_ptr<const rich::PlacesBlock> block;
  std::optional<maps::MapsResolved> answer;
  std::map<int, maps::LatLon> points;  // by place index
  std::vector<maps::LatLon> line;
  bool straight = false;
  QString base;
  maps::MapRegion region = maps::MapRegion::world;
  bool inChina = false;

  static PlacesMapModel build(const rich::PlacesBlock& block, const std::optional<maps::MapsResolved>& answer);
  std::optional<maps::LatLon> pointOf(int index) const;
  bool hasMap() const { return !points.empty(); }
  // South-west and north-east corners of what to show on `layer`.
  std::optional<std::pair<maps::LatLon, maps::LatLon>> bounds(const QString& layer) const;
  // The places that have a point, by index, with their names and unshifted points.
  std::vector<maps::MapPoint> mapPoints() const;
};

using MapPoint = maps::MapPoint;

// The sheets' contents.
class ProductSheet : public QWidget {
 public:
  ProductSheet(rich::RichProduct product, feed::RichBlockContext env, QWidget* parent = nullptr);
  QWidget* openButton() const { return _open; }

 private:
  rich::RichProduct _product;
  feed::RichBlockContext _env;
  QWidget* _open = nullptr;
  platform::TaskSet _tasks;  // its picture load; it is aborted with the sheet
};

class PlaceSheet : public QWidget {
 public:
  static constexpr int kMaxWidth = 560;
  static constexpr const char* kNoPoint = "Для этого места нет точки на карте";

  // `openWeb` opens the outside map app picked in the sheet's chooser.
  PlaceSheet(rich::RichEntity entity, feed::RichBlockContext env, QWidget* window, QWidget* parent = nullptr,
             maps::OpenWeb openWeb = &maps::openWebUrl);
  int cardWidth() const { return _cardWidth; }
  QWidget* onMapButton() const { return _onMap; }
  QWidget* inMapsButton() const { return _inMaps; }
  // The map model of the sheet's block: the remembered resolve answer, else a
  // new request; a failed one leaves the model without server points.
  QCoro::Task<PlacesMapModel> model();

 private:
  QCoro::Task<> _showOnMap();
  QCoro::Task<> _openInMaps();

  rich::RichEntity _entity;
  feed::RichBlockContext _env;
  maps::OpenWeb _openWeb;
  int _cardWidth = 0;
  QWidget* _onMap = nullptr;
  QWidget* _inMaps = nullptr;
};

// Shows the entity's sheet; completes when it closes.
QCoro::Task<> openEntitySheet(QWidget* context, rich::RichEntity entity, feed::RichBlockContext env);

}  // namespace places
