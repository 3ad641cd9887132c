// Shows the 48 finished previews of a chat twice in one process: on the
// first run from the local server (each kept on a fresh file shelf), on the
// second from the shelf with the client's memory dropped in between, as a
// reopened app would. Prints both times and their ratio (the shelf should
// take at most 0.3 of the server's time).

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>

#include "api/api.h"
#include "api/media_api.h"
#include "fake_media.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "platform/file_shelf.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace {

constexpr int kPreviews = 48;

std::atomic<size_t> served{0};

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    vtest::Reply r;
    r.sharedBody = std::make_shared<const std::string>(vtest::FakeMedia::demoPng(160, 120, 3));
    r.contentType = "image/png";
    r.ranged = true;
    srv->route("GET", "/v1/media/jobs/*/files/*", [r](const vtest::RecordedRequest&) {
      ++served;
      return r;
    });
    return srv;
  }();
  return *s;
}

std::shared_ptr<Api> client() {
  static std::shared_ptr<Api> api = [] {
    ApiOptions o;
    o.client = std::make_shared<net::HttpClient>();
    o.stream = std::make_shared<net::HttpClient>();
    o.pieceClient = [] { return std::make_shared<net::HttpClient>(); };
    auto a = std::make_shared<Api>(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory(), o);
    a->deviceProof->ensureSyncSeed();
    a->signedIn(QStringLiteral("access-token-for-the-benchmark"));
    return a;
  }();
  return api;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

MediaFile fileOf(int n) {
  MediaFile f;
  f.n = n % 4;
  f.url = QStringLiteral("/v1/media/jobs/job-%1/files/%2").arg(n / 4).arg(n % 4);
  f.mime = QStringLiteral("image/png");
  return f;
}

// The 48 previews of a chat as its cards ask for them: all at once.
int showAll(const std::shared_ptr<FileShelf>& shelf) {
  MediaApi::disposeOf(client().get());
  MediaApi& media = MediaApi::of(client());
  std::vector<QCoro::Task<std::optional<QByteArray>>> loads;
  for (int n = 0; n < kPreviews; ++n) loads.push_back(media.loadPreviewBytes(fileOf(n), QStringLiteral("job-%1").arg(n / 4), shelf));
  int shown = 0;
  for (auto& load : loads) shown += vtest::runTask(std::move(load)).has_value();
  return shown;
}

void BM_PreviewsFirstRunFromServer(benchmark::State& state) {
  static int run = 0;  // across the library's calls of this function
  for (auto _ : state) {
    state.PauseTiming();
    // A support folder of its own: nothing kept from an earlier turn.
    auto shelf = FileShelf::of(QString::fromStdString(server().baseUrl()), QStringLiteral("anna"),
                               folder().filePath(QStringLiteral("first-%1").arg(run++)));
    const size_t asked = served.load();
    state.ResumeTiming();
    const int shown = showAll(shelf);
    state.PauseTiming();
    if (shown != kPreviews) {
      state.SkipWithError("a preview did not load");
      break;
    }
    if (served.load() - asked != size_t(kPreviews)) {
      state.SkipWithError("a preview was not fetched");
      break;
    }
    vtest::runTask(shelf->flush());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPreviews);
}

void BM_PreviewsSecondRunFromShelf(benchmark::State& state) {
  auto shelf = FileShelf::of(QString::fromStdString(server().baseUrl()), QStringLiteral("anna"),
                             folder().filePath(QStringLiteral("second")));
  if (showAll(shelf) != kPreviews) state.SkipWithError("a preview did not load");
  vtest::runTask(shelf->flush());
  const size_t before = served.load();
  for (auto _ : state)
    if (showAll(shelf) != kPreviews) state.SkipWithError("a preview did not come from the shelf");
  if (served.load() != before) state.SkipWithError("the second run asked the server");
  state.SetItemsProcessed(int64_t(state.iterations()) * kPreviews);
}

BENCHMARK(BM_PreviewsFirstRunFromServer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PreviewsSecondRunFromShelf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runInTurnsAndReport(argc, argv, 3, [](const KeepingReporter& reporter) {
    const double server = reporter.fastest("BM_PreviewsFirstRunFromServer/min_time:2.000/real_time").realTime;
    const double shelf = reporter.fastest("BM_PreviewsSecondRunFromShelf/min_time:2.000/real_time").realTime;
    std::printf("48 previews: first run from the server %.2f ms, second run from the shelf %.2f ms\n", server,
                shelf);
    reportRatio("media-previews/shelf-vs-server", shelf, server, Want::AtMost, 0.3);
  });
}
