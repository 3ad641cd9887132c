// The sidebar's unread and running counts over 10,000 chat rows in 1,000
// nested projects (paged lists, servers' unread numbers, some archived
// branches), against one plain loop over the same rows and projects that
// counts the same flags with a project map made beforehand; prints the
// ratio of the two times, which is what the counts' own indexing and rules
// add.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHash>
#include <cstdio>
#include <memory>

#include "api/api.h"
#include "bench_report.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "state/app_state.h"
#include "app_state_peer.h"

namespace {

constexpr int kProjects = 1000;
constexpr int kRows = 10000;
constexpr int kDepth = 10;  // projects nest in chains of this many

std::string numbered(char prefix, int i) {
  std::string id(1, prefix);
  id += std::to_string(i);
  return id;
}

std::string projectId(int i) { return numbered('p', i); }

Json projects() {
  Json out = Json::array();
  for (int i = 0; i < kProjects; ++i) {
    Json p{{"id", projectId(i)}, {"title", "Проект " + std::to_string(i)}};
    p["parent_id"] = i % kDepth ? Json(projectId(i - 1)) : Json();
    if (i % 100 == 0) p["archived"] = true;  // its whole chain counts nowhere
    if (i % 3 == 0) p["unread_count"] = i % 7;
    if (i % 11 == 0) p["running"] = true;
    out.push_back(std::move(p));
  }
  return out;
}

Json rows() {
  Json out = Json::array();
  for (int i = 0; i < kRows; ++i) {
    Json r{{"id", numbered('c', i)}, {"project_id", projectId((i * 7) % kProjects)}};
    r["unread"] = i % 4 == 0;
    r["running"] = i % 13 == 0;
    if (i % 29 == 0) r["archived"] = true;
    if (i % 17 == 0) r["marked_unread"] = true;
    out.push_back(std::move(r));
  }
  return out;
}

AppState& state() {
  static AppState* s = [] {
    auto* st = new AppState(std::make_shared<Api>(QStringLiteral("http://127.0.0.1:9"), platform::Secrets::inMemory()));
    AppStatePeer::keepNothing(*st);
    st->me = Json{{"id", "bench"}, {"thread_pages", 1}};
    AppStatePeer::setProjects(*st, projects());
    st->setThreads(rows());
    st->currentThread = st->threads()[8];
    return st;
  }();
  return *s;
}

void BM_Counts(benchmark::State& bench) {
  const AppState& s = state();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(s.unreadThreadsCount());
    benchmark::DoNotOptimize(s.runningThreadsCount());
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}

// The same rows and projects; archived-ness of every project known ahead.
void BM_PlainLoop(benchmark::State& bench) {
  const AppState& s = state();
  QHash<QString, bool> counts;  // project id → counts (not in an archived chain)
  for (const Json& p : s.projects()) {
    const int i = QString::fromStdString(p["id"].get<std::string>()).mid(1).toInt();
    counts.insert(QString::fromStdString(p["id"].get<std::string>()), (i / kDepth * kDepth) % 100 != 0);
  }
  for (auto _ : bench) {
    qint64 unread = 0, running = 0;
    for (const Json& r : s.threads()) {
      if (jsonTrue(r, "archived")) continue;
      const auto project = jsonString(r, "project_id");
      if (project && !counts.value(*project, true)) continue;
      if (!jsonString(r, "id")) continue;
      const bool run = jsonTrue(r, "running");
      running += run;
      unread += !run && jsonTrue(r, "unread");
    }
    for (const Json& p : s.projects()) {
      if (jsonTrue(p, "archived") || !counts.value(jsonString(p, "id").value_or(QString()), true)) continue;
      if (auto n = jsonInteger(p, "unread_count")) unread += *n;
      running += jsonTrue(p, "running");
    }
    benchmark::DoNotOptimize(unread);
    benchmark::DoNotOptimize(running);
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}

BENCHMARK(BM_Counts)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // In turns, each side's fastest: the machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 7, [](const KeepingReporter& reporter) {
    const double counts = reporter.fastest("BM_Counts/min_time:0.300").realTime;
    const double plain = reporter.fastest("BM_PlainLoop/min_time:0.300").realTime;
    std::printf("10,000 rows in 1,000 nested projects: counts %.3f ms, plain loop %.3f ms\n", counts, plain);
    reportRatio("counts/plain-loop", counts, plain, Want::AtMost, 5.0);
  });
}
