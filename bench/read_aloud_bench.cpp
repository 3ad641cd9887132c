// Reading aloud ten chunks that espeak-ng synthesises behind the local
// server over loopback, with a player that "plays" each chunk for 400 ms: the
// time from the end of one chunk to the start of the next, summed, with the
// next chunk fetched while one plays against fetching it on demand. Target:
// the prefetching gaps at most 0.2 of the on-demand ones.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "api/api.h"
#include "bench_report.h"
#include "fake_server.h"
#include "fake_tts.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "tasks/read_aloud.h"
#include "voice/voice_deck.h"

namespace {

constexpr int kChunks = 10;

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    srv->route("POST", "/v1/tts", [](const vtest::RecordedRequest& req) {
      const Json body = jsonParseOrDiscarded(QByteArray::fromStdString(req.body));
      vtest::Reply r;
      r.contentType = "audio/wav";
      const auto wav = vtest::espeakWav(body.is_object() && body.contains("text") && body["text"].is_string()
                                            ? body["text"].get<std::string>()
                                            : std::string("пусто"),
                                        "auto");
      if (!wav) r.status = 503;
      else r.body = *wav;
      return r;
    });
    return srv;
  }();
  return *s;
}

// Ends each chunk 400 ms after it started; notes the moments.
struct TimedPlayer : voice::Players {
  std::vector<qint64>* starts;
  std::vector<qint64>* ends;
  QElapsedTimer* clock;
  QTimer timer;
  TimedPlayer(std::vector<qint64>* s, std::vector<qint64>* e, QElapsedTimer* c) : starts(s), ends(e), clock(c) {
    timer.setSingleShot(true);
    timer.setInterval(400);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      ends->push_back(clock->nsecsElapsed());
      if (onDone) onDone();
    });
  }
  QCoro::Task<> play(QString) override {
    starts->push_back(clock->nsecsElapsed());
    timer.start();
    co_return;
  }
  QCoro::Task<> pause() override { co_return; }
  QCoro::Task<> resume() override { co_return; }
  QCoro::Task<> seek(std::chrono::milliseconds) override { co_return; }
  QCoro::Task<> rate(double) override { co_return; }
  void dispose() override { timer.stop(); }
};

QString tenChunks() {
  QStringList s;
  for (int i = 0; i < kChunks; ++i)
    s << QStringLiteral("Это предложение номер %1, в нём говорится о погоде, о дороге и о планах на завтрашний день, "
                        "чтобы синтезатору было что читать.")
             .arg(i + 1)
             .repeated(3);
  return s.join(u'\n');
}

void readOnce(benchmark::State& state, bool prefetch) {
  auto api = std::make_shared<Api>(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory());
  api->deviceProof->ensureSyncSeed();
  api->signedIn(QStringLiteral("access-token-for-the-benchmark"));
  std::vector<qint64> starts, ends;
  QElapsedTimer clock;
  tasks::ReadAloud& r = tasks::readAloud();
  r.makeAudio = [&] { return std::make_unique<TimedPlayer>(&starts, &ends, &clock); };
  r.prefetch = prefetch;
  feed::RichBlockContext env;
  env.api = api;
  env.threadId = QStringLiteral("bench");
  const QString text = tenChunks();
  for (auto _ : state) {
    starts.clear();
    ends.clear();
    clock.start();
    vtest::runTask(r.start(env, QStringLiteral("bench"), text), std::chrono::minutes(2));
    const int chunks = int(r.chunks().size());
    const bool done = vtest::spinUntil([&] { return !r.key(); }, std::chrono::minutes(3));
    if (!done || chunks < 2 || int(starts.size()) != chunks) {
      state.SkipWithError("the reading did not finish");
      break;
    }
    qint64 gaps = 0;
    for (int i = 0; i + 1 < int(starts.size()) && i < int(ends.size()); ++i) gaps += starts[i + 1] - ends[i];
    state.SetIterationTime(double(gaps) / 1e9);
  }
  r.stop(true);
  r.prefetch = true;
}

void BM_Prefetch(benchmark::State& state) { readOnce(state, true); }
void BM_OnDemand(benchmark::State& state) { readOnce(state, false); }

BENCHMARK(BM_Prefetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OnDemand)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double ahead = reporter.of("BM_Prefetch").realTime;
    const double onDemand = reporter.of("BM_OnDemand").realTime;
    std::printf("gaps between %d chunks: prefetch %.1f ms, on demand %.1f ms\n", kChunks, ahead, onDemand);
    reportRatio("read-aloud-gaps/prefetch-on-demand", ahead, onDemand, Want::AtMost, 0.2);
  });
}
