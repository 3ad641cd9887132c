// A slider dragged through 500 steps on a calculator with 8 outputs and a
// chart of 500 samples: per step the results and the chart are computed, the
// card built and laid out again and painted, against the 16.7 ms of one
// 60 Hz frame. Mean and 99th percentile are printed as ratios to the frame.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSlider>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "frame_spread.h"
#include "markdown/md_build.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"
#include "html_widgets/calc_view.h"

namespace {

constexpr int kSteps = 500;
constexpr qreal kWidth = 640;
constexpr double kFrameMs = 1000.0 / 60;

const char* kBody = R"J({"title": "Кредит", "inputs": [
  {"id": "sum", "type": "number", "value": 6000000, "unit": "₽"},
  {"id": "rate", "type": "slider", "min": 1, "max": 30, "step": 0.01, "value": 12},
  {"id": "years", "type": "select", "options": [10, 15, 20, 30], "value": 20},
  {"id": "ins", "type": "toggle", "value": true}],
 "outputs": [
  {"label": "Платёж", "expr": "sum * (rate/1200) / (1 - (1 + rate/1200) ^ (-years*12))", "format": "money", "unit": "₽"},
  {"label": "Всего", "expr": "out0 * years * 12", "format": "money", "unit": "₽"},
  {"label": "Переплата", "expr": "out1 - sum", "format": "money"},
  {"label": "Доля", "expr": "out2 / sum * 100", "format": "percent"},
  {"label": "Страховка", "expr": "ins * sum * 0.01", "format": "money"},
  {"label": "В месяц со страховкой", "expr": "out0 + out4 / 12", "format": "money"},
  {"label": "Дней", "expr": "years * 365", "format": "number"},
  {"label": "Ставка в день", "expr": "rate / 365", "digits": 4}],
 "chart": {"type": "line", "x": {"var": "m", "from": 1, "to": "years * 12 * 10", "step": 1},
  "series": [{"name": "Остаток", "expr": "sum * ((1 + rate/1200)^(years*12) - (1 + rate/1200)^(m/10)) / ((1 + rate/1200)^(years*12) - 1)"},
             {"name": "Проценты", "expr": "out0 * m / 10 - sum + sum * ((1 + rate/1200)^(years*12) - (1 + rate/1200)^(m/10)) / ((1 + rate/1200)^(years*12) - 1)"}]}})J";

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  feed::RichBlockContext env;
  auto view = std::dynamic_pointer_cast<html_widgets::UiBlockView>(html_widgets::buildUiBlock({}, env, QString::fromUtf8(kBody)));
  if (!view) return 1;
  QSizeF size = view->size(kWidth);
  if (!view->chartData() || view->chartData()->xs.size() != 500) return 2;
  QSlider* slider = view->slider(QStringLiteral("rate"));
  QImage image(QSize(int(kWidth), int(size.height()) + 200), QImage::Format_ARGB32_Premultiplied);
  feed::PaintEnv paint;
  paint.tokens = &AppTokens::light();
  std::vector<double> ms;
  for (int k = 0; k < kSteps + 20; ++k) {
    QElapsedTimer timer;
    timer.start();
    slider->setValue((k * 5) % (slider->maximum() + 1));  // set, rebuild: compute and sample
    view->size(kWidth);
    {
      QPainter p(&image);
      view->paint(p, QPointF(0, 0), paint);
    }
    if (k >= 20) ms.push_back(double(timer.nsecsElapsed()) / 1e6);  // the first steps warm the caches
  }
  const auto [mean, p99, max, count] = spreadOf(ms);
  std::printf("slider through %d steps, 8 outputs, 500-point chart at %.0f px: mean %.2f ms, p99 %.2f ms per step\n",
              kSteps, kWidth, mean, p99);
  reportRatio("calc-slider-mean/frame", mean, kFrameMs, Want::AtMost, 0.5);
  reportRatio("calc-slider-p99/frame", p99, kFrameMs, Want::AtMost, 0.5);
  return 0;
}
