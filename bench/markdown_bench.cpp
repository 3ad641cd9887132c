// The markdown parse of a long assistant reply with the fast reply dialect,
// against cmark-gfm's own parse (tables, strikethrough, autolinks, task items,
// footnotes) of the same text, in one run.

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>

#include <QByteArray>
#include <QString>
#include <cstdio>

#include "bench_report.h"
#include "ui/markdown/md_parse.h"
#include "ui/rich/markdown_fast.h"

namespace {

// About 150,000 characters of what replies hold: headings, Russian and English
// prose with emphasis, inline code, links, bare addresses and e-mail, lists
// with task items, quotes, fenced code, pipe tables and footnotes.
QString replyText() {
  const QString sections[] = {
      QStringLiteral("## Обзор решения %1\n\n"
                     "Мы **проверили** три варианта и выбрали *самый простой*: он не требует `npm install` "
                     "и работает на Windows и Linux. Подробности — в [документации](https://example.com/docs/%1) "
                     "и на www.example.org/guide; вопросы пишите на support%1@example.com.\n\n"),
      QStringLiteral("The cache keeps the **parsed nodes** per scope and text, evicting the least recently "
                     "used entry first. A rebuild that does not change the text costs no parse at all, "
                     "see https://example.com/cache?id=%1 for the numbers (and ~~old~~ new graphs).[^n%1]\n\n"),
      QStringLiteral("1. Откройте настройки\n2. Выберите раздел «Модели»\n3. Нажмите *Сохранить*\n\n"
                     "- [x] перенос данных\n- [ ] проверка индексов `idx_%1`\n- [ ] отчёт для команды\n\n"),
      QStringLiteral("```python\ndef total(items):\n    # %1 items\n    return sum(i.price * i.qty for i in items)\n```\n\n"),
      QStringLiteral("| Метрика | До | После |\n|:---|---:|---:|\n| p50, мс | 120 | 48 |\n"
                     "| p99, мс | 900 | 210 |\n| Ошибки (%1), % | 1.2 | 0.1 |\n\n"),
      QStringLiteral("> Важно: ключ `API_KEY_%1` нельзя хранить в репозитории. Используйте переменные окружения "
                     "или хранилище секретов.\n\n"),
      QStringLiteral("[^n%1]: Замеры сделаны на ноутбуке с 16 ГБ памяти.\n\n"),
  };
  QString text;
  for (int i = 0; text.size() < 150000; ++i) text += sections[i % std::size(sections)].arg(i);
  text.truncate(150000);
  return text;
}

const QString& reply() {
  static const QString text = replyText();
  return text;
}

void BM_ParseFastDialect(benchmark::State& state) {
  const QString& text = reply();
  for (auto _ : state) {
    md::Document doc({.extensions = &rich::fastMarkdownSet(), .encodeHtml = false});
    md::Nodes nodes = doc.parse(text);
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ParseFastDialect)->Unit(benchmark::kMillisecond);

void BM_ParseCmarkGfm(benchmark::State& state) {
  const QByteArray utf8 = reply().toUtf8();
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
      if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
        cmark_parser_attach_syntax_extension(parser, ext);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node* doc = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_ParseCmarkGfm)->Unit(benchmark::kMillisecond);

// Slots for the view: "full render at 720 px" (parse, build and lay out the
// reply's blocks) and "cached rebuild" (a rebuild served by the parse cache).

}  // namespace

int main(int argc, char** argv) {
  return runAndReport(argc, argv, [](const KeepingReporter& seen) {
    const double fast = seen.of("BM_ParseFastDialect").realTime;
    const double cmark = seen.of("BM_ParseCmarkGfm").realTime;
    std::printf("reply of %lld characters: fast dialect %.2f ms, cmark-gfm %.2f ms\n",
                static_cast<long long>(reply().size()), fast, cmark);
    reportRatio("markdown-parse-fast/cmark-gfm", fast, cmark, Want::AtMost, 2.0);
  });
}
