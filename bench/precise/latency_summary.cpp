// The latency rows' summary (latency_summary.h), worked out after the timed
// runs from their time stamps.
#include "latency_summary.h"

#include <algorithm>

// The nearest-rank percentile of sorted, ppm parts per million.
static int64_t Rank(const int64_t* sorted, size_t n, uint64_t ppm) {
  // Whole-number arithmetic keeps rounding error out of the rank. For n = 10 and ppm = 990000 it
  // gives 10899999 / 1000000 = 10, so sorted[9], the maximum. n must be at least 1.
  uint64_t k = (ppm * n + 999999) / 1000000;  // ceil(ppm * n / 1e6)
  if (k < 1) k = 1;
  return sorted[k - 1];
}

// Both ends are inclusive, so a pause that touches the stamp between two runs overlaps both of
// them.
static bool Overlaps(const GcPause& p, int64_t from, int64_t to) {
  return p.start_ns <= to && p.end_ns >= from;
}

static bool RunHadCollection(const GcLog* log, int64_t from, int64_t to) {
  if (log == nullptr) return false;
  for (size_t j = 0; j < log->count; ++j) {
    if (Overlaps(log->pauses[j], from, to)) return true;
  }
  return false;
}

LatencySummary SummarizeLatency(const int64_t* stamps, size_t runs, const GcLog* log,
                                int64_t* scratch) {
  LatencySummary s;
  s.runs = runs;
  if (runs == 0) return s;
  for (size_t i = 0; i < runs; ++i) {
    scratch[i] = stamps[i + 1] - stamps[i];
    // Strictly greater, so the first of equally slow runs keeps max_at.
    if (scratch[i] > s.max) {
      s.max = scratch[i];
      s.max_at = i;
    }
  }
  const int64_t total = stamps[runs] - stamps[0];
  s.mean = static_cast<double>(total) / runs;

  // The slowest 0.1%: every run above the threshold, then runs at it in
  // order until there are tail_runs.
  s.tail_runs = (runs + 999) / 1000;
  // This reorders scratch, so the loops below take durations from stamps again, where each still
  // has its run's start and end. With 2000 runs, tail_runs is 2 and the threshold sits at index
  // 1998.
  std::nth_element(scratch, scratch + (runs - s.tail_runs), scratch + runs);
  const int64_t threshold = scratch[runs - s.tail_runs];
  size_t above = 0;
  for (size_t i = 0; i < runs; ++i) above += stamps[i + 1] - stamps[i] > threshold;
  // At least 1, since at most tail_runs - 1 durations can exceed the threshold. With durations 90,
  // 70, 70 on top and tail_runs 2, above is 1 and only the earlier 70 joins the tail.
  size_t at_left = s.tail_runs - above;
  for (size_t i = 0; i < runs; ++i) {
    int64_t d = stamps[i + 1] - stamps[i];
    bool in_tail = d > threshold || (d == threshold && at_left > 0);
    if (!in_tail) continue;
    if (d == threshold) --at_left;
    s.tail_with_gc += RunHadCollection(log, stamps[i], stamps[i + 1]);
  }

  std::sort(scratch, scratch + runs);
  s.p50 = Rank(scratch, runs, 500000);
  s.p90 = Rank(scratch, runs, 900000);
  s.p99 = Rank(scratch, runs, 990000);
  s.p99_9 = Rank(scratch, runs, 999000);
  s.p99_99 = Rank(scratch, runs, 999900);
  const size_t top1 = (runs + 99) / 100;
  int64_t top_sum = 0;
  for (size_t i = runs - top1; i < runs; ++i) top_sum += scratch[i];
  // Stamps that never advanced give a total of 0, which must not be divided by.
  s.top1_share = total > 0 ? static_cast<double>(top_sum) / total : 0;

  if (log != nullptr) {
    // Moves both from -1 to 0, so a log with durations but no overlapping pause reports 0.
    if (log->durations) {
      s.gc_total = 0;
      s.gc_longest = 0;
    }
    for (size_t j = 0; j < log->count; ++j) {
      const GcPause& p = log->pauses[j];
      if (!Overlaps(p, stamps[0], stamps[runs])) continue;
      ++s.gc_count;
      if (log->durations) {
        s.gc_total += p.end_ns - p.start_ns;
        s.gc_longest = std::max(s.gc_longest, p.end_ns - p.start_ns);
      }
    }
    // These have no pause to test for overlap, so they are added whole and appear in neither the
    // durations nor tail_with_gc.
    s.gc_count += log->dropped;
  }
  return s;
}
