// Downloads a 64 MiB file over loopback into a file, through Api::downloadTo
// (ranged pieces, SHA-256, atomic replace) and through one plain blocking curl
// transfer with the engine's receive buffer, in the same run; prints both
// throughputs and their ratio (downloadTo should keep at least 0.8 of plain
// curl).

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "plain_curl.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "api/api.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace {

constexpr size_t kSize = 64u * 1024 * 1024;

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    std::string body(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) body[i] = char((i * 2654435761u) >> 24);
    vtest::Reply r;
    r.sharedBody = std::make_shared<const std::string>(std::move(body));
    r.contentType = "application/octet-stream";
    r.ranged = true;
    r.etag = "\"blob-1\"";
    srv->route("GET", "/v1/files/blob", r);
    return srv;
  }();
  return *s;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

void BM_DownloadTo(benchmark::State& state) {
  ApiOptions o;
  o.client = std::make_shared<net::HttpClient>();
  o.stream = std::make_shared<net::HttpClient>();
  o.pieceClient = [] { return std::make_shared<net::HttpClient>(); };
  Api api(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory(), o);
  api.deviceProof->ensureSyncSeed();
  api.signedIn(QStringLiteral("access-token-for-the-benchmark"));
  const QString target = folder().filePath(QStringLiteral("via-api.bin"));
  for (auto _ : state) {
    const QString hash = vtest::runTask(api.downloadTo(QStringLiteral("/v1/files/blob"), target),
                                        std::chrono::minutes(2));
    if (hash.size() != 64) state.SkipWithError("no hash");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_PlainCurlToFile(benchmark::State& state) {
  const QByteArray target = folder().filePath(QStringLiteral("via-curl.bin")).toLocal8Bit();
  timePlainCurl(state, server().baseUrl() + "/v1/files/blob", kSize, target.constData());
}

BENCHMARK(BM_DownloadTo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainCurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);


}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double api = reporter.of("BM_DownloadTo").bytesPerSecond;
    const double plain = reporter.of("BM_PlainCurlToFile").bytesPerSecond;
    std::printf("downloadTo %.1f MiB/s, plain curl to a file %.1f MiB/s\n", api / 1048576.0,
                plain / 1048576.0);
    reportRatio("downloadTo/plain-curl-to-file", api, plain, Want::AtLeast, 0.8);
  });
}
