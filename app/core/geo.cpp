#include "core/geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace geo {

namespace {

struct LonLat {
  double lon, lat;
};
struct Box {
  double west, south, east, north;
};

// Longitude first, as the outlines are written down; each ring closes on its first vertex.
const LonLat kChinaMainland[] = {
    {73.6, 39.5}, {76.0, 40.3}, {80.2, 42.2}, {80.3, 45.0}, {82.5, 47.2}, {85.5, 47.0}, {87.3, 49.1},
    {90.0, 47.9}, {91.0, 45.5}, {96.3, 42.7}, {101.8, 42.5}, {105.0, 41.6}, {111.9, 43.7}, {112.0, 45.0},
    {116.0, 45.7}, {117.4, 46.6}, {119.7, 46.7}, {119.8, 47.7}, {117.4, 49.6}, {119.2, 50.4}, {120.0, 52.8},
    {123.5, 53.5}, {126.6, 51.7}, {127.3, 50.3}, {127.55, 50.255}, {127.7, 50.1}, {127.5, 49.8}, {130.6, 48.9},
    {132.5, 47.7}, {134.7, 48.3}, {134.2, 47.2}, {133.0, 45.0}, {131.0, 44.9}, {131.25, 43.4}, {131.15, 42.95},
    {130.63, 42.72}, {130.5, 42.6}, {129.9, 43.0}, {128.1, 42.0}, {124.3, 40.0}, {123.5, 38.0}, {123.0, 35.0},
    {122.8, 31.0}, {122.0, 29.0}, {121.5, 27.0}, {120.5, 25.0}, {119.5, 24.0}, {117.5, 23.0}, {115.0, 22.2},
    {113.0, 21.5}, {111.0, 21.0}, {109.5, 20.8}, {108.0, 21.5}, {106.7, 22.0}, {105.3, 23.2}, {103.0, 22.4},
    {101.7, 21.2}, {100.1, 21.4}, {99.2, 22.1}, {98.0, 24.0}, {97.5, 24.8}, {98.7, 27.5}, {97.4, 28.3},
    {96.0, 29.0}, {92.1, 27.8}, {89.0, 27.3}, {88.8, 28.1}, {86.0, 27.9}, {84.0, 29.3}, {81.0, 30.2},
    {79.0, 31.0}, {78.7, 32.5}, {78.4, 34.0}, {77.8, 35.5}, {76.0, 36.5}, {74.5, 37.5},
};
const LonLat kRussiaMain[] = {
    {30.8, 69.8}, {28.5, 69.5}, {28.4, 68.5}, {29.9, 66.8}, {30.0, 65.0}, {30.3, 64.0}, {31.5, 63.0},
    {30.0, 61.8}, {28.8, 61.1}, {27.8, 60.5}, {28.05, 59.5}, {28.203, 59.42}, {28.203, 59.32}, {27.8, 58.95},
    {27.52, 57.9}, {27.35, 57.6}, {28.1, 56.8}, {28.15, 56.17}, {30.9, 55.8}, {31.0, 54.6}, {32.6, 53.9},
    {31.5, 53.0}, {31.8, 52.1}, {34.4, 52.1}, {34.5, 51.3}, {35.4, 50.6}, {36.2, 50.3}, {38.0, 50.0},
    {38.5, 49.5}, {39.8, 49.0}, {39.7, 48.0}, {38.2, 47.1}, {36.6, 45.3}, {37.3, 44.7}, {39.7, 43.5},
    {40.0, 43.38}, {40.5, 43.55}, {41.6, 43.25}, {42.5, 43.25}, {44.0, 42.7}, {44.7, 42.7}, {45.7, 42.5},
    {46.5, 42.1}, {47.8, 41.2}, {48.6, 41.8}, {48.0, 43.0}, {47.9, 44.5}, {49.2, 46.3}, {47.4, 48.0},
    {46.8, 49.4}, {49.0, 50.7}, {50.5, 51.5}, {52.5, 51.7}, {54.8, 51.2}, {57.5, 50.7}, {59.5, 50.6},
    {61.5, 52.5}, {61.3, 54.0}, {64.5, 54.5}, {68.5, 55.3}, {71.0, 55.3}, {73.4, 54.0}, {76.5, 54.4},
    {78.5, 53.3}, {80.8, 51.0}, {83.8, 50.5}, {87.3, 49.1}, {90.0, 49.8}, {95.0, 49.8}, {98.0, 50.5},
    {100.5, 51.5}, {104.0, 50.3}, {107.0, 50.2}, {110.0, 49.3}, {114.5, 50.0}, {116.5, 49.8}, {117.4, 49.6},
    {119.2, 50.4}, {120.0, 52.8}, {123.5, 53.5}, {126.6, 51.7}, {127.3, 50.3}, {127.55, 50.255}, {127.7, 50.1},
    {127.5, 49.8}, {130.6, 48.9}, {132.5, 47.7}, {134.7, 48.3}, {134.2, 47.2}, {133.0, 45.0}, {131.0, 44.9},
    {131.25, 43.4}, {131.15, 42.95}, {130.63, 42.72}, {130.6, 42.3}, {133.2, 42.6}, {135.5, 43.5}, {138.0, 46.0},
    {141.5, 51.0}, {142.0, 54.0}, {138.0, 56.0}, {143.0, 59.0}, {151.5, 59.0}, {155.5, 61.5}, {156.5, 50.8},
    {162.5, 54.5}, {163.5, 59.5}, {178.0, 64.5}, {180.0, 65.5}, {180.0, 72.0}, {150.0, 74.0}, {110.0, 78.0},
    {95.0, 81.5}, {65.0, 78.0}, {52.0, 72.0}, {44.0, 69.0}, {35.0, 69.5},
};
const LonLat kRussiaExclave[] = {
    {19.6, 54.35}, {19.9, 55.3}, {21.3, 55.3}, {22.9, 55.05}, {22.8, 54.3},
};
const LonLat kRussiaCrimea[] = {
    {32.4, 45.4}, {33.6, 46.2}, {34.6, 46.0}, {35.5, 45.4}, {36.7, 45.4}, {36.5, 45.0}, {34.4, 44.3},
    {33.3, 44.4},
};
const Box kChinaBoxes[] = {{119.9, 21.8, 122.1, 25.4}, {108.5, 18.1, 111.2, 20.2}};
const Box kRussiaBoxes[] = {{141.6, 45.85, 144.8, 54.5},
                            {145.45, 43.65, 146.95, 44.55},
                            {146.85, 44.4, 149.0, 45.6},
                            {149.3, 45.5, 156.6, 51.0},
                            {-180.0, 64.2, -169.5, 71.6}};

constexpr double kChinaWest = 72.004, kChinaEast = 137.8347, kChinaSouth = 0.8293, kChinaNorth = 55.8271;

template <std::size_t N>
bool inBoxes(const Box (&boxes)[N], double lat, double lon) {
  for (const Box& b : boxes)
    if (lon >= b.west && lon <= b.east && lat >= b.south && lat <= b.north) return true;
  return false;
}

// Even-odd ray toward the east.
template <std::size_t N>
bool inRing(const LonLat (&ring)[N], double lat, double lon) {
  bool in = false;
  for (std::size_t i = 0, j = N - 1; i < N; j = i++) {
    const LonLat a = ring[i], b = ring[j];
    if ((lat < a.lat) != (lat < b.lat)) {
      const double cross = a.lon + (b.lon - a.lon) * (lat - a.lat) / (b.lat - a.lat);
      if (lon < cross) in = !in;
    }
  }
  return in;
}

bool inChinaFrame(double lat, double lon) {
  return lon >= kChinaWest && lon <= kChinaEast && lat >= kChinaSouth && lat <= kChinaNorth;
}

constexpr double kPi = std::numbers::pi;

double tLat(double x, double y) {
  double r = -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
  r += (20 * std::sin(6 * kPi * x) + 20 * std::sin(2 * kPi * x)) * 2 / 3;
  r += (20 * std::sin(kPi * y) + 40 * std::sin(kPi * y / 3)) * 2 / 3;
  r += (160 * std::sin(kPi * y / 12) + 320 * std::sin(kPi * y / 30)) * 2 / 3;
  return r;
}

double tLon(double x, double y) {
  double r = 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
  r += (20 * std::sin(6 * kPi * x) + 20 * std::sin(2 * kPi * x)) * 2 / 3;
  r += (20 * std::sin(kPi * x) + 40 * std::sin(kPi * x / 3)) * 2 / 3;
  r += (150 * std::sin(kPi * x / 12) + 300 * std::sin(kPi * x / 30)) * 2 / 3;
  return r;
}

qint64 roundAway(double v) { return qint64(std::round(v)); }

}  // namespace

