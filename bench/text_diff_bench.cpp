// The word diff of two 12,000-character revisions with a tenth of their
// words changed, and of a pair whose word alignment passes the budget and
// falls back to lines, each against the 16.7 ms of a 60 Hz frame it first
// runs in.

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>
#include <cstdio>

#include "bench_report.h"
#include "reply_cards/text_diff.h"

namespace {

constexpr double kFrameUs = 1e6 / 60;

const QStringList& vocabulary() {
  static const QStringList words = [] {
    QStringList out;
    for (const char* w : {"договор", "аренда", "квартира", "срок", "оплата", "залог", "месяц", "день", "сторона",
                          "условие", "пункт", "возврат", "ключи", "осмотр", "письмо", "ответ", "вопрос", "время"})
      out << QString::fromUtf8(w);
    return out;
  }();
  return words;
}

// Words of the vocabulary with a number, spaces, commas and a line every twelve words.
QStringList wordsOf(QRandomGenerator& rng, int count) {
  QStringList out;
  for (int i = 0; i < count; ++i)
    out << vocabulary()[int(rng.bounded(vocabulary().size()))] + QString::number(rng.bounded(100));
  return out;
}

QString textOf(const QStringList& words) {
  QString out;
  for (qsizetype i = 0; i < words.size(); ++i) {
    out += words[i];
    out += i % 12 == 11 ? QStringLiteral(".\n") : (i % 5 == 4 ? QStringLiteral(", ") : QStringLiteral(" "));
  }
  return out.left(12000);
}

std::pair<QString, QString> tenthChanged() {
  QRandomGenerator rng(1);
  QStringList a = wordsOf(rng, 1200);
  QStringList b = a;
  for (qsizetype i = 0; i < b.size(); ++i)
    if (rng.bounded(10) == 0) b[i] = vocabulary()[int(rng.bounded(vocabulary().size()))] + QStringLiteral("x");
  return {textOf(a), textOf(b)};
}

std::pair<QString, QString> allChanged() {
  QRandomGenerator rng(2);
  QStringList a = wordsOf(rng, 1200), b = wordsOf(rng, 1200);
  for (qsizetype i = 0; i < b.size(); i += 60) b[i] = a[i];
  return {textOf(a), textOf(b)};
}

void BM_TenthChanged(benchmark::State& state) {
  const auto [a, b] = tenthChanged();
  for (auto _ : state) benchmark::DoNotOptimize(reply_cards::text_diff::diffText(a, b));
}
BENCHMARK(BM_TenthChanged)->Unit(benchmark::kMicrosecond);

void BM_LineFallback(benchmark::State& state) {
  const auto [a, b] = allChanged();
  for (auto _ : state) benchmark::DoNotOptimize(reply_cards::text_diff::diffText(a, b));
}
BENCHMARK(BM_LineFallback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double words = reporter.of("BM_TenthChanged").realTime, lines = reporter.of("BM_LineFallback").realTime;
    std::printf("tenth changed %.1f us, line fallback %.1f us, frame %.1f us\n", words, lines, kFrameUs);
    reportRatio("text-diff-words/frame", words, kFrameUs, Want::AtMost, 0.5);
    reportRatio("text-diff-lines/frame", lines, kFrameUs, Want::AtMost, 1.5);
  });
}
