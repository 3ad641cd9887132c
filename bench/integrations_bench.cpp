// The integrations catalogue with 200 cards in 10 categories, resized one
// pixel at a time from 500 to 540 and back (the grid switches between 2 and
// 3 columns at 520): each step's relayout and paint on the UI thread,
// against one 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "frame_spread.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "integrations/integrations_page.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

constexpr double kFrameUs = 16'700;

std::vector<double> steps;

Json catalogue() {
  const char* statuses[] = {"connected", "needs_key", "waiting", "reauth", "off", "unconfigured", "soon", "not_connected"};
  const char* icons[] = {"mail", "calendar", "building-2", "globe", "file-text", "phone", "cloud", "martian"};
  Json categories = Json::array();
  for (int c = 0; c < 10; ++c) {
    Json items = Json::array();
    for (int i = 0; i < 20; ++i) {
      const int n = c * 20 + i;
      items.push_back({{"id", n == 7 ? std::string("telegram") : "svc-" + std::to_string(n)},
                       {"title", "Сервис номер " + std::to_string(n)},
                       {"subtitle", i % 3 ? "Письма, события и файлы, которые агент может читать и менять" : ""},
                       {"icon", icons[n % 8]},
                       {"status", statuses[n % 8]}});
    }
    categories.push_back({{"title", "Категория " + std::to_string(c + 1)}, {"items", items}});
  }
  return {{"configured", true}, {"categories", categories}};
}

void BM_CatalogueResize(benchmark::State& bench) {
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  state.shelfFor = {};
  PageCache::_own(api.get());
  PageCache::put(api.get(), QStringLiteral("/v1/integrations"), catalogue());
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(600, 900);
  window.show();
  auto* page = new integrations::IntegrationsPage(&state, &window);
  page->resize(552, 900);
  page->show();
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  page->repaint();
  // What the page keeps around its grids.
  const auto grids = page->findChildren<integrations::IntegrationGrid*>();
  const int around = grids.isEmpty() ? 32 : page->width() - grids.front()->width();
  int step = 0;
  for (auto _ : bench) {
    // Grids of 500..540 and back.
    const int phase = step++ % 80;
    const int grid = phase < 40 ? 500 + phase : 580 - phase;
    const auto t0 = std::chrono::steady_clock::now();
    page->resize(grid + around, 900);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    page->repaint();
    const auto t1 = std::chrono::steady_clock::now();
    steps.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (page->findChildren<integrations::IntegrationCard*>().size() != 200) {
      bench.SkipWithError("the page did not show the 200 cards");
      steps.clear();
      break;
    }
    QApplication::processEvents();
  }
  delete page;
  PageCache::clear();
}
BENCHMARK(BM_CatalogueResize)->Unit(benchmark::kMillisecond)->Iterations(160);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (steps.empty()) return;
    const Spread s = spreadOf(steps);
    std::printf("catalogue resize: mean %.0f us, p99 %.0f us over %zu steps\n", s.mean, s.p99, s.count);
    reportRatio("integrations-resize-p99/frame", s.p99, kFrameUs, Want::AtMost, 0.5);
  });
}
