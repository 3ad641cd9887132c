// The assistant's chat while a 20,000-character reply streams in 500 deltas:
// its visible text and bubble split redone at each delta, against the markdown
// parse an ordinary chat redoes at each delta of the same reply, in one run.

#include <benchmark/benchmark.h>

#include <QString>
#include <vector>

#include "assistant/bubbles.h"
#include "bench_report.h"
#include "markdown/md_parse.h"
#include "reply/markdown_fast.h"

namespace {

constexpr int kDeltas = 500;
constexpr qsizetype kLength = 20000;

// Short and long paragraphs, a list, a fenced block, a table, a run of
// pictures, a project file link and a follow-up block, over and over.
QString replyText() {
  const QString pieces[] = {
      QStringLiteral("Готово, посмотрел.\n\nВсё в порядке.\n\n"),
      QStringLiteral("Я проверил расписание на неделю и нашёл два пересечения: созвон с командой %1 во вторник "
                     "совпадает с визитом к врачу, а в четверг встреча с подрядчиком накладывается на обед. "
                     "Предлагаю перенести созвон на среду, 11:00, а подрядчика — на 15:30.\n\n"),
      QStringLiteral("- купить билеты до Казани\n- забронировать гостиницу на **две ночи**\n- напомнить Ане про "
                     "документы %1\n\n"),
      QStringLiteral("```python\ndef total(items):\n    # %1\n    return sum(i.price * i.qty for i in items)\n```\n\n"),
      QStringLiteral("| День | Дела | Время |\n|---|---|---:|\n| Пн | созвон %1 | 10:00 |\n| Вт | врач | 12:30 |\n"
                     "| Чт | подрядчик | 15:30 |\n\n"),
      QStringLiteral("![фото 1](https://example.com/p/%1-1.jpg)\n![фото 2](https://example.com/p/%1-2.jpg)\n\n"
                     "![фото 3](https://example.com/p/%1-3.jpg)\n\n"),
      QStringLiteral("Отчёт лежит здесь:\n\n- [отчёт-%1.csv](/work/Отчёты/отчёт-%1.csv)\n\n"),
      QStringLiteral("```velmora-next\n{\"suggestions\": [\"Перенести созвон %1\", \"Оставить как есть\"]}\n```\n\n"),
  };
  QString text;
  for (int i = 0; text.size() < kLength; ++i) text += pieces[i % std::size(pieces)].arg(i);
  text.truncate(kLength);
  return text;
}

const std::vector<QString>& deltas() {
  static const std::vector<QString> all = [] {
    const QString text = replyText();
    std::vector<QString> out;
    for (int k = 1; k <= kDeltas; ++k) out.push_back(text.left(kLength * k / kDeltas));
    return out;
  }();
  return all;
}

void BM_AssistantSplitPerDelta(benchmark::State& state) {
  std::size_t parts = 0;
  for (auto _ : state) {
    for (const QString& shown : deltas()) {
      const auto split = assistant::splitAssistantParts(assistant::assistantVisibleText(shown, true), true);
      parts += split.size();
      benchmark::DoNotOptimize(split.data());
    }
  }
  state.counters["parts_last"] = double(
      assistant::splitAssistantParts(assistant::assistantVisibleText(deltas().back(), true), true).size());
  benchmark::DoNotOptimize(parts);
}
BENCHMARK(BM_AssistantSplitPerDelta)->Unit(benchmark::kMillisecond);

void BM_MarkdownParsePerDelta(benchmark::State& state) {
  for (auto _ : state) {
    for (const QString& shown : deltas()) {
      md::Document doc({.extensions = &rich::fastMarkdownSet(), .encodeHtml = false});
      md::Nodes nodes = doc.parse(shown);
      benchmark::DoNotOptimize(nodes.data());
    }
  }
}
BENCHMARK(BM_MarkdownParsePerDelta)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return runAndReport(argc, argv, [](const KeepingReporter& r) {
    reportRatio("assistant/split-vs-markdown-per-delta", r.of("BM_AssistantSplitPerDelta").realTime,
                r.of("BM_MarkdownParsePerDelta").realTime, Want::AtMost, 0.25);
  });
}
