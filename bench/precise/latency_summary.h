// What a latency row says about its runs: percentiles, the maximum and where
// it was, the mean, the slowest 1%'s share of the whole time, and the
// collections logged during the runs. One function, used by every latency
// row (the engines' and the stock loops', through latency-summary) and by
// the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mono_clock.h"

struct LatencySummary {
  size_t runs = 0;
  // Nearest rank: the smallest duration that at least that share of the
  // runs do not exceed, in ns.
  int64_t p50 = 0, p90 = 0, p99 = 0, p99_9 = 0, p99_99 = 0;
  int64_t max = 0;
  size_t max_at = 0;  // the slowest run (the first of them), counted from 0
  double mean = 0;    // ns
  double top1_share = 0;  // of the whole time, the slowest ceil(runs / 100) runs'
  // Collections that overlap the runs' time. total and longest only where
  // the log has durations, else -1.
  size_t gc_count = 0;
  int64_t gc_total = -1, gc_longest = -1;
  size_t tail_runs = 0;     // the slowest ceil(runs / 1000)
  size_t tail_with_gc = 0;  // of those, the runs a collection overlaps
};

// stamps holds runs + 1 readings of MonotonicNs: stamps[0] before the first
// run, stamps[i + 1] right after run i. scratch has room for runs durations
// and is overwritten. log may be null (no collections known).
LatencySummary SummarizeLatency(const int64_t* stamps, size_t runs, const GcLog* log,
                                int64_t* scratch);
