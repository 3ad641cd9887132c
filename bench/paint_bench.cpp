// A reply paced at 1,000 deltas a second for 10 s over loopback, followed by
// watch: how often its listeners are painted (the throttle allows one paint
// per 100 ms), against the same paced body read by bare Api::_sseStream.
// Prints deltas per second of both, paints per second and the most paints
// seen in any 100 ms on this program's steady clock.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "api/api.h"
#include "fake_server.h"
#include "run_task.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "app_state_peer.h"
#include "api_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 10000;
constexpr std::chrono::milliseconds kEvery{1};
constexpr std::chrono::milliseconds kWindow{100};
const char* const kPath = "/v1/turns/paced/stream";

// One paced stream per request: delta i leaves at the start + i ms on the
// server's steady clock (so late writes catch up instead of drifting), then
// the end.
vtest::Reply pacedReply() {
  struct Pace {
    std::optional<Clock::time_point> start;
    int next = 0;
  };
  vtest::Reply r;
  r.sse = true;
  auto pace = std::make_shared<Pace>();
  r.feed = [pace](const std::function<bool()>& alive) -> std::optional<std::string> {
    if (!pace->start) pace->start = Clock::now();
    if (pace->next > kDeltas || !alive()) return std::nullopt;
    if (pace->next == kDeltas) {
      ++pace->next;
      return std::string("event: end\ndata: {\"status\":\"completed\"}\n\n");
    }
    std::this_thread::sleep_until(*pace->start + pace->next * kEvery);
    if (!alive()) return std::nullopt;
    ++pace->next;
    return std::string("event: delta\ndata: {\"text\":\"ab\"}\n\n");
  };
  return r;
}

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* made = new vtest::FakeServer;
    made->route("GET", kPath, [](const vtest::RecordedRequest&) { return pacedReply(); });
    return made;
  }();
  return *s;
}

struct PaintStats {
  double seconds = 0;
  std::size_t paints = 0;
  int mostInWindow = 0;
  double shortestGapMs = 0;
};
PaintStats measured;

PaintStats statsOf(const std::vector<Clock::time_point>& at, Clock::duration length) {
  PaintStats s;
  s.seconds = std::chrono::duration<double>(length).count();
  s.paints = at.size();
  std::size_t from = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    while (at[i] - at[from] >= kWindow) ++from;
    s.mostInWindow = std::max(s.mostInWindow, int(i - from + 1));
    if (i > 0) {
      const double gap = std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count();
      s.shortestGapMs = i == 1 ? gap : std::min(s.shortestGapMs, gap);
    }
  }
  return s;
}

void BM_PacedWatch(benchmark::State& state) {
  auto api = std::make_shared<Api>(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory());
  AppState s(api);
  AppStatePeer::keepNothing(s);
  std::vector<Clock::time_point> paints;
  paints.reserve(std::size_t(kDeltas));
  qsizetype length = 0;
  // Paints of the streamed text: after the first delta, before the end.
  auto painted = [&] {
    const LiveTurn* t = AppStatePeer::followedTurn(s);
    if (!t) return;
    if (t->ended)
      length = t->text.size();
    else if (!t->text.isEmpty())
      paints.push_back(Clock::now());
  };
  QObject::connect(&s, &AppState::changed, painted);
  QObject::connect(&s.liveTick, &IntNotifier::changed, painted);
  for (auto _ : state) {
    paints.clear();
    length = 0;
    const auto start = Clock::now();
    auto done = AppStatePeer::watch(s, QStringLiteral("paced"), QStringLiteral("m1"));
    vtest::runTask(done->settle(), std::chrono::minutes(2));
    measured = statsOf(paints, Clock::now() - start);
    if (length != 2 * kDeltas) state.SkipWithError("text missing");
  }
  s.dispose();
  state.counters["paints_per_s"] = double(measured.paints) / measured.seconds;
  state.counters["most_per_100ms"] = measured.mostInWindow;
  state.SetItemsProcessed(int64_t(state.iterations()) * kDeltas);
}

QCoro::Task<int> bare(Api& api) {
  Api::EventStream events = ApiPeer::_sseStream(api, QString::fromLatin1(kPath));
  int n = 0;
  while (auto ev = co_await events.next())
    if (ev->name == QLatin1String("delta")) ++n;
  co_return n;
}

void BM_PacedSseStream(benchmark::State& state) {
  Api api(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory());
  for (auto _ : state)
    if (vtest::runTask(bare(api), std::chrono::minutes(2)) != kDeltas) state.SkipWithError("events missing");
  state.SetItemsProcessed(int64_t(state.iterations()) * kDeltas);
}

BENCHMARK(BM_PacedWatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PacedSseStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double watched = reporter.of("BM_PacedWatch").itemsPerSecond;
    const double framed = reporter.of("BM_PacedSseStream").itemsPerSecond;
    const double perSecond = measured.seconds > 0 ? double(measured.paints) / measured.seconds : 0;
    std::printf("paced watch %.0f deltas/s; bare stream %.0f events/s\n", watched, framed);
    // The throttle counts whole milliseconds of the session clock, so two
    // paints may stand a fraction of a millisecond less than 100 ms apart here.
    std::printf("paints (report only) %zu in %.2f s: %.2f paints/s; most in any 100 ms %d; shortest gap %.1f ms\n",
                measured.paints, measured.seconds, perSecond, measured.mostInWindow, measured.shortestGapMs);
    reportRatio("paced-watch/sse-stream", watched, framed, Want::AtLeast, 0.95);
  });
}
