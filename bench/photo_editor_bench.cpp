// A 300-step pen drag on a 7000 x 5600 picture with 20 squared and 20
// blurred regions: per step the point is added and the canvas painted at
// 1400 x 820, against the 16.7 ms of one 60 Hz frame. Mean and 99th
// percentile are printed as ratios to the frame.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "frame_spread.h"
#include "photo_editor/photo_paint.h"
#include "photo_editor/photo_state.h"

namespace {

constexpr int kW = 7000, kH = 5600;
constexpr int kRegions = 20;
constexpr int kSteps = 300;
constexpr QSize kCanvas(1400, 820);
constexpr double kFrameMs = 1000.0 / 60;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  photo::PhotoEditorState s(QStringLiteral("big.jpg"), QByteArray(), PhotoMode::hide);
  QImage picture(kW, kH, QImage::Format_RGB32);
  for (int y = 0; y < kH; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < kW; ++x) line[x] = qRgb(x * 255 / kW, y * 255 / kH, (x ^ y) & 0xFF);
  }
  s.photo = picture;
  s.crop = QRectF(0, 0, kW, kH);
  s.squaresLayer = photo::shrunk(picture, 44, 24);
  s.blurLayer = photo::shrunk(picture, 18, 40);
  const photo::View v = s.view(kCanvas);
  // Regions spanned on screen, as the hide tool makes them.
  for (int i = 0; i < 2 * kRegions; ++i) {
    s.hideSquares = i < kRegions;
    const QPointF a(40 + (i % 10) * 130, 60 + (i / 10) * 180);
    s.start(v, a, 1);
    s.drag(v, a + QPointF(110, 140), QPointF(110, 140));
    s.end(0);
  }
  s.mode = PhotoMode::draw;
  QImage screen(kCanvas, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  s.start(v, QPointF(100, 400), 1);
  QPointF last(100, 400);
  for (int k = 0; k < kSteps + 20; ++k) {
    const QPointF at(100 + k * 3.5, 400 + 120 * std::sin(k / 25.0));
    QElapsedTimer timer;
    timer.start();
    s.drag(v, at, at - last);
    {
      QPainter p(&screen);
      p.fillRect(screen.rect(), Qt::black);
      photo::paintCanvas(p, s, v);
    }
    if (k >= 20) ms.push_back(double(timer.nsecsElapsed()) / 1e6);  // the first steps warm the caches
    last = at;
  }
  s.end(0);
  const auto [mean, p99, max, count] = spreadOf(ms);
  std::printf("pen drag over %d x %d with %d hidden regions, canvas %d x %d: mean %.2f ms, p99 %.2f ms per step\n", kW,
              kH, 2 * kRegions, kCanvas.width(), kCanvas.height(), mean, p99);
  reportRatio("photo-pen-mean/frame", mean, kFrameMs, Want::AtMost, 0.5);
  reportRatio("photo-pen-p99/frame", p99, kFrameMs, Want::AtMost, 0.5);
  return 0;
}
