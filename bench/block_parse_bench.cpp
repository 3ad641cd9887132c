// A streaming reply of 12 fences of 20 KB JSON each, rebuilt 500 times as
// it grows: every rebuild hands every fence body to its parse, through the
// shared parse cache or straight to the JSON parser. Both sides see the same
// bodies in the same run.

#include <benchmark/benchmark.h>

#include <QString>
#include <vector>

#include "bench_report.h"
#include "core/js_text.h"
#include "core/json.h"
#include "reply/block_parse_cache.h"

namespace {

constexpr int kFences = 12;
constexpr int kRebuilds = 500;

QString fenceBody(int n) {
  QString body = QStringLiteral("{\"type\": \"bar\", \"title\": \"Серия %1\", \"points\": [").arg(n);
  for (int i = 0; body.size() < 20000; ++i)
    body += QStringLiteral("%1{\"x\": %2, \"y\": %3.5, \"label\": \"точка %2\"}").arg(i ? ", " : "").arg(i).arg(i * 7 % 97);
  body += QStringLiteral("]}");
  return body;
}

// The fence bodies of each rebuild: the finished fences whole, the one still
// arriving cut where the reply has got to.
const std::vector<std::vector<QString>>& rebuilds() {
  static const std::vector<std::vector<QString>> all = [] {
    std::vector<QString> bodies;
    qsizetype total = 0;
    for (int f = 0; f < kFences; ++f) {
      bodies.push_back(fenceBody(f));
      total += bodies.back().size();
    }
    std::vector<std::vector<QString>> out;
    for (int step = 1; step <= kRebuilds; ++step) {
      qsizetype left = total * step / kRebuilds;
      std::vector<QString> shown;
      for (const QString& b : bodies) {
        if (left <= 0) break;
        shown.push_back(left >= b.size() ? b : b.left(left));
        left -= b.size();
      }
      out.push_back(std::move(shown));
    }
    return out;
  }();
  return all;
}

// As the kinds' parses do: a body still arriving does not end its object yet.
std::optional<Json> parseChart(const QString& body) {
  if (!jsTrimmed(body).endsWith(u'}')) return std::nullopt;
  Json j = jsonParseOrDiscarded(body);
  if (!j.is_object() || !jsonIsList(j, "points")) return std::nullopt;
  return j;
}

void BM_Cached(benchmark::State& state) {
  const auto& steps = rebuilds();
  const std::function<std::optional<Json>(const QString&)> parse = &parseChart;
  for (auto _ : state) {
    rich::parse_cache::clear();
    int usable = 0;
    for (const auto& bodies : steps)
      for (const QString& body : bodies) usable += rich::cachedBlockParse<Json>(QStringLiteral("chart"), body, parse) ? 1 : 0;
    benchmark::DoNotOptimize(usable);
  }
}

void BM_ParseEveryTime(benchmark::State& state) {
  const auto& steps = rebuilds();
  for (auto _ : state) {
    int usable = 0;
    for (const auto& bodies : steps)
      for (const QString& body : bodies) usable += parseChart(body) ? 1 : 0;
    benchmark::DoNotOptimize(usable);
  }
}

BENCHMARK(BM_Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEveryTime)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  rebuilds();
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    reportRatio("block-parse/cached-vs-every-time", reporter.of("BM_Cached").realTime,
                reporter.of("BM_ParseEveryTime").realTime, Want::AtMost, 0.1);
  });
}
