/*
 * Runs a callable a given number of times, timing each run with the steady clock. It then sorts
 * the durations and reduces them to a median, a 99th percentile and a mean. PrintTiming prints the
 * median and p99 on one aligned line.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Timing helpers shared by the benchmark programs.
namespace zavora::bench {

struct Timing {
  double median_ms = 0;
  double p99_ms = 0;
  double mean_ms = 0;
};

inline Timing Measure(int runs, const std::function<void()> &work) {
  std::vector<double> ms;
  ms.reserve(size_t(runs));
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  Timing t;
  t.median_ms = ms[ms.size() / 2];
  // The index is runs × 0.99 rounded down, capped at the last element: 30 runs give 29.7, so index
  // 29, the slowest run.
  t.p99_ms = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
  for (double v : ms) t.mean_ms += v;
  t.mean_ms /= double(ms.size());
  return t;
}

inline void PrintTiming(const std::string &label, const Timing &t) {
  std::printf("  %-44s median %8.3f ms   p99 %8.3f ms\n", label.c_str(), t.median_ms, t.p99_ms);
}

}  // namespace zavora::bench
