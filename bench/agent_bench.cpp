// Round trips per second of a request that does nothing, through the
// agent's link over loopback: the fake server sends {"id", "op": "noop"} and
// counts answers, with 1 and with 32 requests in flight. Each round trip
// crosses the agent's whole path: reading, admission, a slot of the quick
// pool, dispatch and the one-writer queue; the no-op is registered as an
// operation that never blocks, as such handlers are, so it runs on the
// socket's thread while a slot is free. Beside it, in the same process, a bare
// Beast WebSocket pair set up like the link (plain TCP without Nagle,
// permessage-deflate with the same defaults, the same message sizes) whose
// client answers each message from its I/O thread: the floor the agent is
// compared with.

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bare_side.h"
#include "bench_report.h"
#include "internal/agent/agent.h"
#include "internal/agent/protocol.h"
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
    // The file keeps the report readable.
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
    agent->inlineOps.insert("noop");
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

// --- the bare pair ---

using namespace barews;

struct BareRig {
  std::function<void(const std::string&)> hook;  // the driver's answer counter
  std::mutex mu;
  // The server drives; the client answers {"id":..,"ok":true} as the agent does.
  Side server{[this](Side&, std::string text) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mu);
      h = hook;
    }
    if (h) h(text);
  }};
  Side client{[](Side& self, std::string text) {
    const size_t from = text.find("\"id\":\"") + 6;
    const size_t to = text.find('"', from);
    self.Send("{\"id\":\"" + text.substr(from, to - from) + "\",\"ok\":true}");
  }};

  BareRig() {
    OpenPair(server, client, true, agent::kReadLimit);
  }
  void OnMessage(std::function<void(const std::string&)> h) {
    std::lock_guard lock(mu);
    hook = std::move(h);
  }
  void SendText(std::string text) { server.Send(std::move(text)); }
};

std::unique_ptr<Rig> rig;
std::unique_ptr<BareRig> bare;

Rig& TheRig() {
  if (!rig) rig = std::make_unique<Rig>();
  return *rig;
}

// kBatch round trips with `inflight` requests outstanding at any time,
// driven from the server's I/O thread.
template <class Server>
void Batch(Server& server, int inflight, uint64_t& seq) {
  std::mutex mu;
  std::condition_variable cv;
  int sent = 0;
  int done = 0;
  const auto send_next = [&] {
    server.SendText(R"({"id":"r)" + std::to_string(seq++) + R"(","op":"noop"})");
    ++sent;
  };
  server.OnMessage([&](const std::string& text) {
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
  server.OnMessage(nullptr);
}

void Count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["round_trips_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}

void BM_NoopRoundTrips(benchmark::State& state) {
  Rig& rig = TheRig();
  const int inflight = static_cast<int>(state.range(0));
  static uint64_t seq = 0;
  for (auto _ : state) Batch(*rig.conn, inflight, seq);
  Count(state);
}

void BM_BareEchoRoundTrips(benchmark::State& state) {
  if (!bare) bare = std::make_unique<BareRig>();
  const int inflight = static_cast<int>(state.range(0));
  static uint64_t seq = 0;
  for (auto _ : state) Batch(*bare, inflight, seq);
  Count(state);
}
BENCHMARK(BM_BareEchoRoundTrips)
    ->Arg(1)
    ->Arg(32)
    ->ArgName("inflight")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoopRoundTrips)
    ->Arg(1)
    ->Arg(32)
    ->ArgName("inflight")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The machine's load drifts: both kinds run in turns, five times, and the
  // medians are compared.
  const int rc = runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    const auto rate = [&](const std::string& name) { return medianOf(reporter, name + "real_time").itemsPerSecond; };
    // Time per round trip of the agent over that of the bare pair.
    for (const char* inflight : {"1", "32"}) {
      const std::string arg = std::string("/inflight:") + inflight + "/";
      const double agent = rate("BM_NoopRoundTrips" + arg);
      const double floor = rate("BM_BareEchoRoundTrips" + arg);
      const std::string name = std::string("agent-noop/bare-echo-") + inflight + "-in-flight";
      reportRatio(name.c_str(), agent > 0 ? 1 / agent : 0, floor > 0 ? 1 / floor : 0, Want::AtMost,
                  std::string(inflight) == "1" ? 1.5 : 3.0);
    }
  });
  rig.reset();
  bare.reset();
  return rc;
}
