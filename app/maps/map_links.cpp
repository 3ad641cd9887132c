#include "maps/map_links.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "core/geo.h"
#include "core/js_text.h"
#include "platform/hand_out.h"
#include "ui/kit/mac_menu.h"

namespace maps {

namespace {

const QString kAmap = QStringLiteral("https://uri.amap.com");
const QString kApple = QStringLiteral("https://maps.apple.com");
const QString kGoogle = QStringLiteral("https://www.google.com");
const QString kBaidu = QStringLiteral("https://api.map.baidu.com");
const QString kYandex = QStringLiteral("https://yandex.ru");
const QString kNavigator = QStringLiteral("yandexnavi");
const QString kDgis = QStringLiteral("https://2gis.ru");

QString latLon(const MapPoint& p) { return fixed6(p.lat) + u',' + fixed6(p.lon); }
QString lonLat(const MapPoint& p) { return fixed6(p.lon) + u',' + fixed6(p.lat); }
QString lonLatName(const MapPoint& p) { return lonLat(p) + u',' + uriComponent(p.name); }

}  // namespace

QString mapAppLabel(MapApp app) {
  switch (app) {
    case MapApp::amap: return QStringLiteral("Amap (高德)");
    case MapApp::apple: return QStringLiteral("Apple Карты");
    case MapApp::google: return QStringLiteral("Google Maps");
    case MapApp::baidu: return QStringLiteral("Baidu (百度)");
    case MapApp::yandex: return QStringLiteral("Яндекс Карты");
    case MapApp::navigator: return QStringLiteral("Яндекс Навигатор");
    case MapApp::dgis: return QStringLiteral("2ГИС");
  }
  return {};
}

QString uriComponent(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString queryComponent(const QString& text) {
  QByteArray out = QUrl::toPercentEncoding(text, QByteArrayLiteral("*"), QByteArrayLiteral("~"));
  out.replace("%20", "+");
  return QString::fromLatin1(out);
}

QString fixed6(double v) { return QString::number(v, 'f', 6); }

QString modeWord(MapApp app, const std::optional<QString>& mode) {
  const QString m = mode.value_or(QString());
  const int i = m == u"walk" ? 0 : m == u"bike" ? 1 : m == u"drive" ? 2 : m == u"transit" ? 3 : 0;
  static const char* const words[][4] = {
      {"walk", "ride", "car", "bus"},                  // amap
      {"w", "w", "d", "r"},                            // apple
      {"walking", "bicycling", "driving", "transit"},  // google
      {"walking", "riding", "driving", "transit"},     // baidu
      {"pd", "bc", "auto", "mt"},                      // yandex
      {"pd", "bc", "auto", "mt"},                      // navigator
      {"pedestrian", "bicycle", "car", "bus"},         // dgis
  };
  return QString::fromLatin1(words[int(app)][i]);
}

QString placeLink(MapApp app, const MapPoint& p) {
  const QString name = uriComponent(p.name);
  switch (app) {
    case MapApp::amap:
      return kAmap + QStringLiteral("/marker?position=") + lonLat(p) + QStringLiteral("&name=") + name +
             QStringLiteral("&coordinate=wgs84&callnative=1");
    case MapApp::apple: return kApple + QStringLiteral("/?ll=") + latLon(p) + QStringLiteral("&q=") + name;
    case MapApp::google: return kGoogle + QStringLiteral("/maps/search/?api=1&query=") + latLon(p);
    case MapApp::baidu:
      return kBaidu + QStringLiteral("/marker?location=") + latLon(p) + QStringLiteral("&title=") + name +
             QStringLiteral("&content=") + name + QStringLiteral("&coord_type=wgs84&output=html&src=velmora");
    case MapApp::yandex:
      return kYandex + QStringLiteral("/maps/?pt=") + lonLat(p) + QStringLiteral("&z=16&l=map&text=") + name;
    case MapApp::navigator:
      return kNavigator + QStringLiteral("://show_point_on_map?lat=") + fixed6(p.lat) + QStringLiteral("&lon=") +
             fixed6(p.lon) + QStringLiteral("&zoom=16&no-balloon=0&desc=") + name;
    case MapApp::dgis: return kDgis + QStringLiteral("/geo/") + lonLat(p);
  }
  return {};
}

std::optional<QString> routeLink(MapApp app, const std::vector<MapPoint>& points, const std::optional<QString>& mode) {
  if (points.size() < 2) return std::nullopt;
  const MapPoint& a = points.front();
  const MapPoint& b = points.back();
  const std::vector<MapPoint> stops(points.begin() + 1, points.end() - 1);
  const QString m = modeWord(app, mode);
  switch (app) {
    case MapApp::amap: {
      QString link = kAmap + QStringLiteral("/navigation?from=") + lonLatName(a) + QStringLiteral("&to=") + lonLatName(b);
      if (!stops.empty()) {
        QStringList via;
        for (const MapPoint& s : stops) via << lonLatName(s);
        link += QStringLiteral("&via=") + via.join(u';');
      }
      return link + QStringLiteral("&mode=") + m + QStringLiteral("&coordinate=wgs84&callnative=1");
    }
    case MapApp::apple:
      return kApple + QStringLiteral("/?saddr=") + latLon(a) + QStringLiteral("&daddr=") + latLon(b) +
             QStringLiteral("&dirflg=") + m;
    case MapApp::google: {
      QString link = kGoogle + QStringLiteral("/maps/dir/?api=1&origin=") + latLon(a) + QStringLiteral("&destination=") + latLon(b);
      if (!stops.empty()) {
        QStringList via;
        for (const MapPoint& s : stops) via << latLon(s);
        link += QStringLiteral("&waypoints=") + via.join(QStringLiteral("%7C"));
      }
      return link + QStringLiteral("&travelmode=") + m;
    }
    case MapApp::baidu:
      return kBaidu + QStringLiteral("/direction?origin=latlng:") + latLon(a) + QStringLiteral("%7Cname:") + uriComponent(a.name) +
             QStringLiteral("&destination=latlng:") + latLon(b) + QStringLiteral("%7Cname:") + uriComponent(b.name) +
             QStringLiteral("&mode=") + m + QStringLiteral("&coord_type=wgs84&output=html&src=velmora");
    case MapApp::yandex: {
      QStringList all;
      for (const MapPoint& p : points) all << latLon(p);
      return kYandex + QStringLiteral("/maps/?rtext=") + all.join(u'~') + QStringLiteral("&rtt=") + m;
    }
    case MapApp::navigator:
      if (mode != u"drive") return std::nullopt;
      return kNavigator + QStringLiteral("://build_route_on_map?lat_to=") + fixed6(b.lat) + QStringLiteral("&lon_to=") +
             fixed6(b.lon) + QStringLiteral("&lat_from=") + fixed6(a.lat) + QStringLiteral("&lon_from=") + fixed6(a.lon);
    case MapApp::dgis:
      return kDgis + QStringLiteral("/routeSearch/rsType/") + m + QStringLiteral("/from/") + lonLat(a) +
             QStringLiteral("/to/") + lonLat(b);
  }
  return std::nullopt;
}

std::vector<MapApp> mapAppsFor(bool inChina, bool inRussia) {
  if (inChina) return {MapApp::amap, MapApp::baidu, MapApp::google};
  if (inRussia) return {MapApp::yandex, MapApp::dgis, MapApp::google};
  return {MapApp::google, MapApp::yandex, MapApp::dgis};
}

bool pointsInRussia(const std::vector<MapPoint>& points) {
  if (points.empty()) return false;
  for (const MapPoint& p : points)
    if (!geo::inRussia(p.lat, p.lon)) return false;
  return true;
}

bool openWebUrl(const QString& link) { return openUrl(link); }

bool openDirectMapApp(MapApp app, const std::vector<MapPoint>& points, const std::optional<QString>& mode,
                      const OpenWeb& openWeb) {
  if (points.empty() || !openWeb) return false;
  const bool route = points.size() >= 2 && mode;
  // The desktop cannot open the Navigator's scheme: Yandex Maps stands in.
  const MapApp shown = app == MapApp::navigator ? MapApp::yandex : app;
  std::optional<QString> link;
  if (route) link = routeLink(shown, points, mode);
  if (!link) {
    if (route && (shown == MapApp::apple || shown == MapApp::baidu)) return false;
    link = placeLink(shown, points.front());
  }
  return openWeb(*link);
}

QCoro::Task<> openInMaps(QWidget* context, feed::RichBlockContext env, bool inChina, std::vector<MapPoint> points,
                         std::optional<bool> inRussia, std::optional<QString> routeMode, OpenWeb openWeb) {
  if (points.empty()) co_return;
  const bool route = points.size() >= 2 && routeMode;
  const bool russia = inChina ? false : inRussia ? *inRussia : pointsInRussia(points);
  QList<MacMenuItem<int>> items;
  for (MapApp app : mapAppsFor(inChina, russia)) {
    MacMenuItem<int> item;
    item.label = mapAppLabel(app);
    item.value = int(app);
    items.append(std::move(item));
  }
  const QString title = route ? QStringLiteral("Маршрут в картах") : QStringLiteral("Открыть в картах");
  auto picking = showMenuSheet<int>(context, std::move(items), title);
  const std::optional<int> picked = co_await std::move(picking);
  if (!picked) co_return;
  const MapApp app = MapApp(*picked);
  if (!openDirectMapApp(app, points, route ? routeMode : std::nullopt, openWeb) && env.say)
    env.say(QStringLiteral("Не получилось открыть ") + mapAppLabel(app), FailureKind::other);
}

QString amapRouteWeb(const std::optional<MapPoint>& origin, const MapPoint& point) {
  if (origin) return *routeLink(MapApp::amap, {*origin, point}, QStringLiteral("drive"));
  return placeLink(MapApp::amap, point);
}

QString openAmapPoint(const MapPoint& point, const OpenWeb& openWeb) {
  return openWeb && openWeb(placeLink(MapApp::amap, point)) ? QStringLiteral("web") : QStringLiteral("none");
}

bool openAmapRoute(const std::optional<MapPoint>& origin, const MapPoint& point, const OpenWeb& openWeb) {
  return openWeb && openWeb(amapRouteWeb(origin, point));
}

QString amapShareLink(const MapPoint& point) {
  const auto [lat, lon] = geo::wgs2gcj({point.lat, point.lon});
  return kAmap + QStringLiteral("/marker?position=") + fixed6(lon) + u',' + fixed6(lat) + QStringLiteral("&name=") +
         queryComponent(point.name) + QStringLiteral("&src=Velmora&coordinate=gaode&callnative=1");
}

QString placeShareText(const MapPoint& point, const std::optional<QString>& address) {
  QStringList lines{point.name};
  const QString a = address ? jsTrim(*address) : QString();
  if (!a.isEmpty()) lines << a;
  lines << amapShareLink(point);
  return lines.join(u'\n');
}

QString shareToWeChat(const MapPoint& point, const std::optional<QString>& address) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return QStringLiteral("failed");
  const QString text = placeShareText(point, address);
  clipboard->setText(text);
  return clipboard->text() == text ? QStringLiteral("copied") : QStringLiteral("failed");
}

}  // namespace maps
