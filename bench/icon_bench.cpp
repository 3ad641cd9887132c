// Every line icon drawn at 16, 24 and 48 px: from LucideIcon's path cache, and by QSvgRenderer
// from the same Lucide SVG files (parsed beforehand). Also the one-off cost of building all
// paths from the table against loading all SVG files. Prints the drawing speed-up per size.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "ui/kit/lucide.h"
#include "ui/kit/lucide_table.h"
#include "ui/kit/svg_path.h"

namespace {

std::vector<QByteArray> loadSvgs() {
  std::vector<QByteArray> out;
  for (const QString& name : lucideNames()) {
    QFile file(QStringLiteral(VELMORA_LUCIDE_ICON_DIR "/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing %s", qPrintable(file.fileName()));
    out.push_back(file.readAll().replace("currentColor", "#000000"));
  }
  return out;
}

const std::vector<QByteArray>& svgs() {
  static const std::vector<QByteArray> files = loadSvgs();
  return files;
}

QImage canvas(int px) {
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void BM_LucideCache(benchmark::State& state) {
  const int px = int(state.range(0));
  const QStringList& names = lucideNames();
  for (const QString& n : names) LucideIcon::pathOf(n);
  QImage image = canvas(px);
  const QRectF box(0, 0, px, px);
  for (auto _ : state) {
    QPainter p(&image);
    for (const QString& n : names) LucideIcon::paint(p, box, LucideIcon::pathOf(n), Qt::black, 2);
  }
  state.SetItemsProcessed(state.iterations() * names.size());
}

void BM_QSvgRenderer(benchmark::State& state) {
  const int px = int(state.range(0));
  std::vector<std::unique_ptr<QSvgRenderer>> renderers;
  for (const QByteArray& svg : svgs()) renderers.push_back(std::make_unique<QSvgRenderer>(svg));
  QImage image = canvas(px);
  const QRectF box(0, 0, px, px);
  for (auto _ : state) {
    QPainter p(&image);
    for (const auto& r : renderers) r->render(&p, box);
  }
  state.SetItemsProcessed(state.iterations() * qint64(renderers.size()));
}

void BM_LucideBuildAllPaths(benchmark::State& state) {
  for (auto _ : state) {
    for (const LucideEntry& e : lucideTable()) {
      QPainterPath path;
      for (std::string_view d : e.paths) path.addPath(parseSvgPath(d).path);
      benchmark::DoNotOptimize(path);
    }
  }
  state.SetItemsProcessed(state.iterations() * qint64(lucideTable().size()));
}

void BM_QSvgLoadAll(benchmark::State& state) {
  for (auto _ : state) {
    for (const QByteArray& svg : svgs()) {
      QSvgRenderer r(svg);
      benchmark::DoNotOptimize(r.isValid());
    }
  }
  state.SetItemsProcessed(state.iterations() * qint64(svgs().size()));
}

BENCHMARK(BM_LucideCache)->Arg(16)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QSvgRenderer)->Arg(16)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LucideBuildAllPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QSvgLoadAll)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    for (const char* px : {"16", "24", "48"}) {
      const double cache = reporter.of("BM_LucideCache/" + std::string(px)).itemsPerSecond;
      const double svg = reporter.of("BM_QSvgRenderer/" + std::string(px)).itemsPerSecond;
      std::printf("%s px: path cache %.0f icons/s, QSvgRenderer %.0f icons/s\n", px, cache, svg);
      const std::string name = "icon-cache/qsvgrenderer-" + std::string(px) + "px";
      reportRatio(name.c_str(), cache, svg, Want::AtLeast, 1.0);
    }
  });
}
