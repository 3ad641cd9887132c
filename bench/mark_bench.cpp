// One frame of a spinning 44 px logo mark and a moving two-line shimmer, against one frame of
// the same mark still and the same text plain, both painted offscreen in this run. Prints the
// cost of the moving frame over the still one, each side the fastest of five turns.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/kit/badge.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/shimmer.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"

namespace {

constexpr int kMark = 44;
constexpr int kTextWidth = 240;
constexpr int kFrameMs = 16;
const char* const kText =
    "Читаю файлы проекта и собираю список изменений, которые нужно внести в код";

// The four views, shown in one offscreen window.
struct Scene {
  QWidget window;
  AppMark* spinning;
  AppMark* still;
  ShimmerText* moving;
  KitLabel* plain;

  Scene() {
    auto* column = new QVBoxLayout(&window);
    spinning = new AppMark(kMark, {}, true);
    still = new AppMark(kMark, {}, false);
    const TextStyle style = AppText::body().withColor(AppTokens::light().text3);
    moving = new ShimmerText(QString::fromUtf8(kText), style, {}, true, 2);
    plain = new KitLabel(QString::fromUtf8(kText), style, style.color, 2);
    for (QWidget* w : {static_cast<QWidget*>(spinning), static_cast<QWidget*>(still)})
      column->addWidget(w);
    for (QWidget* w : {static_cast<QWidget*>(moving), static_cast<QWidget*>(plain)}) {
      w->setFixedSize(kTextWidth, w->heightForWidth(kTextWidth));
      column->addWidget(w);
    }
    window.show();
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

QImage canvas(const QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void paintFrame(QWidget* mark, QWidget* text, QImage& markImage, QImage& textImage) {
  markImage.fill(Qt::transparent);
  textImage.fill(Qt::transparent);
  mark->render(&markImage, QPoint(), QRegion(), QWidget::DrawChildren);
  text->render(&textImage, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_MovingFrame(benchmark::State& state) {
  Scene& s = scene();
  if (s.spinning->animation().state() != QAbstractAnimation::Running || !s.moving->animating())
    state.SkipWithError("not moving");
  QImage markImage = canvas(s.spinning), textImage = canvas(s.moving);
  int at = 0;
  for (auto _ : state) {
    at += kFrameMs;
    s.spinning->animation().setCurrentTime(at % AppMark::kPeriodMs);
    s.moving->animation().setCurrentTime(at % ShimmerText::kPeriodMs);
    paintFrame(s.spinning, s.moving, markImage, textImage);
    benchmark::DoNotOptimize(markImage.constBits());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StillFrame(benchmark::State& state) {
  Scene& s = scene();
  QImage markImage = canvas(s.still), textImage = canvas(s.plain);
  for (auto _ : state) {
    paintFrame(s.still, s.plain, markImage, textImage);
    benchmark::DoNotOptimize(markImage.constBits());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MovingFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  // Five runs of each in random turns, each side's fastest: the machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    const KeepingReporter::Seen moving = reporter.fastest("BM_MovingFrame");
    const KeepingReporter::Seen still = reporter.fastest("BM_StillFrame");
    std::printf("moving frame %.1f us, still frame %.1f us\n", moving.realTime, still.realTime);
    // Time per frame: lower is better, so the moving frame over the still one stays at most 2.
    reportRatio("mark-shimmer-moving/still", moving.realTime, still.realTime, Want::AtMost, 2.0);
  });
}
