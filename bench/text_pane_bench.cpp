// A 2 MiB log from its bytes to the first painted frame: the files viewer's
// text pane (decode, split into blocks, paint the lines in view) against
// QPlainTextEdit::setPlainText and its first paint, in one run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>

#include "bench_report.h"
#include "files/text_decode.h"
#include "files/text_pane.h"

namespace {

const QByteArray& logBytes() {
  static const QByteArray bytes = [] {
    QByteArray out;
    for (int i = 0; out.size() < files::kTextLimit; ++i)
      out += "2026-12-28 10:15:00 INFO worker-" + QByteArray::number(i % 8) + " handled request " +
             QByteArray::number(i) + " in " + QByteArray::number(3 + i % 97) + " ms\n";
    out.truncate(files::kTextLimit);
    return out;
  }();
  return bytes;
}

void BM_TextPaneFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const files::DecodedText text = files::decodeText(logBytes());
    files::TextPane pane({text.text, std::nullopt, std::nullopt, {}});
    pane.resize(1000, 700);
    QImage frame(pane.size(), QImage::Format_ARGB32_Premultiplied);
    pane.render(&frame);
    benchmark::DoNotOptimize(frame.bits());
  }
}
BENCHMARK(BM_TextPaneFirstFrame)->Unit(benchmark::kMillisecond);

void BM_PlainTextEditFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const QString text = QString::fromUtf8(logBytes());
    QPlainTextEdit edit;
    edit.resize(1000, 700);
    edit.setPlainText(text);
    QImage frame(edit.size(), QImage::Format_ARGB32_Premultiplied);
    edit.render(&frame);
    benchmark::DoNotOptimize(frame.bits());
  }
}
BENCHMARK(BM_PlainTextEditFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& seen) {
    const double pane = seen.of("BM_TextPaneFirstFrame").realTime;
    const double edit = seen.of("BM_PlainTextEditFirstFrame").realTime;
    std::printf("2 MiB log to the first frame: text pane %.2f ms, QPlainTextEdit %.2f ms\n", pane, edit);
    reportRatio("text-pane/plain-text-edit", pane, edit, Want::AtMost, 0.5);
  });
}
