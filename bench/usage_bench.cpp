// The usage page's silent reload with 13 cards of 6 windows each and 5,000
// usage rows: on a page already shown, the answers (as the client hands
// them over) parsed into the view, the rows grouped by model and the page
// brought up to date, laid out and painted on the UI thread, against one
// 60 Hz frame. Each round's answer moves the windows' figures and the clock,
// as a poll would.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "frame_spread.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "core/clock.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "usage/usage_page.h"

namespace {

constexpr double kFrameUs = 16'700;

std::vector<double> reloads;

Json billingAnswer(int round) {
  const char* providers[] = {"claude", "claude2", "chatgpt", "zai", "gemini", "gemini2", "kimi",
                             "qwen",   "grok",    "featherless", "orcarouter", "openrouter", "brenvik"};
  Json cards = Json::array();
  for (const char* p : providers) {
    Json windows = Json::array();
    for (int w = 0; w < 6; ++w)
      windows.push_back({{"name", "w" + std::to_string(w)}, {"label", "Окно " + std::to_string(w)},
                         {"seconds", 18000 * (w + 1)}, {"used_percent", 11.5 * w + 3 + round % 7}, {"used", 1000 * w},
                         {"limit", 10000}, {"resets_at", 1'900'000'000 + 3600 * w}});
    cards.push_back({{"provider", p}, {"status", "active"}, {"plan", {{"name", "План"}}}, {"windows", windows},
                     {"tokens", {{"mine_30d", 1250000}, {"input_30d", 900000}, {"calls_30d", 120}}}});
  }
  return {{"cards", cards}, {"refreshed_at", 1'900'000'000}};
}

Json usageAnswer() {
  Json rows = Json::array();
  for (int i = 0; i < 5000; ++i)
    rows.push_back({{"model", i % 3 ? "claude/model-" + std::to_string(i % 40) : std::to_string(i % 25)},
                    {"input", 1000 + i}, {"cached", i % 300}, {"output", 200 + i % 90}, {"calls", 1 + i % 4}});
  return {{"rows", rows}, {"totals", {{"input", 9000000}, {"cached", 100000}, {"output", 800000}, {"calls", 12000}}}};
}

void BM_UsageReload(benchmark::State& bench) {
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  state.shelfFor = {};
  state.me = Json{{"id", "u-anna"}, {"role", "admin"}};
  PageCache::_own(api.get());
  std::vector<Json> answers;
  for (int round = 0; round < 8; ++round) answers.push_back(billingAnswer(round));
  const Json used = usageAnswer();
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(900, 900);
  window.show();
  core::ManualClock clock{QDateTime::fromSecsSinceEpoch(1'899'990'000)};
  PageCache::put(api.get(), QStringLiteral("/v1/billing"), answers[0]);
  PageCache::put(api.get(), QStringLiteral("/v1/usage?days=30"), used);
  auto* page = new usage::UsagePage(&state, &window, clock);
  page->resize(900, 900);
  page->show();
  page->repaint();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int round = 0;
  for (auto _ : bench) {
    ++round;
    clock.advance(1000);
    const Json answer = answers[size_t(round) % answers.size()];
    Json rows = used;
    const auto t0 = std::chrono::steady_clock::now();
    page->take(answer);
    page->takeExtras(Json::object(), std::move(rows));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    page->repaint();
    const auto t1 = std::chrono::steady_clock::now();
    reloads.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (!page->view() || page->view()->cards.size() != 13) {
      bench.SkipWithError("the page did not show the 13 cards");
      reloads.clear();
      break;
    }
    // The event loop's turn between two polls.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  delete page;
  PageCache::clear();
}
BENCHMARK(BM_UsageReload)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (reloads.empty()) return;
    const Spread s = spreadOf(reloads);
    std::printf("usage reload: mean %.0f us, p99 %.0f us over %zu reloads\n", s.mean, s.p99, s.count);
    reportRatio("usage-reload-p99/frame", s.p99, kFrameUs, Want::AtMost, 0.5);
  });
}
