// The geography checked against other programs: PROJ's cs2cs projects a grid
// of points into EPSG:3395 and EPSG:3857, and Shapely decides which grid
// points lie inside each country outline (points near an edge left out).

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <optional>

#include "core/geo.h"
#include "core/json.h"

namespace {

std::optional<QByteArray> run(const QString& program, const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(60'000)) return std::nullopt;
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(120'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
    return std::nullopt;
  }
  return p.readAllStandardOutput();
}

TEST(GeoPeer, ProjectionsAgreeWithCs2cs) {
  const QString cs2cs = QStandardPaths::findExecutable(QStringLiteral("cs2cs"));
  if (cs2cs.isEmpty()) GTEST_SKIP() << "cs2cs (proj-bin) is not installed";
  std::vector<geo::LatLon> grid;
  for (double lat = -84; lat <= 84; lat += 7.3)
    for (double lon = -179.5; lon <= 180; lon += 23.9) grid.push_back({lat, lon});
  QByteArray input;
  for (const auto& [lat, lon] : grid) input += QByteArray::number(lat, 'f', 9) + ' ' + QByteArray::number(lon, 'f', 9) + '\n';
  for (const char* target : {"EPSG:3395", "EPSG:3857"}) {
    const auto out = run(cs2cs, {QStringLiteral("-f"), QStringLiteral("%.4f"), QStringLiteral("EPSG:4326"),
                                 QString::fromLatin1(target)},
                         input);
    ASSERT_TRUE(out) << target;
    const QList<QByteArray> lines = out->trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(grid.size())) << target;
    const bool elliptical = std::string(target) == "EPSG:3395";
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const QList<QByteArray> xy = lines[qsizetype(i)].simplified().split(' ');
      ASSERT_GE(xy.size(), 2);
      const auto [lat, lon] = grid[i];
      const double x = elliptical ? geo::EllipticalMercator::projectLon(lon) : geo::SphericalMercator::projectLon(lon);
      const double y = elliptical ? geo::EllipticalMercator::projectLat(lat) : geo::SphericalMercator::projectLat(lat);
      EXPECT_NEAR(x, xy[0].toDouble(), 0.01) << target << " " << lat << " " << lon;
      EXPECT_NEAR(y, xy[1].toDouble(), 0.01) << target << " " << lat << " " << lon;
      if (elliptical) {
        const auto back = geo::EllipticalMercator::unprojectXY(xy[0].toDouble(), xy[1].toDouble());
        EXPECT_NEAR(back.first, lat, 1e-8);
      }
    }
  }
}

constexpr char kShapely[] = R"PY(
import json, sys
from shapely.geometry import Point, Polygon
data = json.load(sys.stdin)
out = []
for ring, points in zip(data["rings"], data["points"]):
    poly = Polygon([(lon, lat) for lat, lon in ring])
    answers = []
    for lat, lon in points:
        p = Point(lon, lat)
        answers.append(None if poly.exterior.distance(p) < 0.01 else poly.contains(p))
    out.append(answers)
print(json.dumps(out))
)PY";

TEST(GeoPeer, OutlinesAgreeWithShapely) {
  if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import shapely")}) != 0)
    GTEST_SKIP() << "python3-shapely is not installed";
  Json in{{"rings", Json::array()}, {"points", Json::array()}};
  for (int which = 0; which < 4; ++which) {
    Json ring = Json::array(), points = Json::array();
    double s = 90, n = -90, w = 180, e = -180;
    for (const auto& [lat, lon] : geo::detail::outline(which)) {
      ring.push_back({lat, lon});
      s = std::min(s, lat), n = std::max(n, lat), w = std::min(w, lon), e = std::max(e, lon);
    }
    for (double lat = s - 0.5; lat <= n + 0.5; lat += (n - s + 1) / 41)
      for (double lon = w - 0.5; lon <= e + 0.5; lon += (e - w + 1) / 57) points.push_back({lat, lon});
    in["rings"].push_back(ring);
    in["points"].push_back(points);
  }
  const auto out = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kShapely)},
                       QByteArray::fromStdString(in.dump()));
  ASSERT_TRUE(out);
  const Json answers = jsonParseOrDiscarded(*out);
  ASSERT_TRUE(answers.is_array() && answers.size() == 4);
  int compared = 0;
  for (int which = 0; which < 4; ++which)
    for (std::size_t i = 0; i < in["points"][which].size(); ++i) {
      const Json& a = answers[which][i];
      if (a.is_null()) continue;
      const double lat = in["points"][which][i][0], lon = in["points"][which][i][1];
      EXPECT_EQ(geo::detail::inOutline(which, lat, lon), a.get<bool>()) << which << " " << lat << " " << lon;
      ++compared;
    }
  EXPECT_GT(compared, 5000);
}

}  // namespace
