// The streamed SHA-256 check of a downloaded agent against the sha256sum
// program on the same 150 MiB file, in one run.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_report.h"
#include "machines/agent_host.h"

namespace {

constexpr qint64 kSize = 150LL * 1024 * 1024;

const QString& agentFile() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString p = dir.filePath(QStringLiteral("velmora-agent-linux-amd64"));
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = char((i * 131 + 7) & 0xff);
    for (qint64 written = 0; written < kSize; written += block.size()) f.write(block);
    return p;
  }();
  return path;
}

void BM_StreamedSha256(benchmark::State& state) {
  const QString file = agentFile();
  for (auto _ : state) {
    const QByteArray hex = machines::sha256OfFile(file);
    if (hex.size() != 64) state.SkipWithError("no digest");
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StreamedSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const QString file = agentFile();
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {file});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) state.SkipWithError("sha256sum failed");
    benchmark::DoNotOptimize(p.readAllStandardOutput());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto ours = reporter.of("BM_StreamedSha256");
    const auto tool = reporter.of("BM_Sha256sum");
    reportRatio("sha256/sha256sum", ours.bytesPerSecond, tool.bytesPerSecond, Want::AtLeast, 0.8);
  });
}
