// One million small events over loopback: framed into records through
// Api::_sseStream, and the same body read raw through the HTTP engine.
// Prints events per second, both byte rates and their ratio.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "loopback_stream.h"
#include "engine_read.h"

#include <QCoreApplication>
#include <cstdio>

#include "api/api.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "net/sse_reader.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace {

constexpr int kEvents = 1000000;

// Mostly deltas, a keep-alive now and then, as a reply's stream looks.
std::shared_ptr<const std::string> eventBody() {
  auto body = std::make_shared<std::string>();
  body->reserve(std::size_t(kEvents) * 40);
  for (int i = 0; i < kEvents; ++i) {
    if (i % 100 == 99) {
      *body += ": ping\n\n";
    } else {
      *body += "event: delta\ndata: {\"t\":\"ab\",\"n\":" + std::to_string(i % 1000) + "}\n\n";
    }
  }
  return body;
}

LoopbackStream& setup() { return LoopbackStream::of(eventBody); }

QCoro::Task<int> viaApi(Api& api) {
  Api::EventStream events = api.turnEvents(QStringLiteral("bench"));
  int n = 0;
  while (auto ev = co_await events.next()) {
    if (ev->isPing() || (*ev->data)["n"].is_number_integer()) ++n;
  }
  co_return n;
}

void BM_SseRecords(benchmark::State& state) {
  Api api(QString::fromStdString(setup().server.baseUrl()), platform::Secrets::inMemory());
  for (auto _ : state) {
    if (vtest::runTask(viaApi(api), std::chrono::minutes(5)) != kEvents)
      state.SkipWithError("events missing");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup().body->size()));
}

void BM_RawEngine(benchmark::State& state) {
  net::HttpClient client;
  const QUrl url(QString::fromStdString(setup().server.baseUrl() + "/v1/turns/bench/stream"));
  for (auto _ : state) {
    if (vtest::runTask(engineBodySize(client, url), std::chrono::minutes(5)) !=
        qint64(setup().body->size()))
      state.SkipWithError("short body");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup().body->size()));
}

BENCHMARK(BM_SseRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RawEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);


}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double events = reporter.of("BM_SseRecords").itemsPerSecond;
    const double framed = reporter.of("BM_SseRecords").bytesPerSecond;
    const double raw = reporter.of("BM_RawEngine").bytesPerSecond;
    std::printf("records %.2f M events/s, %.1f MiB/s; raw engine %.1f MiB/s\n", events / 1e6,
                framed / 1048576.0, raw / 1048576.0);
    // No target: decoding each record's JSON dominates, and a stream's records come far slower
    // than loopback bytes.
    std::printf("records/raw engine %.3f (no target)\n", raw > 0 ? framed / raw : 0.0);
  });
}
