#pragma once

// Geography of the map blocks: which country a point lies in (exact outlines
// of China and Russia), WGS-84 to GCJ-02 and back, the elliptical Mercator
// projection of the Yandex tiles, great-circle distances and the Russian
// distance and duration labels. Pure functions.
//
//   if (geo::inChinaPolygon(31.23, 121.47)) p = geo::wgs2gcj({31.23, 121.47});

#include <QString>
#include <utility>
#include <vector>

namespace geo {

using LatLon = std::pair<double, double>;  // degrees: latitude, longitude

bool inChinaPolygon(double lat, double lon);
bool inRussia(double lat, double lon);
// Inside the China frame the shifted point, outside it the point itself.
LatLon wgs2gcj(LatLon p);
// The inverse by six rounds of fixed-point iteration.
LatLon gcj2wgs(LatLon g);
// GCJ-02 for the Amap layers, the point itself on every other layer.
LatLon onLayer(LatLon p, const QString& layer);
bool isYandexLayer(const QString& layer);

// EPSG:3395 on the WGS-84 ellipsoid.
struct EllipticalMercator {
  static constexpr double R = 6378137.0;
  static constexpr double E = 0.08181919084262149;
  static constexpr double HalfE = 0.04090959542131074;
  static constexpr double MaxLat = 85.0840590501;
  static constexpr double Bound = 20037508.342789244;  // pi R
  static double projectLat(double lat);
  static double projectLon(double lon);
  static LatLon unprojectXY(double x, double y);
};

// EPSG:3857 on the sphere.
struct SphericalMercator {
  static constexpr double R = 6378137.0;
  static constexpr double MaxLat = 85.0511287798;
  static double projectLat(double lat);
  static double projectLon(double lon);
  static LatLon unprojectXY(double x, double y);
};

double metersBetween(LatLon a, LatLon b);
// "950 м", "1,2 км", "13 км", "6 817 км" (U+202F between the thousands).
QString distanceLabel(double meters);
// "1 мин", "1 ч 2 мин".
QString durationLabel(qint64 seconds);

// The outlines behind the region tests, for checks against other programs:
// 0 China's mainland, 1 Russia's main outline, 2 its western exclave, 3 Crimea.
namespace detail {
std::vector<LatLon> outline(int which);
bool inOutline(int which, double lat, double lon);
}  // namespace detail

}  // namespace geo
