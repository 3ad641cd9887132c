// Downloads 64 MiB over loopback through the HTTP engine and through a plain
// blocking curl transfer with the engine's receive buffer, in the same run,
// and prints both throughputs and their ratio (the engine should keep at
// least 0.9 of plain curl). The two take turns, so a drifting machine weighs
// on both alike.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "engine_read.h"
#include "plain_curl.h"

#include <QCoreApplication>
#include <cstdio>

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

void BM_Engine(benchmark::State& state) {
  net::HttpClient client;
  const QUrl url(QString::fromStdString(blobUrl()));
  for (auto _ : state) {
    qint64 n = vtest::runTask(engineBodySize(client, url), std::chrono::minutes(2));
    if (n != qint64(kSize)) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_PlainCurl(benchmark::State& state) { timePlainCurl(state, blobUrl(), kSize); }

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);


}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return runInTurnsAndReport(argc, argv, 25, [](const KeepingReporter& reporter) {
    // Loopback throughput here is bimodal (it depends on which cores the
    // server's thread and the reader share), so each side counts its best
    // turn; in 15 turns a side now and then never met the fast mode.
    const double engine = reporter.fastest("BM_Engine/min_time:0.300/real_time").bytesPerSecond;
    const double plain = reporter.fastest("BM_PlainCurl/min_time:0.300/real_time").bytesPerSecond;
    std::printf("engine %.1f MiB/s, plain curl %.1f MiB/s\n", engine / 1048576.0, plain / 1048576.0);
    reportRatio("engine/plain-curl", engine, plain, Want::AtLeast, 0.9);
  });
}
