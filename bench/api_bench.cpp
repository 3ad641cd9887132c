// 1,000 sequential JSON calls through Api against the same GETs (the same
// headers, made once) through the bare HTTP engine, over loopback; prints
// both times and their ratio (the target: Api within 1.3x of the engine).
// The difference is Api's own work: a fresh proof per request, the headers,
// the JSON decoding.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QCoreApplication>
#include <cstdio>
#include <map>

#include "api/api.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "api_peer.h"

namespace {

constexpr int kCalls = 1000;

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    vtest::Reply r;
    r.body = R"({"ok":true,"items":[1,2,3],"title":"Привет"})";
    srv->route("GET", "/v1/ping", r);
    return srv;
  }();
  return *s;
}

QCoro::Task<int> viaApi(Api& api) {
  int ok = 0;
  for (int i = 0; i < kCalls; ++i) {
    Json j = co_await api.call(QStringLiteral("GET"), QStringLiteral("/v1/ping"));
    if (j["ok"] == true) ++ok;
  }
  co_return ok;
}

// The same requests, headers included (made once), through the engine alone.
QCoro::Task<int> viaEngine(net::HttpClient& client, QUrl url, net::HttpHeaders headers) {
  int ok = 0;
  for (int i = 0; i < kCalls; ++i) {
    net::HttpRequest req{.url = url, .headers = headers, .followRedirects = false,
                         .totalTimeout = std::chrono::seconds(45)};
    auto res = co_await client.send(std::move(req));
    QByteArray body = co_await res->readAll();
    if (res->status() == 200 && !body.isEmpty()) ++ok;
  }
  co_return ok;
}

void BM_ApiCall(benchmark::State& state) {
  Api api(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory());
  api.deviceProof->ensureSyncSeed();
  api.signedIn(QStringLiteral("access-token-for-the-benchmark"));
  for (auto _ : state) {
    if (vtest::runTask(viaApi(api), std::chrono::minutes(2)) != kCalls) state.SkipWithError("failed");
  }
}

void BM_BareEngine(benchmark::State& state) {
  net::HttpClient client;
  const QUrl url(QString::fromStdString(server().baseUrl() + "/v1/ping"));
  Api api(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory());
  api.signedIn(QStringLiteral("access-token-for-the-benchmark"));
  const net::HttpHeaders headers = ApiPeer::_headersFor(api, QStringLiteral("GET"), QStringLiteral("/v1/ping"));
  for (auto _ : state) {
    if (vtest::runTask(viaEngine(client, url, headers), std::chrono::minutes(2)) != kCalls)
      state.SkipWithError("failed");
  }
}

BENCHMARK(BM_ApiCall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_BareEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);


}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // In turns, each side's fastest: the machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 9, [](const KeepingReporter& reporter) {
    const double api = reporter.fastest("BM_ApiCall/min_time:0.500/real_time").realTime;
    const double bare = reporter.fastest("BM_BareEngine/min_time:0.500/real_time").realTime;
    std::printf("1000 calls: Api %.1f ms, bare engine %.1f ms\n", api, bare);
    reportRatio("api-calls/bare-engine", api, bare, Want::AtMost, 1.3);
  });
}

