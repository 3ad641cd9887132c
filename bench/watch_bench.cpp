// 200,000 "delta" events of a loopback turn stream followed by watch into
// the live turn of a reply to a user message, against the same body framed
// by bare Api::_sseStream and read raw by the HTTP engine. Prints events per
// second and both ratios.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "loopback_stream.h"
#include "engine_read.h"

#include <QCoreApplication>
#include <cstdio>

#include "api/api.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "run_task.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "app_state_peer.h"
#include "api_peer.h"

namespace {

constexpr int kEvents = 200000;

std::shared_ptr<const std::string> eventBody() {
  auto body = std::make_shared<std::string>();
  body->reserve(std::size_t(kEvents) * 40);
  for (int i = 0; i < kEvents; ++i) *body += "event: delta\ndata: {\"text\":\"ab\"}\n\n";
  *body += "event: end\ndata: {\"status\":\"completed\"}\n\n";
  return body;
}

LoopbackStream& setup() { return LoopbackStream::of(eventBody); }

void BM_Watch(benchmark::State& state) {
  auto api = std::make_shared<Api>(QString::fromStdString(setup().server.baseUrl()), platform::Secrets::inMemory());
  AppState s(api);
  AppStatePeer::keepNothing(s);
  qsizetype length = 0;
  QObject::connect(&s, &AppState::changed, [&] {
    if (const LiveTurn* t = AppStatePeer::followedTurn(s); t && t->ended) length = t->text.size();
  });
  for (auto _ : state) {
    length = 0;
    auto done = AppStatePeer::watch(s, QStringLiteral("bench"), QStringLiteral("m1"));
    vtest::runTask(done->settle(), std::chrono::minutes(5));
    if (length != 2 * kEvents) state.SkipWithError("text missing");
  }
  s.dispose();
  state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

QCoro::Task<int> bare(Api& api) {
  Api::EventStream events = ApiPeer::_sseStream(api, QStringLiteral("/v1/turns/bench/stream"));
  int n = 0;
  while (auto ev = co_await events.next())
    if (ev->name == QLatin1String("delta")) ++n;
  co_return n;
}

void BM_SseStream(benchmark::State& state) {
  Api api(QString::fromStdString(setup().server.baseUrl()), platform::Secrets::inMemory());
  for (auto _ : state)
    if (vtest::runTask(bare(api), std::chrono::minutes(5)) != kEvents) state.SkipWithError("events missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

void BM_RawEngine(benchmark::State& state) {
  net::HttpClient client;
  const QUrl url(QString::fromStdString(setup().server.baseUrl() + "/v1/turns/bench/stream"));
  for (auto _ : state)
    if (vtest::runTask(engineBodySize(client, url), std::chrono::minutes(5)) != qint64(setup().body->size()))
      state.SkipWithError("short body");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

BENCHMARK(BM_Watch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SseStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double watched = reporter.of("BM_Watch").itemsPerSecond;
    const double framed = reporter.of("BM_SseStream").itemsPerSecond;
    const double raw = reporter.of("BM_RawEngine").itemsPerSecond;
    std::printf("watch %.2f M events/s; bare stream %.2f M events/s; raw engine %.2f M events/s\n",
                watched / 1e6, framed / 1e6, raw / 1e6);
    reportRatio("watch/sse-stream", watched, framed, Want::AtLeast, 0.5);
    std::printf("watch/raw engine %.3f (no target)\n", raw > 0 ? watched / raw : 0.0);
  });
}
