// Entity links of a 100 KB reply that declares 30 products and 20 places:
// the transform with its plain search over one lower-cased copy, against the
// same transform taking the Unicode pattern for every name (a text whose
// lower case changes its length), in one run. Nothing is remembered.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <cstdio>

#include "bench_report.h"
#include "reply/entities.h"
#include "reply/reply_slots.h"

namespace {

QString reply(bool patternPath) {
  QString products = QStringLiteral("```velmora-products\n{\"products\":[");
  QString places = QStringLiteral("```velmora-places\n{\"places\":[");
  QStringList names;
  for (int i = 0; i < 30; ++i) {
    const QString name = QStringLiteral("Товар номер %1 серии Альфа").arg(i);
    products += (i ? QStringLiteral(",") : QString()) + QStringLiteral("{\"name\":\"%1\",\"price\":%2}").arg(name).arg(100 + i);
    names << name;
  }
  for (int i = 0; i < 20; ++i) {
    const QString name = QStringLiteral("Место %1 на набережной").arg(i);
    places += (i ? QStringLiteral(",") : QString()) + QStringLiteral("{\"name\":\"%1\",\"lat\":55.7,\"lon\":37.6}").arg(name);
    names << name;
  }
  products += QStringLiteral("]}\n```\n\n");
  places += QStringLiteral("]}\n```\n\n");
  QString text = patternPath ? QStringLiteral("İ\n\n") : QStringLiteral("I\n\n");
  int k = 0;
  while (text.size() < 100 * 1024) {
    text += QStringLiteral("Обычный абзац о поездке, `код` и [ссылка](https://example.com/%1), без названий. ").arg(k);
    if (++k % 40 == 0) text += names.at((k / 40) % names.size()) + QStringLiteral(" упоминается здесь.\n\n");
  }
  return text + products + places;
}

void BM_EntityPlainSearch(benchmark::State& state) {
  const QString text = reply(false);
  for (auto _ : state) {
    rich::forgetEntities();
    benchmark::DoNotOptimize(rich::entityTransform(text, false));
  }
}
BENCHMARK(BM_EntityPlainSearch)->Unit(benchmark::kMillisecond);

void BM_EntityUnicodePattern(benchmark::State& state) {
  const QString text = reply(true);
  for (auto _ : state) {
    rich::forgetEntities();
    benchmark::DoNotOptimize(rich::entityTransform(text, false));
  }
}
BENCHMARK(BM_EntityUnicodePattern)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& seen) {
    const double plain = seen.of("BM_EntityPlainSearch").realTime;
    const double pattern = seen.of("BM_EntityUnicodePattern").realTime;
    std::printf("entity links of a 100 KB reply, 50 names: plain search %.2f ms, Unicode pattern %.2f ms\n", plain,
                pattern);
    reportRatio("entity-plain/pattern", plain, pattern, Want::AtMost, 0.3);
  });
}
