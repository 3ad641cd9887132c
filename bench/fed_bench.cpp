// Reading a 5,000-share answer of the federation client into its records,
// against parsing the same bytes alone; both in one run.

#include <QString>
#include <string>
#include <vector>

#include "bench_report.h"
#include "core/json.h"
#include "state/federation.h"

namespace {

std::string answer() {
  Json items = Json::array();
  for (int i = 0; i < 5000; ++i) {
    items.push_back({{"id", "fs-" + std::to_string(i)},
                     {"thread_id", "c-" + std::to_string(i % 40)},
                     {"role", i % 3 ? "editor" : "viewer"},
                     {"state", i % 5 ? "active" : "invited"},
                     {"kind", "thread"},
                     {"unread", i % 7},
                     {"expires_at", "2027-01-05T10:00:00Z"},
                     {"recipient",
                      {{"uid", "r-" + std::to_string(i)},
                       {"handle", "guest" + std::to_string(i) + "@beta.example.org"},
                       {"name", "Гость номер " + std::to_string(i)},
                       {"server", "beta.example.org"},
                       {"server_name", "Бета"}}},
                     {"ai",
                      {{"own", i % 2 == 0},
                       {"sponsored", {{"models", {"claude/sonnet", "gpt/mini"}}, {"turns_day", 10}, {"usd_month", 5.5}}},
                       {"sponsor_spent", {{"turns_today", 2}, {"usd_month", 0.4}}}}}});
  }
  return Json{{"items", items}}.dump();
}

const std::string& bytes() {
  static const std::string b = answer();
  return b;
}

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    Json v = jsonParse(bytes());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes().size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ParseIntoShares(benchmark::State& state) {
  for (auto _ : state) {
    const Json v = jsonParse(bytes());
    std::vector<FedOutShare> shares;
    const Json* items = jsonFind(v, "items");
    shares.reserve(items->size());
    for (const Json& item : *items)
      if (item.is_object()) shares.push_back(FedOutShare::fromJson(item));
    benchmark::DoNotOptimize(shares);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes().size()));
}
BENCHMARK(BM_ParseIntoShares)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // In turns, five times, medians compared: the machine's load drifts.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& r) {
    reportRatio("fed/records-vs-parse", medianOf(r, "BM_ParseIntoShares").realTime,
                medianOf(r, "BM_ParseOnly").realTime, Want::AtMost, 1.5);
  });
}
