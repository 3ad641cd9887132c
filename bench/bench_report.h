#pragma once

// Keeps what each benchmark measured, for the comparison lines a benchmark
// program prints after the table.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  struct Seen {
    double bytesPerSecond = 0;
    double itemsPerSecond = 0;
    double realTime = 0;  // per iteration, in the benchmark's unit
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      Seen& s = _seen[r.benchmark_name()];
      if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end())
        s.bytesPerSecond = it->second.value;
      if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
        s.itemsPerSecond = it->second.value;
      s.realTime = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The first benchmark whose name begins with prefix (zeros when none ran).
  Seen of(const std::string& prefix) const {
    for (const auto& [name, seen] : _seen)
      if (name.rfind(prefix, 0) == 0) return seen;
    return {};
  }

 private:
  std::map<std::string, Seen> _seen;
};
