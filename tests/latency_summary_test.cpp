// The latency rows' summary (bench/precise/latency_summary.h) on runs of known
// durations: the percentiles come from every run, the slowest run is found
// where it is, and collections count where they overlap the runs.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "latency_summary.h"

// Stamps for runs of these durations, the first at start.
static std::vector<int64_t> StampsOf(const std::vector<int64_t>& durations, int64_t start = 1000) {
  std::vector<int64_t> stamps(1, start);
  for (int64_t d : durations) stamps.push_back(stamps.back() + d);
  return stamps;
}

static LatencySummary Summarize(const std::vector<int64_t>& durations, const GcLog* log = nullptr) {
  std::vector<int64_t> stamps = StampsOf(durations);
  std::vector<int64_t> scratch(durations.size());
  return SummarizeLatency(stamps.data(), durations.size(), log, scratch.data());
}

struct Known {
  const char* name;
  std::vector<int64_t> durations;
  int64_t p50, p90, p99, p99_9, p99_99, max;
  size_t max_at;
  double mean, top1_share;
};

static std::vector<Known> KnownCases() {
  std::vector<Known> cases;
  // 1..100000 in a shuffled order: the nearest ranks are the shares of
  // 100000 themselves, from all the runs and not the first or last part.
  std::vector<int64_t> all(100000);
  std::iota(all.begin(), all.end(), 1);
  std::shuffle(all.begin(), all.end(), std::mt19937(24));
  size_t at = std::find(all.begin(), all.end(), 100000) - all.begin();
  double top = 0;
  for (int64_t d = 99001; d <= 100000; ++d) top += d;
  cases.push_back({"one_to_100000", all, 50000, 90000, 99000, 99900, 99990, 100000, at,
                   50000.5, top / (100000.0 * 100001 / 2)});
  // 2000 runs of 100 ns but run 777, of 5 ms: only p99.99 (the slowest of
  // up to 10000 runs) and the maximum show it.
  std::vector<int64_t> slow(2000, 100);
  slow[777] = 5000000;
  double total = 1999 * 100.0 + 5000000;
  cases.push_back({"one_slow_run", slow, 100, 100, 100, 100, 5000000, 5000000, 777, total / 2000,
                   (5000000 + 19 * 100.0) / total});
  cases.push_back({"one_run", {42}, 42, 42, 42, 42, 42, 42, 0, 42, 1});
  // Ties: the first slowest is where the maximum was.
  cases.push_back({"ties", {7, 9, 9, 9, 7}, 9, 9, 9, 9, 9, 9, 1, 8.2, 9 / 41.0});
  return cases;
}

TEST(LatencySummary, KnownDurationsGiveKnownFigures) {
  for (const Known& c : KnownCases()) {
    SCOPED_TRACE(c.name);
    LatencySummary s = Summarize(c.durations);
    EXPECT_EQ(s.runs, c.durations.size());
    EXPECT_EQ(s.p50, c.p50);
    EXPECT_EQ(s.p90, c.p90);
    EXPECT_EQ(s.p99, c.p99);
    EXPECT_EQ(s.p99_9, c.p99_9);
    EXPECT_EQ(s.p99_99, c.p99_99);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.max_at, c.max_at);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_NEAR(s.top1_share, c.top1_share, 1e-12);
    EXPECT_EQ(s.gc_count, 0u);
    EXPECT_EQ(s.gc_total, -1);
  }
}

// 2000 runs of 100 ns from 1000 on, run i from 1000 + 100 i; runs 5 and 1500
// are the slow ones (1 ms), so the slowest 0.1% are those two.
TEST(LatencySummary, CollectionsCountWhereTheyOverlapTheRuns) {
  std::vector<int64_t> durations(2000, 100);
  durations[5] = 1000000;
  durations[1500] = 1000000;
  std::vector<int64_t> stamps = StampsOf(durations);
  GcPause pauses[] = {
      {0, 500},                                    // before the first run
      {stamps[5] + 10, stamps[5] + 400010},        // inside slow run 5
      {stamps[100] + 1, stamps[100] + 51},         // inside a fast run
      {stamps[2000] + 1, stamps[2000] + 99},       // after the last run
  };
  struct Case {
    const char* name;
    bool durations;
    size_t dropped;
    size_t count;
    int64_t total, longest;
  } cases[] = {
      {"with_durations", true, 0, 2, 400000 + 50, 400000},
      {"moments_only", false, 0, 2, -1, -1},
      {"dropped_count", true, 3, 5, 400000 + 50, 400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GcLog log;
    log.pauses = pauses;
    log.capacity = log.count = 4;
    log.durations = c.durations;
    log.dropped = c.dropped;
    std::vector<int64_t> scratch(2000);
    LatencySummary s = SummarizeLatency(stamps.data(), 2000, &log, scratch.data());
    EXPECT_EQ(s.gc_count, c.count);
    EXPECT_EQ(s.gc_total, c.total);
    EXPECT_EQ(s.gc_longest, c.longest);
    EXPECT_EQ(s.tail_runs, 2u);
    EXPECT_EQ(s.tail_with_gc, 1u);  // run 5, not run 1500
  }
}
