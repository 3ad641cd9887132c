#include "core/geo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each row: a place, its latitude and longitude, and the countries it lies in.
TEST(Geo, RegionTable) {
  struct Case {
    const char* name;
    double lat, lon;
    bool china, russia;
  };
  const Case cases[] = {
      {"Moscow", 55.7558, 37.6173, false, true},
      {"Beijing", 39.9042, 116.4074, true, false},
      {"Shanghai", 31.23, 121.47, true, false},
      {"Kaliningrad", 54.71, 20.51, false, true},
      {"Sevastopol", 44.6, 33.52, false, true},
      {"Taiwan by the box", 25.0, 121.5, true, false},
      {"Hainan by the box", 19.2, 109.7, true, false},
      {"Hanoi", 21.03, 105.85, false, false},
      {"Chukotka west of the meridian", 65.0, -172.0, false, true},
      {"Sakhalin by the box", 47.0, 142.7, false, true},
      {"Vladivostok", 43.12, 131.9, false, true},
      {"Harbin", 45.75, 126.65, true, false},
      {"Ulaanbaatar", 47.92, 106.92, false, false},
      {"Helsinki", 60.17, 24.94, false, false},
      {"Paris", 48.8566, 2.3522, false, false},
      {"Kyiv", 50.45, 30.52, false, false},
      {"south of the band", 40.9, 50.0, false, false},
      {"north pole", 89.0, 100.0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geo::inChinaPolygon(c.lat, c.lon), c.china) << c.name;
    EXPECT_EQ(geo::inRussia(c.lat, c.lon), c.russia) << c.name;
  }
}

TEST(Geo, GcjShiftsOnlyInsideChinaAndRoundTrips) {
  const auto paris = geo::wgs2gcj({48.85, 2.35});
  EXPECT_EQ(paris.first, 48.85);
  EXPECT_EQ(paris.second, 2.35);
  const auto beijing = geo::wgs2gcj({39.9, 116.4});
  EXPECT_NEAR(beijing.first, 39.90140, 1e-4);
  EXPECT_NEAR(beijing.second, 116.40624, 1e-4);
  EXPECT_NEAR(geo::metersBetween({39.9, 116.4}, beijing), 555, 15);

  // A "gcj02" point of a block back to WGS-84, and forward again under a millimetre.
  const auto w = geo::gcj2wgs({31.23, 121.47});
  EXPECT_NEAR(w.first, 31.2319199, 1e-6);
  EXPECT_NEAR(w.second, 121.4654509, 1e-6);
  EXPECT_LT(geo::metersBetween(geo::wgs2gcj(w), {31.23, 121.47}), 0.001);

  EXPECT_EQ(geo::onLayer({39.9, 116.4}, QStringLiteral("amap_en")), beijing);
  EXPECT_EQ(geo::onLayer({39.9, 116.4}, QStringLiteral("google")), geo::LatLon(39.9, 116.4));
}

TEST(Geo, EllipticalMercatorClampsAndInverts) {
  using M = geo::EllipticalMercator;
  EXPECT_EQ(M::projectLat(90), M::projectLat(M::MaxLat));
  EXPECT_NEAR(M::projectLat(90), 20037508.34, 0.5);
  for (double lat : {-80.0, -33.9, 0.0, 12.5, 55.7558, 84.0}) {
    const auto back = M::unprojectXY(M::projectLon(37.6), M::projectLat(lat));
    EXPECT_NEAR(back.first, lat, 1e-9) << lat;
    EXPECT_NEAR(back.second, 37.6, 1e-12);
  }
  // The 45th parallel on the sphere and, some 30 km south, on the ellipsoid.
  EXPECT_NEAR(geo::SphericalMercator::projectLat(45), 5621521.486, 0.01);
  EXPECT_NEAR(M::projectLat(45), 5591295.919, 0.01);
}

TEST(Geo, Labels) {
  const std::pair<double, const char*> distances[] = {
      {949, "950 м"}, {1234, "1,2 км"}, {9950, "10 км"}, {12600, "13 км"}, {0, "0 м"}, {1050, "1,1 км"},
      {999400, "999 км"}, {6817000, "6\u202F817 км"}, {12345678900, "12\u202F345\u202F679 км"}};
  for (const auto& [m, text] : distances) EXPECT_EQ(geo::distanceLabel(m), QString::fromUtf8(text)) << m;
  const std::pair<qint64, const char*> durations[] = {
      {0, "1 мин"}, {20, "1 мин"}, {3600, "1 ч"}, {3720, "1 ч 2 мин"}, {150, "3 мин"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(geo::durationLabel(s), QString::fromUtf8(text)) << s;
}

}  // namespace