bool inChinaPolygon(double lat, double lon) {
  if (!inChinaFrame(lat, lon)) return false;
  if (inBoxes(kChinaBoxes, lat, lon)) return true;
  return inRing(kChinaMainland, lat, lon);
}

bool inRussia(double lat, double lon) {
  if (!(lat >= 41 && lat <= 82)) return false;
  if (inChinaPolygon(lat, lon)) return false;
  if (inBoxes(kRussiaBoxes, lat, lon)) return true;
  if (!(lon >= 19.5 && lon <= 180)) return false;
  return inRing(kRussiaMain, lat, lon) || inRing(kRussiaExclave, lat, lon) || inRing(kRussiaCrimea, lat, lon);
}

LatLon wgs2gcj(LatLon p) {
  const auto [lat, lon] = p;
  if (!inChinaFrame(lat, lon)) return p;
  const double x = lon - 105, y = lat - 35;
  const double dLat = tLat(x, y), dLon = tLon(x, y);
  constexpr double a = 6378245.0, ee = 0.006693421622965943;
  const double rad = lat * kPi / 180;
  const double m = 1 - ee * std::sin(rad) * std::sin(rad);
  const double s = std::sqrt(m);
  return {lat + dLat * 180 / ((a * (1 - ee)) / (m * s) * kPi), lon + dLon * 180 / (a / s * std::cos(rad) * kPi)};
}

