// The markdown parse of a long assistant reply with the fast reply dialect,
// against cmark-gfm's own parse (tables, strikethrough, autolinks, task items,
// footnotes) of the same text, in one run; and replies of that kind at 50,
// 150 and 500 K characters in the fast set and in the whole reply dialect,
// each against cmark-gfm, fastest turns. Then the reply's body in the feed:
// the full render at 720 px (parse, build, layout and a paint of its whole
// height into an image) and the rebuilds the parse cache serves. Last, texts
// of one repeated shape (hostile or unlucky replies) at 10 K, 100 K and 1 M
// characters in the reply dialect, each against cmark-gfm on the same text,
// and whether the time grows linearly.

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_report.h"
#include "reply/reply_body.h"
#include "markdown/md_parse.h"
#include "reply/markdown_cache.h"
#include "reply/markdown_fast.h"
#include "reply/reply_slots.h"
#include "state/app_state.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

// About 150,000 characters of what replies hold: headings, Russian and English
// prose with emphasis, inline code, links, bare addresses and e-mail, lists
// with task items, quotes, fenced code, pipe tables and footnotes.
QString replyText(qsizetype length = 150000) {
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
  for (int i = 0; text.size() < length; ++i) text += sections[i % std::size(sections)].arg(i);
  text.truncate(length);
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
BENCHMARK(BM_ParseFastDialect)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.2);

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
BENCHMARK(BM_ParseCmarkGfm)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.2);

// ---- The three parses of replies of 50, 150 and 500 K characters -----------------

const qsizetype kReplySizes[] = {50000, 150000, 500000};

const QString& replyOf(std::size_t size) {
  static std::map<std::size_t, QString> texts;
  QString& t = texts[size];
  if (t.isEmpty()) t = replyText(kReplySizes[size]);
  return t;
}

enum class Parse { fast, reply, cmark };

void parseSized(benchmark::State& state, Parse parse, std::size_t size) {
  const QString& text = replyOf(size);
  const QByteArray utf8 = text.toUtf8();
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    if (parse == Parse::cmark) {
      cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES);
      for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
          cmark_parser_attach_syntax_extension(parser, ext);
      cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
      cmark_node* doc = cmark_parser_finish(parser);
      benchmark::DoNotOptimize(doc);
      cmark_node_free(doc);
      cmark_parser_free(parser);
      continue;
    }
    md::Document doc(parse == Parse::fast ? md::Document::Options{.extensions = &rich::fastMarkdownSet(),
                                                                  .encodeHtml = false}
                                          : md::Document::Options{.extensions = &rich::fastMarkdownSet(),
                                                                  .blockSyntaxes = rich::newReplyBlockSyntaxes(),
                                                                  .inlineSyntaxes = rich::newReplyInlineSyntaxes(),
                                                                  .encodeHtml = false});
    md::Nodes nodes = doc.parse(text);
    benchmark::DoNotOptimize(nodes.data());
  }
}

constexpr const char* kParseNames[] = {"Fast", "Reply", "Cmark"};
constexpr int kSizedTurns = 7;

std::string sizedName(Parse parse, std::size_t size) {
  return std::string("BM_Sized") + kParseNames[int(parse)] + "/" + std::to_string(kReplySizes[size] / 1000) + "K";
}

void registerSized() {
  for (std::size_t size = 0; size < std::size(kReplySizes); ++size)
    for (Parse parse : {Parse::fast, Parse::reply, Parse::cmark})
      benchmark::RegisterBenchmark(sizedName(parse, size).c_str(), parseSized, parse, size)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.1)
          ->Repetitions(kSizedTurns);
}

// Each side's fastest turn per size, against cmark-gfm's.
void reportSized(const KeepingReporter& seen) {
  const auto fastest = [&](Parse parse, std::size_t size) {
    return seen.fastest(sizedName(parse, size) + "/min_time:0.100/repeats:" + std::to_string(kSizedTurns)).realTime;
  };
  for (std::size_t size = 0; size < std::size(kReplySizes); ++size) {
    const double fast = fastest(Parse::fast, size), reply = fastest(Parse::reply, size),
                 cmark = fastest(Parse::cmark, size);
    const std::string k = std::to_string(kReplySizes[size] / 1000) + "K";
    std::printf("reply of %s characters: fast set %.2f ms, reply dialect %.2f ms, cmark-gfm %.2f ms\n", k.c_str(),
                fast, reply, cmark);
    reportRatio(("markdown-parse-fast-" + k + "/cmark-gfm").c_str(), fast, cmark, Want::AtMost, 1.0);
    reportRatio(("markdown-parse-reply-" + k + "/cmark-gfm").c_str(), reply, cmark, Want::AtMost, 1.2);
  }
}

// ---- Texts of one shape -------------------------------------------------------

