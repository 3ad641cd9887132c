// A silent refresh of the task overview that brings an overview equal to
// the shown one (200 items with 8-step plans: parse the answer, drop the
// locally read, compare field by field, no redraw), against drawing the 200
// cards again as a refresh without the comparison would; prints the ratio of
// the two times.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <memory>

#include "api/api.h"
#include "bench_report.h"
#include "platform/secrets.h"
#include "project/tasks_overview.h"
#include "state/app_state.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kItems = 200;

Json answer() {
  Json running = Json::array();
  for (int i = 0; i < kItems; ++i) {
    Json plan{{"title", "План " + std::to_string(i)}, {"steps", Json::array()}};
    for (int k = 0; k < 8; ++k)
      plan["steps"].push_back({{"text", "шаг " + std::to_string(k)}, {"status", k < 5 ? "done" : k == 5 ? "active" : "pending"}});
    running.push_back({{"thread_id", "t" + std::to_string(i)},
                       {"thread_title", "Задача " + std::to_string(i)},
                       {"project_path", "Дом › Ремонт"},
                       {"thread_running", true},
                       {"status", "running"},
                       {"prompt_text", "Сделай по шагам отчёт номер " + std::to_string(i)},
                       {"turn_count", 3},
                       {"updated_at", "2026-03-01T10:00:00Z"},
                       {"plan", plan},
                       {"live_action", {{"tool", "shell"}, {"summary", "сборка"}, {"status", "running"}}}});
  }
  return Json{{"running", running}, {"unread", Json::array()}};
}

struct Ground {
  Ground() : state(std::make_shared<Api>(QStringLiteral("http://127.0.0.1:9"), platform::Secrets::inMemory()), false) {
    text = QString::fromStdString(answer().dump()).toUtf8();
    shown = *TasksOverview::fromJson(jsonParse(text));
    view = std::make_unique<project::TasksOverviewView>(&state, project::TasksOverviewTab::running,
                                                        [](const OverviewTaskItem&) {});
    view->resize(520, 800);
    view->showOverview(shown);
  }
  AppState state;
  QByteArray text;
  TasksOverview shown;
  std::unique_ptr<project::TasksOverviewView> view;
};

// Made once and kept to the end of the process: the view outlives the runs.
Ground& ground() {
  static Ground* g = new Ground;
  return *g;
}

void BM_EqualSilentRefresh(benchmark::State& bench) {
  Ground& g = ground();
  const QSet<QString> read;
  const int drawn = g.view->redraws();
  for (auto _ : bench) {
    auto next = TasksOverview::fromJson(jsonParse(g.text));
    TasksOverview filtered = project::filterLocallyRead(std::move(*next), read, std::nullopt);
    const bool same = project::sameOverview(filtered, g.view->overview());
    if (!same) g.view->showOverview(std::move(filtered));
    benchmark::DoNotOptimize(same);
  }
  if (g.view->redraws() != drawn) bench.SkipWithError("the equal overview was drawn again");
}

void BM_RebuildCards(benchmark::State& bench) {
  Ground& g = ground();
  for (auto _ : bench) {
    auto next = TasksOverview::fromJson(jsonParse(g.text));
    g.view->showOverview(std::move(*next));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

BENCHMARK(BM_EqualSilentRefresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RebuildCards)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double silent = reporter.of("BM_EqualSilentRefresh").realTime;
    const double rebuild = reporter.of("BM_RebuildCards").realTime;
    std::printf("200 overview items with plans: equal silent refresh %.3f ms, rebuilding the cards %.3f ms\n", silent,
                rebuild);
    reportRatio("overview-silent/rebuild", silent, rebuild, Want::AtMost, 0.1);
  });
}