LatLon gcj2wgs(LatLon g) {
  LatLon w = g;
  for (int i = 0; i < 6; ++i) {
    const LatLon f = wgs2gcj(w);
    w = {w.first - (f.first - g.first), w.second - (f.second - g.second)};
  }
  return w;
}

LatLon onLayer(LatLon p, const QString& layer) {
  return layer == u"amap" || layer == u"amap_en" ? wgs2gcj(p) : p;
}

bool isYandexLayer(const QString& layer) {
  return layer == u"yandex" || layer == u"yandex_dark" || layer == u"yandex_en" || layer == u"yandex_en_dark";
}

double EllipticalMercator::projectLat(double lat) {
  const double phi = std::clamp(lat, -MaxLat, MaxLat) * kPi / 180;
  const double c = E * std::sin(phi);
  return R * std::log(std::tan(kPi / 4 + phi / 2) * std::pow((1 - c) / (1 + c), HalfE));
}

double EllipticalMercator::projectLon(double lon) { return R * lon * kPi / 180; }

LatLon EllipticalMercator::unprojectXY(double x, double y) {
  const double t = std::exp(-y / R);
  double phi = kPi / 2 - 2 * std::atan(t);
  for (int i = 0; i < 5; ++i) {
    const double c = E * std::sin(phi);
    phi = kPi / 2 - 2 * std::atan(t * std::pow((1 - c) / (1 + c), HalfE));
  }
  return {std::clamp(phi * 180 / kPi, -90.0, 90.0), std::clamp(x / R * 180 / kPi, -180.0, 180.0)};
}

double SphericalMercator::projectLat(double lat) {
  const double phi = std::clamp(lat, -MaxLat, MaxLat) * kPi / 180;
  return R * std::log(std::tan(kPi / 4 + phi / 2));
}

double SphericalMercator::projectLon(double lon) { return R * lon * kPi / 180; }

LatLon SphericalMercator::unprojectXY(double x, double y) {
  const double phi = 2 * std::atan(std::exp(y / R)) - kPi / 2;
  return {std::clamp(phi * 180 / kPi, -90.0, 90.0), std::clamp(x / R * 180 / kPi, -180.0, 180.0)};
}

double metersBetween(LatLon a, LatLon b) {
  const double p1 = a.first * kPi / 180, p2 = b.first * kPi / 180;
  const double dp = p2 - p1, dl = (b.second - a.second) * kPi / 180;
  const double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 12742017.6 * std::asin(std::min(1.0, std::sqrt(h)));
}

QString distanceLabel(double meters) {
  if (!std::isfinite(meters)) return QStringLiteral("—");
  if (meters < 950) return QString::number(roundAway(meters / 10) * 10) + QStringLiteral(" м");
  const double km = meters / 1000;
  if (km >= 9.95) {
    // Thousands apart by a narrow no-break space: "6 817 км".
    QString digits = QString::number(roundAway(km));
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QChar(0x202F));
    return digits + QStringLiteral(" км");
  }
  // One decimal, halves away from zero.
  const qint64 tenths = roundAway(km * 10);
  return QString::number(tenths / 10) + u',' + QString::number(tenths % 10) + QStringLiteral(" км");
}

QString durationLabel(qint64 seconds) {
  const qint64 m = std::max<qint64>(1, roundAway(double(seconds) / 60));
  if (m < 60) return QString::number(m) + QStringLiteral(" мин");
  QString out = QString::number(m / 60) + QStringLiteral(" ч");
  if (m % 60) out += u' ' + QString::number(m % 60) + QStringLiteral(" мин");
  return out;
}

namespace detail {

namespace {
template <std::size_t N>
std::vector<LatLon> points(const LonLat (&ring)[N]) {
  std::vector<LatLon> out;
  for (const LonLat& v : ring) out.push_back({v.lat, v.lon});
  return out;
}
}  // namespace

std::vector<LatLon> outline(int which) {
  switch (which) {
    case 0: return points(kChinaMainland);
    case 1: return points(kRussiaMain);
    case 2: return points(kRussiaExclave);
    case 3: return points(kRussiaCrimea);
  }
  return {};
}

bool inOutline(int which, double lat, double lon) {
  switch (which) {
    case 0: return inRing(kChinaMainland, lat, lon);
    case 1: return inRing(kRussiaMain, lat, lon);
    case 2: return inRing(kRussiaExclave, lat, lon);
    case 3: return inRing(kRussiaCrimea, lat, lon);
  }
  return false;
}

}  // namespace detail

}  // namespace geo
