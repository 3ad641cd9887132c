// Downloads 64 MiB over loopback through the HTTP engine and through a plain
// blocking curl transfer with the engine's receive buffer, in the same run,
// and prints both throughputs and their ratio (the engine should keep at
// least 0.9 of plain curl).
//
// Loopback throughput here is bimodal: it swings by about a fifth with where
// the machine puts the server's thread and the reader, and a mode holds for
// many transfers. Turns of one side each, compared by their fastest, let the
// mode decide the ratio (the same build gave 0.86 to 1.12), so each step
// reads once through each side, back to back and in alternating order, and
// the ratio is the median of the steps' own ratios.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "engine_read.h"
#include "plain_curl.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "fake_server.h"
#include "run_task.h"

namespace {

constexpr size_t kSize = 64u * 1024 * 1024;

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    vtest::Reply r;
    r.sharedBody = std::make_shared<const std::string>(kSize, 'v');
    r.contentType = "application/octet-stream";
    srv->route("GET", "/blob", r);
    return srv;
  }();
  return *s;
}

std::string blobUrl() { return server().baseUrl() + "/blob"; }

// Seconds each side took in one step, and the reading thread's CPU seconds.
struct Step {
  double engine = 0;
  double plain = 0;
  double engineCpu = 0;
  double plainCpu = 0;
};

std::vector<Step>& steps() {
  static std::vector<Step> all;
  return all;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class Read>
void timeRead(Read&& read, double& seconds, double& cpu) {
  const double cpuStart = threadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  read();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = threadCpuSeconds() - cpuStart;
}

void BM_EngineAndPlainCurl(benchmark::State& state) {
  net::HttpClient client;
  PlainCurl plain(blobUrl());
  const QUrl url(QString::fromStdString(blobUrl()));
  static bool engineFirst = true;
  bool ok = true;
  auto viaEngine = [&] {
    ok = vtest::runTask(engineBodySize(client, url), std::chrono::minutes(2)) == qint64(kSize) && ok;
  };
  auto viaCurl = [&] { ok = plain.get(kSize) && ok; };
  for (auto _ : state) {
    Step s;
    if (engineFirst) {
      timeRead(viaEngine, s.engine, s.engineCpu);
      timeRead(viaCurl, s.plain, s.plainCpu);
    } else {
      timeRead(viaCurl, s.plain, s.plainCpu);
      timeRead(viaEngine, s.engine, s.engineCpu);
    }
    engineFirst = !engineFirst;
    steps().push_back(s);
  }
  if (!ok) state.SkipWithError("short download");
  state.SetBytesProcessed(2 * int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(BM_EngineAndPlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double mibPerSecond(double seconds) { return seconds > 0 ? kSize / seconds / 1048576.0 : 0; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return runInTurnsAndReport(argc, argv, 25, [](const KeepingReporter& reporter) {
    const bool failed = reporter.of("BM_EngineAndPlainCurl").failed;
    std::vector<double> ratios, engine, plain, engineCpu, plainCpu;
    for (const Step& s : steps()) {
      ratios.push_back(s.plain / s.engine);  // throughput over throughput
      engine.push_back(s.engine);
      plain.push_back(s.plain);
      engineCpu.push_back(s.engineCpu);
      plainCpu.push_back(s.plainCpu);
    }
    const double fastestEngine = engine.empty() ? 0 : *std::min_element(engine.begin(), engine.end());
    const double fastestPlain = plain.empty() ? 0 : *std::min_element(plain.begin(), plain.end());
    std::printf("%zu steps: engine %.1f MiB/s, plain curl %.1f MiB/s (medians); fastest %.1f and %.1f\n",
                steps().size(), mibPerSecond(median(engine)), mibPerSecond(median(plain)),
                mibPerSecond(fastestEngine), mibPerSecond(fastestPlain));
    std::printf("reading thread's CPU a read: engine %.2f ms, plain curl %.2f ms (medians)\n",
                median(engineCpu) * 1e3, median(plainCpu) * 1e3);
    reportRatio("engine/plain-curl", failed ? 0 : median(ratios), 1.0, Want::AtLeast, 0.9);
  });
}
