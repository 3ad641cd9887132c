// Round trips per second of a request that does nothing, through the
// agent's link over loopback: the fake server sends {"id", "op": "noop"} and
// counts answers, with 1 and with 32 requests in flight. Each round trip
// crosses the agent's whole path: reading, admission, a task of its own,
// dispatch and the one-writer queue.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/logx/logx.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"

namespace {

constexpr int kBatch = 2000;

struct Rig {
  testutil::TempDir dir;
  testutil::LinkServer server;
  std::unique_ptr<agent::Agent> agent;
  std::jthread run;
  std::shared_ptr<testutil::ServerConn> conn;

  Rig() {
    // The agent logs every request; the file keeps the report readable.
    if (!logx::ToFile(dir / "agent.log")) std::abort();
    config::Credentials c;
    c.DeviceID = "bench-1";
    c.ServerPubkey = server.ServerKey();
    if (!config::SaveCredentials(dir / "config/token", c)) std::abort();
    server.AllowDevice("bench-1", *c.PublicKeyString());
    config::Runtime rt;
    rt.URL = *config::WSURL(server.Address());
    rt.ConfigDir = dir / "config";
    rt.StateDir = dir / "state";
    rt.TokenFile = dir / "config/token";
    rt.Folders = {{"work", dir.path()}};
    rt.Quick = 8;
    rt.Long = 8;
    agent = std::make_unique<agent::Agent>(rt);
    agent->ops["noop"] = [](std::stop_token, const std::shared_ptr<agent::Link>&,
                            const std::string&, const util::Json&) -> agent::OpResult {
      return std::optional<util::Json>(util::Json::object());
    };
    run = std::jthread([this](std::stop_token st) { agent->RunForever(st); });
    conn = server.Conn(0, std::chrono::seconds(10));
    if (!conn) std::abort();
  }
  ~Rig() {
    run.request_stop();
    run.join();
    agent.reset();
    conn.reset();
    logx::ToFallback();
  }
};

std::unique_ptr<Rig> rig;

Rig& TheRig() {
  if (!rig) rig = std::make_unique<Rig>();
  return *rig;
}

// kBatch round trips with `inflight` requests outstanding at any time.
void Batch(Rig& rig, int inflight, uint64_t& seq) {
  std::mutex mu;
  std::condition_variable cv;
  int sent = 0;
  int done = 0;
  const auto send_next = [&] {
    rig.conn->SendText(R"({"id":"r)" + std::to_string(seq++) + R"(","op":"noop"})");
    ++sent;
  };
  rig.conn->OnMessage([&](const std::string& text) {
    if (text.find("\"ok\":true") == std::string::npos) return;
    std::lock_guard lock(mu);
    ++done;
    if (sent < kBatch) send_next();
    if (done == kBatch) cv.notify_all();
  });
  {
    std::lock_guard lock(mu);
    for (int i = 0; i < inflight; ++i) send_next();
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done == kBatch; });
  lock.unlock();
  rig.conn->OnMessage(nullptr);
}

void BM_NoopRoundTrips(benchmark::State& state) {
  Rig& rig = TheRig();
  const int inflight = static_cast<int>(state.range(0));
  static uint64_t seq = 0;
  for (auto _ : state) Batch(rig, inflight, seq);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["round_trips_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoopRoundTrips)
    ->Arg(1)
    ->Arg(32)
    ->ArgName("inflight")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.reset();
  return 0;
}
