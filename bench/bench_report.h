#pragma once

// Keeps what each benchmark measured, for the comparison lines a benchmark
// program prints after the table, and prints each ratio with its target.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  struct Seen {
    double bytesPerSecond = 0;
    double itemsPerSecond = 0;
    double realTime = 0;  // per iteration, in the benchmark's unit
    bool failed = false;  // skipped with an error
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      Seen& s = _seen[r.benchmark_name()];
      Seen& best = _fastest[r.benchmark_name()];
      if (r.error_occurred) {
        s = best = Seen{.failed = true};  // a failed side leaves its ratios unmeasured
        continue;
      }
      if (s.failed) continue;
      if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end())
        s.bytesPerSecond = it->second.value;
      if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
        s.itemsPerSecond = it->second.value;
      s.realTime = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Iteration && (best.realTime == 0 || s.realTime < best.realTime)) best = s;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The fastest repetition of the benchmark named exactly run.
  Seen fastest(const std::string& run) const {
    auto it = _fastest.find(run);
    return it == _fastest.end() ? Seen{} : it->second;
  }

  // The first benchmark whose name begins with prefix (zeros when none ran).
  Seen of(const std::string& prefix) const {
    for (const auto& [name, seen] : _seen)
      if (name.rfind(prefix, 0) == 0) return seen;
    return {};
  }

 private:
  std::map<std::string, Seen> _seen;
  std::map<std::string, Seen> _fastest;
};

// Whether a ratio has to stay at or above its target, or at or below it.
enum class Want { AtLeast, AtMost };

// Prints one line that scripts/bench gathers:
//   RATIO engine/plain-curl 0.93 (target >= 0.90) PASS
// A ratio that could not be measured (a side is missing) is a MISS.
inline bool reportRatio(const char* name, double measured, double baseline, Want want,
                        double target) {
  const bool known = measured > 0 && baseline > 0;
  const double ratio = known ? measured / baseline : 0;
  const bool met = known && (want == Want::AtLeast ? ratio >= target : ratio <= target);
  char value[32] = "n/a";
  if (known) std::snprintf(value, sizeof value, "%.2f", ratio);
  std::printf("RATIO %s %s (target %s %.2f) %s\n", name, value,
              want == Want::AtLeast ? ">=" : "<=", target, met ? "PASS" : "MISS");
  std::fflush(stdout);
  return met;
}

// Runs the benchmarks the command line names, then hands what they measured
// to report, which prints the summary and the ratio lines.
template <class Report>
int runAndReport(int& argc, char** argv, Report report) {
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

// A benchmark's median over its repetitions, else its one run; `run` is the
// run's whole name, e.g. "BM_Keys/real_time".
inline KeepingReporter::Seen medianOf(const KeepingReporter& reporter, const std::string& run) {
  const KeepingReporter::Seen median = reporter.of(run + "_median");
  return median.realTime > 0 ? median : reporter.of(run);
}

// runAndReport with each benchmark run `repetitions` times in random turns
// unless the command line sets its own repetitions (or the benchmark its own
// Repetitions): a machine whose load drifts then weighs on both sides of a
// ratio alike. Read the sides with medianOf, or with the reporter's fastest
// where the machine's noise only ever slows a turn down.
template <class Report>
int runInTurnsAndReport(int argc, char** argv, int repetitions, Report report) {
  std::vector<char*> args(argv, argv + argc);
  std::string times = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string turns = "--benchmark_enable_random_interleaving=true";
  bool own = false;
  for (int i = 1; i < argc; ++i) own = own || std::string(argv[i]).starts_with("--benchmark_repetitions");
  if (!own) {
    args.push_back(times.data());
    args.push_back(turns.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}
