// The device link's search end to end: a request from a loopback server
// through the bridge's socket, its search worker and its answer, against
// the same walk and scan called in-process, over one 5,000-file folder, in
// one run. While the link searches, a 1 ms timer on the UI loop records the
// longest time the loop could not run it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "bench_report.h"
#include "fake_ws_server.h"
#include "machines/device_bridge.h"
#include "machines/device_search.h"
#include "machines/path_policy.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFolders = 50;
constexpr int kPerFolder = 100;
constexpr int kHitEvery = 25;  // 200 matching files: under the answer's cap of 300
constexpr int kMatches = kFolders * kPerFolder / kHitEvery;
const QString kPattern = QStringLiteral(R"(TODO\(velmora\): \w+)");

struct Fixture {
  QTemporaryDir dir;
  QString home, work;
  Fixture() {
    home = dir.path() + QStringLiteral("/home");
    work = home + QStringLiteral("/work");
    int n = 0;
    for (int d = 0; d < kFolders; ++d) {
      const QString folder = work + QStringLiteral("/src/module_%1").arg(d, 2, 10, QLatin1Char('0'));
      QDir().mkpath(folder);
      for (int f = 0; f < kPerFolder; ++f, ++n) {
        QByteArray text;
        for (int line = 0; line < 40; ++line)
          text += "  value_" + QByteArray::number(line) + " = compute(" + QByteArray::number(n) +
                  ", \"строка\", other_value + " + QByteArray::number(line * 7) + ");\n";
        if (n % kHitEvery == 0) text += "  // TODO(velmora): check the bound\n";
        QFile out(folder + QStringLiteral("/file_%1.cpp").arg(f, 3, 10, QLatin1Char('0')));
        if (out.open(QIODevice::WriteOnly)) out.write(text);
      }
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A bridge linked to a WebSocket server on loopback, with "work" shared.
struct Link {
  vtest::FakeWsServer server;
  platform::MemoryPrefs prefs;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::unique_ptr<machines::DeviceBridge> bridge;
  bool ready = false;

  Link() {
    machines::DeviceBridge::Options o;
    o.prefs = &prefs;
    o.secrets = secrets;
    o.home = fixture().home;
    o.call = [](QString, QString, std::optional<Json>) -> QCoro::Task<Json> {
      co_return Json{{"token", "bench"}, {"id", "bench-device"}};
    };
    bridge = std::make_unique<machines::DeviceBridge>(
        QStringLiteral("http://127.0.0.1:%1").arg(server.port()), QStringLiteral("u1"), o);
    vtest::runTask(bridge->addFolder(fixture().work));
    vtest::runTask(bridge->registerDevice(QStringLiteral("bench")));
    if (!vtest::spinUntil([&] { return !server.receivedTexts().isEmpty(); })) return;
    server.sendText(QStringLiteral(R"({"type":"welcome"})"));
    ready = vtest::spinUntil([&] { return bridge->connected(); });
  }
};

Link& link() {
  static Link l;
  return l;
}

// What the one benchmark measured: the two sides take turns in each
// iteration, so a change of the machine's load falls on both.
struct Totals {
  qint64 linkNs = 0, localNs = 0;
  qint64 longestStallUs = 0;
  bool ok = false;
} totals;

// One search through the link; false when the answer is not the expected one.
bool linkSearch(Link& l, int n, const Json& request, QElapsedTimer& pulse, qint64& last, QTimer& tick,
                std::string* error) {
  const std::string id = "s" + std::to_string(n);
  Json m = request;
  m["id"] = id;
  Json answer;
  QEventLoop loop;
  auto got = QObject::connect(&l.server, &vtest::FakeWsServer::textReceived, &loop, [&](const QString& text) {
    const Json j = jsonParseOrDiscarded(text);
    if (j.is_object() && j.value("id", "") == id) {
      answer = j;
      loop.quit();
    }
  });
  pulse.start();
  last = 0;
  tick.start();
  l.server.sendText(QString::fromStdString(m.dump()));
  loop.exec();
  tick.stop();
  QObject::disconnect(got);
  if (answer.value("ok", false) && answer["matches"].size() == std::size_t(kMatches)) return true;
  *error = "bad answer: " + answer.dump().substr(0, 200);
  return false;
}

void BM_LinkThenInProcess(benchmark::State& state) {
  Link& l = link();
  if (!l.ready) {
    state.SkipWithError("the link did not open");
    return;
  }
  const Json request{{"op", "search"}, {"folder", "work"}, {"pattern", kPattern.toStdString()}};
  machines::SearchRequest local;
  local.root = fixture().work;
  local.dir = machines::realPath(fixture().work);
  local.pattern = kPattern;
  local.home = fixture().home;
  // The UI loop's pulse: the longest gap between two runs of a 1 ms timer.
  QElapsedTimer pulse;
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = pulse.nsecsElapsed() / 1000;
    totals.longestStallUs = std::max(totals.longestStallUs, now - last);
    last = now;
  });
  int n = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    std::string error;
    if (!linkSearch(l, ++n, request, pulse, last, tick, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const qint64 linked = clock.nsecsElapsed();
    const machines::SearchResult result = machines::runSearch(local);
    totals.localNs += clock.nsecsElapsed() - linked;
    totals.linkNs += linked;
    if (result.matches.size() != kMatches) {
      state.SkipWithError("wrong match count in-process");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  const double count = double(state.iterations());
  state.counters["link_ms"] = double(totals.linkNs) / 1e6 / count;
  state.counters["in_process_ms"] = double(totals.localNs) / 1e6 / count;
  totals.ok = true;
}
BENCHMARK(BM_LinkThenInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  fixture();
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    // Searches per second through the link against in-process: the inverse ratio of their times.
    reportRatio("device-search-link/in-process", totals.ok ? double(totals.localNs) : 0, double(totals.linkNs),
                Want::AtLeast, 0.8);
    std::printf("longest UI-loop stall while the link searched: %.1f ms\n", double(totals.longestStallUs) / 1000);
    reportRatio("device-search-ui-stall/50ms", totals.ok ? double(totals.longestStallUs) / 1000 : 0, 50,
                Want::AtMost, 1.0);
  });
}
