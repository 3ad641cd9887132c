// A fling across a 680 x 240 route map: EPSG:3395, a 5,000-point route line
// with its border, A and B pins, every tile already in memory. Each of the
// 200 frames moves the camera and paints the map, against the 16.7 ms of one
// 60 Hz frame. Mean and 99th percentile are printed as ratios to the frame.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "maps/map_parts.h"
#include "maps/tile_map_view.h"
#include "run_task.h"
#include "frame_spread.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kFrames = 200;
constexpr int kPoints = 5000;
constexpr double kFrameMs = 1000.0 / 60;

QByteArray tilePng() {
  QImage img(256, 256, QImage::Format_RGB32);
  img.fill(QColor(250, 240, 200));
  QPainter p(&img);
  p.setPen(QColor(220, 205, 160));
  for (int i = 0; i < 256; i += 32) {
    p.drawLine(i, 0, i, 255);
    p.drawLine(0, i, 255, i);
  }
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  const QByteArray tile = tilePng();
  maps::TileMapView view;
  view.resize(680, 240);
  view.setCrs(maps::epsg3395());
  view.setTileLayer(QStringLiteral("route-tiles-yandex"), [tile](int, int, int) -> QCoro::Task<std::optional<QByteArray>> {
    co_return tile;
  });
  maps::MapLine line;
  line.color = AppTokens::light().accent;
  for (int i = 0; i < kPoints; ++i) {
    const double t = double(i) / (kPoints - 1);
    line.points.push_back({55.70 + 0.13 * t + 0.01 * std::sin(t * 40), 37.55 + 0.12 * t + 0.01 * std::cos(t * 33)});
  }
  const maps::LatLon a = line.points.front(), b = line.points.back();
  view.setLines({line});
  view.setMarker(QStringLiteral("pin-A"), a, new maps::MapPin(QStringLiteral("A"), false));
  view.setMarker(QStringLiteral("pin-B"), b, new maps::MapPin(QStringLiteral("B"), false));
  view.show();
  view.fitTo({55.70, 37.55}, {55.84, 37.68}, QMarginsF(40, 40, 40, 40), 17);
  // Fill the cache over the whole fling first: tiles in memory.
  QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
  const maps::Camera start = view.camera();
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < kFrames; k += 10) {
      view.setCamera({{start.centre.first + 0.0004 * k, start.centre.second + 0.0006 * k}, start.zoom});
      view.render(&frame);
      vtest::spinUntil([&] { return view.pendingTiles() == 0; });
    }
  std::vector<double> ms;
  for (int k = 0; k < kFrames; ++k) {
    QElapsedTimer timer;
    timer.start();
    view.setCamera({{start.centre.first + 0.0004 * k, start.centre.second + 0.0006 * k}, start.zoom});
    view.render(&frame);
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  const auto [mean, p99, max, count] = spreadOf(ms);
  std::printf("fling over a 680 x 240 EPSG:3395 map with a %d-point line, %d frames: mean %.2f ms, p99 %.2f ms per frame "
              "(%d tiles in memory)\n", kPoints, kFrames, mean, p99, view.cachedTiles());
  reportRatio("map-fling-mean/frame", mean, kFrameMs, Want::AtMost, 0.5);
  reportRatio("map-fling-p99/frame", p99, kFrameMs, Want::AtMost, 0.5);
  return 0;
}
