// Terminal colour output read for a command step: parseAnsi and ansiSpan over
// 10 MB of `ls -lR --color=always /usr` output, against ansi2txt
// (colorized-logs) stripping the same bytes, both in this run. Prints the
// time of the first over the second.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include "steps/command_step.h"
#include "ui/tokens/app_text.h"

namespace {

constexpr qsizetype kBytes = 10 * 1024 * 1024;

const QByteArray& output() {
  static const QByteArray bytes = [] {
    QProcess ls;
    ls.start(QStringLiteral("ls"), {QStringLiteral("-lR"), QStringLiteral("--color=always"), QStringLiteral("/usr")});
    ls.waitForFinished(-1);
    QByteArray out = ls.readAllStandardOutput();
    if (out.isEmpty()) return out;
    while (out.size() < kBytes) out += out;
    out.truncate(kBytes);
    out.truncate(out.lastIndexOf('\n') + 1);
    return out;
  }();
  return bytes;
}

void BM_ParseAnsiSpan(benchmark::State& state) {
  const QByteArray& bytes = output();
  if (bytes.isEmpty()) {
    state.SkipWithError("no ls output");
    return;
  }
  const TextStyle style = AppText::code();
  for (auto _ : state) {
    auto block = steps::ansiSpan(QString::fromUtf8(bytes), style, Qt::black, true);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseAnsiSpan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ansi2txt(benchmark::State& state) {
  const QByteArray& bytes = output();
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("ansi2txt"));
  if (bytes.isEmpty() || tool.isEmpty()) {
    state.SkipWithError("ansi2txt (colorized-logs) or ls output missing");
    return;
  }
  for (auto _ : state) {
    QProcess p;
    p.start(tool, {});
    p.write(bytes);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    QByteArray out = p.readAllStandardOutput();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Ansi2txt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& r) {
    reportRatio("ansi/ansi2txt", r.of("BM_ParseAnsiSpan").realTime, r.of("BM_Ansi2txt").realTime, Want::AtMost, 1.5);
  });
}
