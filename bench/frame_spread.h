#pragma once

// Timings of frames, keystrokes or steps, summed up for the lines a benchmark
// prints.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

struct Spread {
  double mean = 0;
  double p99 = 0;
  double max = 0;
  std::size_t count = 0;
};

// Mean, 99th percentile and largest of the timings; zeros for none.
inline Spread spreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const double sum = std::accumulate(v.begin(), v.end(), 0.0);
  return {.mean = sum / double(v.size()),
          .p99 = v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))],
          .max = v.back(),
          .count = v.size()};
}
