// Takes a kept offer of a 100 MiB release to ready-to-swap (download over
// loopback in ranged pieces, SHA-256, size and signature, archive listing,
// unpacking, the walk for links, the swap script written) through the
// Updater and the Linux installer, against curl + sha256sum + bsdtar -x of
// the same file from the same server, in the same run; prints the ratio of
// their times (the updater should stay within 1.3x).

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/api.h"
#include "fake_releases.h"
#include "fake_server.h"
#include "net/http_client.h"
#include "run_task.h"
#include "platform/secrets.h"
#include "shell/updater.h"

namespace {

constexpr qint64 kBuild = 2180;
constexpr size_t kPayload = 100u * 1024 * 1024;

struct Release {
  std::string zip;
  nlohmann::ordered_json record;
};

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

vtest::OpensslReleaseKey& key() {
  static vtest::OpensslReleaseKey k("b1");
  return k;
}

void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(bytes);
  f.close();
  if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// A release of about 100 MiB: the program and a data file that does not compress.
const Release& release() {
  static const Release r = [] {
    QTemporaryDir build;
    const QString program = build.path() + QStringLiteral("/Velmora");
    writeFile(program + QStringLiteral("/Velmora"), "#!/bin/sh\n", true);
    QByteArray noise(qsizetype(kPayload), Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qsizetype i = 0; i < noise.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(noise.data() + i, &x, 8);
    }
    writeFile(program + QStringLiteral("/data/blob"), noise);
    Release out;
    out.zip = vtest::zipFolder(build.path(), QStringLiteral("Velmora"));
    const std::string sha = vtest::sha256Hex(out.zip);
    out.record = {{"build", kBuild},
                  {"size", out.zip.size()},
                  {"sha256", sha},
                  {"sig", key().signApp(kBuild, "linux", sha, out.zip.size()).toStdString()}};
    return out;
  }();
  return r;
}

vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    static vtest::FakeReleases releases(*srv);
    releases.serveBuild(kBuild, release().zip);
    releases.setLatest(release().record);
    return srv;
  }();
  return *s;
}

// A fresh installed build to update.
QString installedProgram(int round) {
  const QString parent = folder().filePath(QStringLiteral("installed-%1").arg(round));
  writeFile(parent + QStringLiteral("/Velmora/Velmora"), "#!/bin/sh\n", true);
  return parent + QStringLiteral("/Velmora/Velmora");
}

void BM_OfferToReadyToSwap(benchmark::State& state) {
  ApiOptions o;
  o.client = std::make_shared<net::HttpClient>();
  o.stream = std::make_shared<net::HttpClient>();
  o.pieceClient = [] { return std::make_shared<net::HttpClient>(); };
  auto api = std::make_shared<Api>(QString::fromStdString(server().baseUrl()), platform::Secrets::inMemory(), o);
  api->deviceProof->ensureSyncSeed();
  api->signedIn(QStringLiteral("access-token-for-the-benchmark"));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Updater updater(api, crypto::ReleaseKeyTable{{QStringLiteral("b1"), key().publicKeyBase64()}});
    const QString program = installedProgram(++round);
    updater.host.programPath = program;
    bool ready = false;
    updater.host.startScript = [&](const QStringList&) { return ready = true; };
    updater.host.quit = [](int) {};
    vtest::runTask(updater.check(), std::chrono::minutes(1));
    state.ResumeTiming();
    vtest::runTask(updater.install(), std::chrono::minutes(5));
    state.PauseTiming();
    if (!ready) state.SkipWithError(updater.error.value_or(QStringLiteral("not ready")).toUtf8().constData());
    QDir(QFileInfo(QFileInfo(program).absolutePath()).absolutePath()).removeRecursively();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(release().zip.size()));
}

bool runProgram(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(program, arguments);
  return p.waitForStarted() && p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit &&
         p.exitCode() == 0;
}

void BM_CurlSha256sumBsdtar(benchmark::State& state) {
  const QString url = QString::fromStdString(server().baseUrl()) +
                      QStringLiteral("/v1/app/download/%1?platform=linux").arg(kBuild);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString dir = folder().filePath(QStringLiteral("plain-%1").arg(++round));
    QDir().mkpath(dir);
    const QString zip = dir + QStringLiteral("/Velmora.zip");
    state.ResumeTiming();
    const bool ok = runProgram(QStringLiteral("curl"),
                               {QStringLiteral("-sf"), QStringLiteral("--noproxy"),
                                QStringLiteral("*"), QStringLiteral("-o"), zip, url}) &&
                    runProgram(QStringLiteral("sha256sum"), {zip}) &&
                    runProgram(QStringLiteral("bsdtar"), {QStringLiteral("-x"),
                                                          QStringLiteral("-f"), zip,
                                                          QStringLiteral("-C"), dir});
    state.PauseTiming();
    if (!ok) state.SkipWithError("curl, sha256sum or bsdtar failed");
    QDir(dir).removeRecursively();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(release().zip.size()));
}

BENCHMARK(BM_OfferToReadyToSwap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlSha256sumBsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  release();
  server();
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double ours = reporter.of("BM_OfferToReadyToSwap").realTime;
    const double plain = reporter.of("BM_CurlSha256sumBsdtar").realTime;
    std::printf("offer to ready-to-swap %.0f ms, curl + sha256sum + bsdtar -x %.0f ms\n", ours,
                plain);
    reportRatio("update/curl-sha256sum-bsdtar", ours, plain, Want::AtMost, 1.3);
  });
}
