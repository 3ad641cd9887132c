// A finished reply's code block of 20,000 characters of Python: laid out and
// painted the first time (the highlighter runs on its worker), again from the
// highlight cache, and the same code without a language (never highlighted),
// in one run. The cached rebuild should cost little more than the plain one.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include "bench_report.h"
#include "reply_cards/code_block.h"
#include "reply_cards/highlight.h"

namespace {

constexpr qreal kWidth = 720;

const QString& pythonCode() {
  static const QString code = [] {
    const QString unit = QStringLiteral(
        "def total(nights: int, per_night: float) -> float:\n"
        "    \"\"\"Cost of the stay.\"\"\"\n"
        "    return nights * per_night  # no taxes\n\n");
    QString out;
    while (out.size() + unit.size() <= 20000) out += unit;
    return out + QString(20000 - out.size(), u'#');
  }();
  return code;
}

// One block built, laid out and painted as the feed does.
bool buildAndPaint(const QString& language) {
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("bench");
  auto view = std::make_shared<reply_cards::CodeBlockView>(env, pythonCode(), language, std::nullopt);
  const QSizeF size = view->size(kWidth);
  QImage image(int(kWidth), int(size.height()), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  feed::PaintEnv paintEnv;
  paintEnv.tokens = &AppTokens::light();
  view->paint(p, QPointF(), paintEnv);
  return !view->body()->styled().empty();
}

void BM_CodeFirstHighlighted(benchmark::State& state) {
  reply_cards::Highlighter& hl = reply_cards::Highlighter::instance();
  const QString key = reply_cards::Highlighter::key(QStringLiteral("python"), pythonCode());
  for (auto _ : state) {
    hl.clearCache();
    buildAndPaint(QStringLiteral("python"));
    while (hl.pending(key)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!buildAndPaint(QStringLiteral("python"))) state.SkipWithError("not highlighted");
  }
}
BENCHMARK(BM_CodeFirstHighlighted)->Unit(benchmark::kMillisecond);

void BM_CodeCachedRebuild(benchmark::State& state) {
  buildAndPaint(QStringLiteral("python"));
  const QString key = reply_cards::Highlighter::key(QStringLiteral("python"), pythonCode());
  while (reply_cards::Highlighter::instance().pending(key)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  for (auto _ : state)
    if (!buildAndPaint(QStringLiteral("python"))) state.SkipWithError("not from the cache");
}
BENCHMARK(BM_CodeCachedRebuild)->Unit(benchmark::kMillisecond);

void BM_CodeWithoutLanguage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(buildAndPaint(QString()));
}
BENCHMARK(BM_CodeWithoutLanguage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& seen) {
    const double first = seen.of("BM_CodeFirstHighlighted").realTime;
    const double cached = seen.of("BM_CodeCachedRebuild").realTime;
    const double plain = seen.of("BM_CodeWithoutLanguage").realTime;
    std::printf("20,000 characters of Python at %.0f px: first %.2f ms, from the cache %.2f ms, without a language %.2f ms\n",
                kWidth, first, cached, plain);
    reportRatio("code-cached/plain", cached, plain, Want::AtMost, 1.2);
    reportRatio("code-first/cached", first, cached, Want::AtLeast, 1.0);
  });
}
