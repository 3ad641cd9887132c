// Flushing 1,000 waiting messages of 10 chats through the session's outbox
// to a loopback server, against 1,000 bare Api.call POSTs of the same
// bodies; prints both times and their ratio (the target: within 1.5x). The
// difference is the flush's own work: the fate rules, the item lookups, the
// listeners and the follow-up list loads of a pass.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QCoreApplication>
#include <cstdio>

#include "api/api.h"
#include "fake_reply.h"
#include "fake_server.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "state/app_state.h"
#include "app_state_peer.h"

namespace {

constexpr int kMessages = 1000;
constexpr int kChats = 10;

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    srv->route("POST", "/v1/threads/*/messages", [](const vtest::RecordedRequest& req) {
      const auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
      return vtest::jsonReply(200, {{"message", {{"id", body.value("id", "")}, {"role", "user"}}}});
    });
    return srv;
  }();
  return *s;
}

OutboxItem itemOf(int i) {
  OutboxItem item;
  item.id = QStringLiteral("m%1").arg(i);
  item.thread = QStringLiteral("c%1").arg(i % kChats);
  item.text = QStringLiteral("Сообщение номер %1").arg(i);
  item.model = QStringLiteral("m-fast");
  return item;
}

std::shared_ptr<Api> signedApi() {
  auto api = std::make_shared<Api>(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory());
  api->deviceProof->ensureSyncSeed();
  api->signedIn(QStringLiteral("access-token-for-the-benchmark"));
  return api;
}

void BM_Flush(benchmark::State& state) {
  auto api = signedApi();
  AppState s(api);
  AppStatePeer::keepNothing(s);
  s.me = Json{{"id", "bench"}};
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kMessages; ++i) s.outbox().unsent.push_back(itemOf(i));
    state.ResumeTiming();
    auto run = s.flushOutbox();
    vtest::runTask(run->settle(), std::chrono::minutes(5));
    if (!s.outbox().unsent.empty()) state.SkipWithError("messages left");
  }
  s.dispose();
}

QCoro::Task<int> bare(Api& api, std::vector<OutboxItem> items) {
  int ok = 0;
  for (const OutboxItem& item : items) {
    auto post = api.call(QStringLiteral("POST"), QStringLiteral("/v1/threads/") + item.thread + QStringLiteral("/messages"),
                         item.body());
    const Json answer = co_await std::move(post);
    if (answer.is_object()) ++ok;
  }
  co_return ok;
}

void BM_BareCalls(benchmark::State& state) {
  auto api = signedApi();
  std::vector<OutboxItem> items;
  for (int i = 0; i < kMessages; ++i) items.push_back(itemOf(i));
  for (auto _ : state)
    if (vtest::runTask(bare(*api, items), std::chrono::minutes(5)) != kMessages) state.SkipWithError("failed");
}

BENCHMARK(BM_Flush)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double flush = reporter.of("BM_Flush").realTime;
    const double bare = reporter.of("BM_BareCalls").realTime;
    std::printf("1000 messages: outbox flush %.1f ms, bare calls %.1f ms\n", flush, bare);
    reportRatio("outbox-flush/bare-calls", flush, bare, Want::AtMost, 1.5);
  });
}
