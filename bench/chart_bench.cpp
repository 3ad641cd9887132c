// The pointer moving across a line chart of 8 series x 500 points at 1,200
// px: per move the tip is found, the card laid out again and painted, against
// the 16.7 ms of one 60 Hz frame. Mean and 99th percentile are printed as
// ratios to the frame.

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
#include "charts/chart_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kSeries = 8;
constexpr int kPoints = 500;
constexpr qreal kWidth = 1200;
constexpr double kFrameMs = 1000.0 / 60;

QString body() {
  QString text = QStringLiteral(R"({"type": "line", "title": "Нагрузка", "x": {"type": "number"}, "series": [)");
  for (int s = 0; s < kSeries; ++s) {
    text += QStringLiteral(R"({"name": "Серия %1", "data": [)").arg(s + 1);
    for (int i = 0; i < kPoints; ++i)
      text += QStringLiteral("[%1, %2]%3").arg(i).arg(50 + 40 * std::sin(i / 17.0 + s) + s * 3, 0, 'f', 2).arg(i + 1 < kPoints ? "," : "");
    text += s + 1 < kSeries ? QStringLiteral("]},") : QStringLiteral("]}");
  }
  return text + QStringLiteral("]}");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  charts::RichChart::reduceMotion = true;
  auto spec = charts::ChartSpec::parseText(body());
  if (!spec) return 1;
  auto view = std::make_shared<charts::RichChart>(std::make_shared<const charts::ChartSpec>(*spec), feed::RichBlockContext{});
  QSizeF size = view->size(kWidth);
  QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  const QRectF plot = *view->rectOf(QStringLiteral("chart-plot"));
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  std::vector<double> ms;
  const int moves = 1200;
  for (int k = 0; k < moves + 50; ++k) {
    const QPointF at(plot.left() + std::fmod(k * 3.7, plot.width()), plot.center().y());
    QElapsedTimer timer;
    timer.start();
    view->hitTest(at);
    view->markDirty();  // a rebuild, as a streaming reply gives
    view->size(kWidth);
    {
      QPainter p(&image);
      env.mouse = at;
      view->paint(p, QPointF(0, 0), env);
    }
    if (k >= 50) ms.push_back(double(timer.nsecsElapsed()) / 1e6);  // the first moves warm the caches
  }
  const auto [mean, p99, max, count] = spreadOf(ms);
  std::printf("pointer over a line chart of %d x %d points at %.0f px: mean %.2f ms, p99 %.2f ms per move\n", kSeries,
              kPoints, kWidth, mean, p99);
  reportRatio("chart-move-mean/frame", mean, kFrameMs, Want::AtMost, 0.5);
  reportRatio("chart-move-p99/frame", p99, kFrameMs, Want::AtMost, 0.5);
  return 0;
}
