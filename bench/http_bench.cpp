// Downloads 64 MiB over loopback through the HTTP engine and through a plain
// blocking curl transfer with the engine's receive buffer, in the same run,
// and prints both throughputs and their ratio (the engine should keep at
// least 0.9 of plain curl).

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include <curl/curl.h>

#include <QCoreApplication>
#include <cstdio>
#include <map>

#include "fake_server.h"
#include "net/http_client.h"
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

QCoro::Task<qint64> engineDownload(net::HttpClient& client, QUrl url) {
  net::HttpRequest req{.url = url};
  auto res = co_await client.send(std::move(req));
  qint64 n = 0;
  while (auto chunk = co_await res->read()) n += chunk->size();
  co_return n;
}

void BM_Engine(benchmark::State& state) {
  net::HttpClient client;
  const QUrl url(QString::fromStdString(blobUrl()));
  for (auto _ : state) {
    qint64 n = vtest::runTask(engineDownload(client, url), std::chrono::minutes(2));
    if (n != qint64(kSize)) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

size_t countBytes(char*, size_t size, size_t n, void* ud) {
  *static_cast<size_t*>(ud) += size * n;
  return size * n;
}

void BM_PlainCurl(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  const std::string url = blobUrl();
  size_t got = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &countBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, net::kHttpBufferSize);
  for (auto _ : state) {
    got = 0;
    if (curl_easy_perform(easy) != CURLE_OK || got != kSize) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);


}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double engine = reporter.of("BM_Engine").bytesPerSecond;
  const double plain = reporter.of("BM_PlainCurl").bytesPerSecond;
  std::printf("engine %.1f MiB/s, plain curl %.1f MiB/s\n", engine / 1048576.0, plain / 1048576.0);
  reportRatio("engine/plain-curl", engine, plain, Want::AtLeast, 0.9);
  benchmark::Shutdown();
  return 0;
}
