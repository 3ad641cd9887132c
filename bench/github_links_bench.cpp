// GitHub links below a reply: the search over a 200,000-character reply
// with 50 links in prose and in code, first search against the cached call
// for the same text, in one run.

#include <benchmark/benchmark.h>

#include <QString>

#include "bench_report.h"
#include "codehost/github_links.h"

namespace {

QString reply(int variant) {
  QString text;
  text.reserve(200100);
  int n = 0;
  while (text.size() < 199000) {
    const QString link = QStringLiteral("https://github.com/velmora/app/pull/%1").arg(1000 + n % 50);
    switch (n % 4) {
      case 0:
        text += QStringLiteral("Смотрите ") + link + QStringLiteral(" — там обсуждение. ");
        break;
      case 1:
        text += QStringLiteral("`") + link + QStringLiteral("` в коде. ");
        break;
      case 2:
        text += QStringLiteral("\n```bash\ngit fetch origin && open ") + link + QStringLiteral("\n```\n");
        break;
      default:
        text += QStringLiteral("Обычный текст ответа без ссылок, чтобы набрать длину; ").repeated(20);
    }
    ++n;
  }
  return text + QStringLiteral(" v%1").arg(variant);
}

void BM_FirstSearch(benchmark::State& state) {
  int variant = 0;
  const QString base = reply(0);
  for (auto _ : state) {
    state.PauseTiming();
    const QString text = base + QString::number(++variant);  // a text the cache has not seen
    state.ResumeTiming();
    benchmark::DoNotOptimize(codehost::githubLinksIn(text));
  }
}
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMicrosecond);

void BM_CachedCall(benchmark::State& state) {
  const QString text = reply(-1);
  codehost::githubLinksIn(text);
  for (auto _ : state) benchmark::DoNotOptimize(codehost::githubLinksIn(text));
}
BENCHMARK(BM_CachedCall)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    reportRatio("github-links/cached-first", reporter.of("BM_CachedCall").realTime, reporter.of("BM_FirstSearch").realTime,
                Want::AtMost, 0.05);
  });
}