struct Shape {
  const char* name;
  QString (*make)(qsizetype size);
};

QString repeatedTo(const QString& unit, qsizetype size) {
  QString out = unit.repeated(size / unit.size() + 1);
  out.truncate(size);
  return out;
}

// Emphasis nested two levels per "*a **a " and its closing " a** a*".
QString deepEmphasis(qsizetype size) {
  const qsizetype k = (size - 1) / 14;
  return QStringLiteral("*a **a ").repeated(k) + u'b' + QStringLiteral(" a** a*").repeated(k);
}

const Shape kShapes[] = {
    {"dollar-a", [](qsizetype n) { return repeatedTo(QStringLiteral("$a "), n); }},
    {"dollars", [](qsizetype n) { return QString(n, u'$'); }},
    {"e-mail", [](qsizetype n) { return repeatedTo(QStringLiteral("a@b.co "), n); }},
    {"brackets", [](qsizetype n) { return QString(n, u'['); }},
    {"star-a", [](qsizetype n) { return repeatedTo(QStringLiteral("*a "), n); }},
    {"tildes-a", [](qsizetype n) { return repeatedTo(QStringLiteral("~~a "), n); }},
    {"backticks", [](qsizetype n) { return repeatedTo(QStringLiteral("``a`"), n); }},
    {"quotes", [](qsizetype n) { return repeatedTo(QStringLiteral("> "), n - 1) + u'a'; }},
    {"lists", [](qsizetype n) { return repeatedTo(QStringLiteral("- "), n - 1) + u'a'; }},
    {"deep-emphasis", deepEmphasis},
};
const qsizetype kShapeSizes[] = {10000, 100000, 1000000};

const QString& shapeText(std::size_t shape, std::size_t size) {
  static std::map<std::pair<std::size_t, std::size_t>, QString> texts;
  QString& t = texts[{shape, size}];
  if (t.isEmpty()) t = kShapes[shape].make(kShapeSizes[size]);
  return t;
}

std::string shapeName(const char* side, std::size_t shape, std::size_t size) {
  return std::string("BM_Shape") + side + "/" + kShapes[shape].name + "/" + std::to_string(kShapeSizes[size] / 1000) + "K";
}

void parseReply(benchmark::State& state, std::size_t shape, std::size_t size) {
  const QString& text = shapeText(shape, size);
  for (auto _ : state) {
    md::Document doc({.extensions = &rich::fastMarkdownSet(),
                      .blockSyntaxes = rich::newReplyBlockSyntaxes(),
                      .inlineSyntaxes = rich::newReplyInlineSyntaxes(),
                      .encodeHtml = false});
    md::Nodes nodes = doc.parse(text);
    benchmark::DoNotOptimize(nodes.data());
  }
}

void parseCmark(benchmark::State& state, std::size_t shape, std::size_t size) {
  const QByteArray utf8 = shapeText(shape, size).toUtf8();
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
}

// Each size's fastest of a few turns: one slow turn at the largest size made
// a linear parse look like a quadratic one.
constexpr int kShapeTurns = 3;

std::string shapeRun(const char* side, std::size_t shape, std::size_t size) {
  return shapeName(side, shape, size) + "/repeats:" + std::to_string(kShapeTurns);
}

void registerShapes() {
  for (std::size_t shape = 0; shape < std::size(kShapes); ++shape)
    for (std::size_t size = 0; size < std::size(kShapeSizes); ++size) {
      benchmark::RegisterBenchmark(shapeName("Reply", shape, size).c_str(), parseReply, shape, size)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(kShapeTurns);
      benchmark::RegisterBenchmark(shapeName("Cmark", shape, size).c_str(), parseCmark, shape, size)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(kShapeTurns);
    }
}

// Ten times the text in at most thirty times the time, at each step: caches
// and allocation make the steps of a linear parse uneven, a quadratic one
// takes a hundred times.
constexpr double kMostGrowth = 30;

void reportShapes(const KeepingReporter& seen) {
  for (std::size_t shape = 0; shape < std::size(kShapes); ++shape) {
    double ours[std::size(kShapeSizes)], theirs[std::size(kShapeSizes)];
    bool linear = true;
    std::printf("shape %-14s", kShapes[shape].name);
    for (std::size_t size = 0; size < std::size(kShapeSizes); ++size) {
      ours[size] = seen.fastest(shapeRun("Reply", shape, size)).realTime;
      theirs[size] = seen.fastest(shapeRun("Cmark", shape, size)).realTime;
      std::printf("  %lldK: %.3f ms (cmark-gfm %.3f ms)", static_cast<long long>(kShapeSizes[size] / 1000),
                  ours[size], theirs[size]);
      if (size > 0 && !(ours[size - 1] > 0 && ours[size] <= ours[size - 1] * kMostGrowth)) linear = false;
    }
    std::printf("  %s\n", linear ? "linear" : "NOT linear");
    const std::string name = std::string("markdown-shape-") + kShapes[shape].name + "-1M/cmark-gfm";
    const std::size_t last = std::size(kShapeSizes) - 1;
    reportRatio(name.c_str(), linear ? ours[last] : 0, theirs[last], Want::AtMost, 3.0);
  }
}

