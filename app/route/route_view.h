#pragma once

// The route card of replies: asks the server for the route of its block
// (held answers show at once), then draws the selected way of travel on a
// small map of server tiles with A, stop and B pins, one tab per way with
// its duration and distance, the folding steps, a note when the server drew
// no line, and "Навигация", which hands the route to an outside map app.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "api/maps_api.h"
#include "maps/map_links.h"
#include "maps/map_parts.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "route/route_block.h"

class KitLabel;

namespace route {

// The map of one route option, with its pills and attribution.
class RouteMap : public QWidget {
 public:
  static constexpr int kInset = 40;
  explicit RouteMap(feed::RichBlockContext env, QWidget* parent = nullptr);
  void showRoute(const maps::MapsRoute& answer, const maps::RouteOption& option);

  // The layer an answer is drawn on now (the map language and theme apply).
  static QString layerOf(const maps::MapsRoute& answer, bool dark);
  const QString& layer() const { return _layer; }
  maps::TileMapView* view() const { return _view; }
  maps::MapPills* pills() const { return _pills; }
  maps::MapAttribution* attribution() const { return _attribution; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _draw();
  void _placeOverlays();

  feed::RichBlockContext _env;
  std::optional<maps::MapsRoute> _answer;
  std::optional<maps::RouteOption> _option;
  QString _layer;
  maps::TileMapView* _view;
  maps::MapPills* _pills = nullptr;
  maps::MapAttribution* _attribution;
};

// The header's second line, "from → to"; empty when the title names both ends.
QString routeEndsText(const RouteBlock& block);

class RouteBlockView : public QWidget {
 public:
  static constexpr int kMaxWidth = 680;

  RouteBlockView(feed::RichBlockContext env, std::shared_ptr<const RouteBlock> block, QWidget* parent = nullptr);
  ~RouteBlockView() override;

  // A new body: loads again only when its request differs.
  void setBlock(std::shared_ptr<const RouteBlock> block);
  const RouteBlock& block() const { return *_block; }

  const std::optional<maps::MapsRoute>& answer() const { return _answer; }
  bool failed() const { return _failed; }
  int selected() const { return _selected; }
  bool stepsOpen() const { return _stepsOpen; }
  int loadGeneration() const { return _gen; }
  // Loads and navigations not yet ended.
  int loadsRunning() const { return _tasks.size(); }
  const maps::RouteOption* option() const;
  RouteMap* routeMap() const { return _map; }

  void selectTab(int index);
  void toggleSteps();
  // Fetches the route, or takes the one the client holds.
  void load();
  // The menu of outside apps for the shown route (`openWeb` opens the pick).
  QCoro::Task<> navigate(maps::OpenWeb openWeb = &maps::openWebUrl);
  // The answer's points in travel order.
  static std::vector<maps::MapPoint> pointsOf(const maps::MapsRoute& answer);
  // The note under a way of travel the server drew no line for.
  static QString noneNote(const QString& mode, const QString& region);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  void _set(maps::MapsRoute answer);
  void _rebuild();
  void _header();

  feed::RichBlockContext _env;
  std::shared_ptr<const RouteBlock> _block;
  std::optional<maps::MapsRoute> _answer;
  bool _failed = false;
  int _selected = 0;
  bool _stepsOpen = false;
  int _gen = 0;
  // What the last build showed: the tabs and the steps ease from it.
  int _shownTab = -1;
  bool _shownStepsOpen = false;

  QWidget* _card;
  KitLabel* _title = nullptr;
  KitLabel* _ends = nullptr;
  QWidget* _body = nullptr;
  RouteMap* _map = nullptr;
  platform::TaskSet _tasks;  // last: loads go with the card
};

}  // namespace route
