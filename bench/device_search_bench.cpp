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
  platform::Secrets secrets{std::make_shared<platform::MemorySecureStore>()};
  std::unique_ptr<machines::DeviceBridge> bridge;
  bool ready = false;

  Link() {
    machines::DeviceBridge::Options o;
    o.prefs = &prefs;
    o.secrets = &secrets;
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

qint64 longestStallUs = 0;

void BM_LinkSearch(benchmark::State& state) {
  Link& l = link();
  if (!l.ready) {
    state.SkipWithError("the link did not open");
    return;
  }
  const Json request{{"op", "search"}, {"folder", "work"}, {"pattern", kPattern.toStdString()}};
  // The UI loop's pulse: the longest gap between two runs of a 1 ms timer.
  QElapsedTimer pulse;
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = pulse.nsecsElapsed() / 1000;
    longestStallUs = std::max(longestStallUs, now - last);
    last = now;
  });
  int n = 0;
  for (auto _ : state) {
    const std::string id = "s" + std::to_string(++n);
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
    if (!answer.value("ok", false) || answer["matches"].size() != std::size_t(kMatches)) {
      state.SkipWithError(("bad answer: " + answer.dump().substr(0, 200)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InProcessSearch(benchmark::State& state) {
  machines::SearchRequest r;
  r.root = fixture().work;
  r.dir = machines::realPath(fixture().work);
  r.pattern = kPattern;
  r.home = fixture().home;
  for (auto _ : state) {
    const machines::SearchResult result = machines::runSearch(r);
    if (result.matches.size() != kMatches) {
      state.SkipWithError("wrong match count");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InProcessSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  fixture();
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto linked = reporter.of("BM_LinkSearch");
    const auto local = reporter.of("BM_InProcessSearch");
    reportRatio("device-search-link/in-process", linked.itemsPerSecond, local.itemsPerSecond, Want::AtLeast, 0.8);
    std::printf("longest UI-loop stall while the link searched: %.1f ms\n", double(longestStallUs) / 1000);
    reportRatio("device-search-ui-stall/50ms", linked.failed ? 0 : double(longestStallUs) / 1000, 50, Want::AtMost, 1.0);
  });
}
