// The "Факты" tab of the memory section with 5,000 facts and 15,000 earlier
// values, from making the section to its first painted frame: the list built
// page by page as it comes into view, against the same list with every row
// built at once, in one run. The answers come from the page cache, fresh, as
// after the settings prefetch.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <memory>

#include "api/api.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "settings/settings_memory.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kFacts = 5'000, kHistory = 15'000;
constexpr double kTarget = 0.05;
constexpr int kWidth = 720, kHeight = 640;

Json chronicle() {
  Json current = Json::array(), history = Json::array();
  for (int i = 0; i < kFacts; ++i) {
    const std::string key = "k" + std::to_string(i);
    current.push_back({{"id", "f" + std::to_string(i)}, {"key", key}, {"label", "Аренда офиса " + std::to_string(i)},
                       {"value", std::to_string(100 + i % 900)}, {"unit", "тыс. ₽"}, {"as_of", "2026-03-01"},
                       {"recorded_at", "2026-03-02T10:00:00Z"}});
  }
  for (int j = 0; j < kHistory; ++j) {
    const int i = j % kFacts;
    history.push_back({{"id", "h" + std::to_string(j)}, {"key", "k" + std::to_string(i)},
                       {"value", std::to_string(90 + j % 700)}, {"unit", "тыс. ₽"},
                       {"as_of", "2025-" + std::string(j / kFacts < 1 ? "12" : "11") + "-01"},
                       {"recorded_at", "2025-12-02T10:00:00Z"}});
  }
  return Json{{"current", current}, {"history", history}};
}

struct Scene {
  std::shared_ptr<Api> api = std::make_shared<Api>(QStringLiteral("http://127.0.0.1:9"), platform::Secrets::inMemory());
  std::unique_ptr<AppState> state;
  Json facts = chronicle();
  QWidget window;
  QImage frame{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};

  Scene() {
    state = std::make_unique<AppState>(api);
    window.resize(kWidth, kHeight);
    window.show();
    QCoreApplication::processEvents();
  }
  // Fresh answers, so the section asks nothing.
  void keep() {
    PageCache::put(api.get(), QStringLiteral("/v1/memory"), Json::array());
    PageCache::put(api.get(), QStringLiteral("/v1/chronicle"), facts);
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

void firstPaint(benchmark::State& st, bool all) {
  Scene& s = scene();
  int built = 0, pages = 0;
  for (auto _ : st) {
    st.PauseTiming();
    s.keep();
    st.ResumeTiming();
    auto* page = new settings::MemoryPage(s.state.get(), true, &s.window,
                                         all ? settings::LazyPages::Build::whole : settings::LazyPages::Build::inView);
    page->resize(s.window.size());
    page->show();
    QCoreApplication::processEvents();
    page->render(&s.frame);
    st.PauseTiming();
    if (page->list()) {
      built = page->list()->builtPages();
      pages = page->list()->pageCount();
    }
    delete page;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    st.ResumeTiming();
  }
  st.counters["pages_built"] = built;
  if (pages != (kFacts + 24) / 25) st.SkipWithError("the facts tab did not list every fact");
  else if (all ? built != pages : built >= pages) st.SkipWithError("the list was not built as asked");
}

void BM_FactsLazy(benchmark::State& st) { firstPaint(st, false); }
void BM_FactsAllRows(benchmark::State& st) { firstPaint(st, true); }

BENCHMARK(BM_FactsLazy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FactsAllRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto lazy = reporter.of("BM_FactsLazy");
    const auto all = reporter.of("BM_FactsAllRows");
    std::printf("facts tab, %d facts and %d earlier values, to first paint: lazy %.2f ms, every row %.2f ms\n",
                kFacts, kHistory, lazy.realTime, all.realTime);
    reportRatio("settings-facts/lazy-vs-all-rows", lazy.realTime, all.realTime, Want::AtMost, kTarget);
  });
}