// ---- The reply's body in the feed ----------------------------------------------

constexpr qreal kWidth = 720;
constexpr int kPage = 1000;

struct BodyScene {
  feed::RichBlockContext env = feed::richEnv(nullptr, {}, QStringLiteral("bench-turn"));
  feed::ReplyBodyStyle style = feed::replyBodyStyle(AppTokens::of(nullptr), false);
  QImage page{int(kWidth), kPage, QImage::Format_ARGB32_Premultiplied};
  qreal height = 0;
  std::size_t blocks = 0;

  std::shared_ptr<rich::SharedMarkdownBody> make() { return feed::markdownBody(reply(), env, style); }

  // The whole height, page by page: each page paints only the blocks it shows.
  void paint(const rich::SharedMarkdownBody& body) {
    feed::PaintEnv penv;
    penv.tokens = &AppTokens::of(nullptr);
    for (int top = 0; top < int(std::ceil(body.lastSize().height())); top += kPage) {
      page.fill(Qt::transparent);
      QPainter p(&page);
      p.setClipRect(QRect(0, 0, int(kWidth), kPage));
      body.paint(p, QPointF(0, -top), penv);
    }
  }
};

BodyScene& bodyScene() {
  static BodyScene* s = new BodyScene;
  return *s;
}

void BM_RenderReply720(benchmark::State& state) {
  BodyScene& s = bodyScene();
  for (auto _ : state) {
    state.PauseTiming();
    rich::MarkdownParses::clearForTests();  // every round parses anew
    state.ResumeTiming();
    auto body = s.make();
    s.height = body->size(kWidth).height();
    s.blocks = body->blocks().size();
    s.paint(*body);
    benchmark::DoNotOptimize(body.get());
  }
  state.counters["height_px"] = s.height;
  state.counters["blocks"] = double(s.blocks);
}
BENCHMARK(BM_RenderReply720)->Unit(benchmark::kMillisecond);

// A new body for the same text and parameters, built and laid out: the parse
// comes from the cache.
void BM_CachedRebuildNewBody(benchmark::State& state) {
  BodyScene& s = bodyScene();
  rich::MarkdownParses::clearForTests();
  const QString text = s.make()->params().text;  // fills the cache
  if (!rich::MarkdownParses::holdsForTests(QStringLiteral("reply"), text)) {
    state.SkipWithError("the reply's parse is not cached");
    return;
  }
  for (auto _ : state) {
    auto body = s.make();
    benchmark::DoNotOptimize(body->size(kWidth));
  }
}
BENCHMARK(BM_CachedRebuildNewBody)->Unit(benchmark::kMillisecond);

// A host's rebuild with unchanged parameters: the blocks and their layout stay.
void BM_CachedRebuildUpdate(benchmark::State& state) {
  BodyScene& s = bodyScene();
  auto body = s.make();
  body->size(kWidth);
  const int builds = body->builds();
  for (auto _ : state) {
    body->update(body->params());
    benchmark::DoNotOptimize(body->size(kWidth));
  }
  if (body->builds() != builds) state.SkipWithError("update() with the same parameters built anew");
}
BENCHMARK(BM_CachedRebuildUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  registerShapes();
  registerSized();
  // The two parses and the shapes take turns, and each counts its fastest:
  // the machine's noise only slows a turn. The other benchmarks run once.
  return runInTurnsAndReport(argc, argv, 1, [](const KeepingReporter& seen) {
    const double fast = seen.fastest("BM_ParseFastDialect/min_time:0.200/repeats:9").realTime;
    const double cmark = seen.fastest("BM_ParseCmarkGfm/min_time:0.200/repeats:9").realTime;
    std::printf("reply of %lld characters: fast dialect %.2f ms, cmark-gfm %.2f ms\n",
                static_cast<long long>(reply().size()), fast, cmark);
    std::printf("reply body at %.0f px (%.0f px high): full render %.2f ms, new body from the cache "
                "(built and laid out) %.2f ms, update() unchanged %.2f us\n",
                kWidth, bodyScene().height, seen.of("BM_RenderReply720").realTime,
                seen.of("BM_CachedRebuildNewBody").realTime, seen.of("BM_CachedRebuildUpdate").realTime);
    reportRatio("markdown-parse-fast/cmark-gfm", fast, cmark, Want::AtMost, 1.2);
    reportSized(seen);
    reportShapes(seen);
  });
}
