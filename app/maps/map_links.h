#pragma once

// Outside map apps: the links that show a point or build a route in each,
// which apps a region is offered, and the menu that hands a place or a route
// to the chosen one in the system browser. The China-only actions (the Amap
// route, the car, WeChat) are here too.
//
//   co_await maps::openInMaps(widget, env, answer.inChina, points, answer.inRussia, option.mode);

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "reply/reply_body.h"

class QWidget;

namespace maps {

struct MapPoint {
  QString name;
  double lat = 0, lon = 0;  // WGS-84
};

enum class MapApp { amap, apple, google, baidu, yandex, navigator, dgis };
QString mapAppLabel(MapApp app);

// A name as encodeURIComponent writes it; as a query component (space as "+").
QString uriComponent(const QString& text);
QString queryComponent(const QString& text);
// Six decimals, as toFixed(6) writes them.
QString fixed6(double v);

// The app's own word for a travel mode ("walk", "bike", "drive", "transit").
QString modeWord(MapApp app, const std::optional<QString>& mode);
QString placeLink(MapApp app, const MapPoint& point);
// None for fewer than 2 points, and for the Navigator unless the mode is "drive".
std::optional<QString> routeLink(MapApp app, const std::vector<MapPoint>& points, const std::optional<QString>& mode);

std::vector<MapApp> mapAppsFor(bool inChina, bool inRussia);
bool pointsInRussia(const std::vector<MapPoint>& points);

// Opens a link in the system browser; false when it was not handed over.
using OpenWeb = std::function<bool(const QString& link)>;
bool openDirectMapApp(MapApp app, const std::vector<MapPoint>& points, const std::optional<QString>& mode,
                      const OpenWeb& openWeb);
// The system browser opener.
bool openWebUrl(const QString& link);

// The menu "Открыть в картах" (or "Маршрут в картах" for a route of two or
// more points with a mode) over `context`; the pick opens through `openWeb`.
QCoro::Task<> openInMaps(QWidget* context, feed::RichBlockContext env, bool inChina, std::vector<MapPoint> points,
                         std::optional<bool> inRussia = std::nullopt, std::optional<QString> routeMode = std::nullopt,
                         OpenWeb openWeb = &openWebUrl);

// China-only actions.
QString amapRouteWeb(const std::optional<MapPoint>& origin, const MapPoint& point);
// Opens the Amap marker link of the point: "web" when it opened, else "none".
QString openAmapPoint(const MapPoint& point, const OpenWeb& openWeb);
// Opens amapRouteWeb: the drive from the origin, or the point without one.
bool openAmapRoute(const std::optional<MapPoint>& origin, const MapPoint& point, const OpenWeb& openWeb);
QString amapShareLink(const MapPoint& point);
QString placeShareText(const MapPoint& point, const std::optional<QString>& address);
// "copied" or "failed": the text goes to the clipboard.
QString shareToWeChat(const MapPoint& point, const std::optional<QString>& address);

}  // namespace maps
