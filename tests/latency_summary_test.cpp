// The latency rows' summary (bench/precise/latency_summary.h) on runs of known
// durations: the percentiles come from every run, the slowest run is found
// where it is, and collections count where they overlap the runs.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "latency_summary.h"

// Stamps for runs of these durations, the first at start.
static std::vector<int64_t> StampsOf(const std::vector<int64_t>& durations, int64_t start = 1000) {
  std::vector<int64_t> stamps(1, start);
  for (int64_t d : durations) stamps.push_back(stamps.back() + d);
  return stamps;
}

// The scratch has one slot more than the durations, holding kPastTheEnd: a
// figure read past the durations reads it, and shows.
constexpr int64_t kPastTheEnd = 0;

static LatencySummary Summarize(const std::vector<int64_t>& durations, const GcLog* log = nullptr) {
  std::vector<int64_t> stamps = StampsOf(durations);
  std::vector<int64_t> scratch(durations.size() + 1, kPastTheEnd);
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

// The slowest 0.1% of the runs: ceil(runs / 1000) of them however many runs
// tie with the threshold, and of those the ones a collection overlaps. Every
// run lasts 100 ns but the slow ones; a collection sits inside each run
// listed.
TEST(LatencySummary, TheTailIsItsShareOfTheRunsAndCountsItsCollections) {
  struct Case {
    const char* name;
    size_t runs;
    std::vector<std::pair<size_t, int64_t>> slow;  // run, its duration
    std::vector<size_t> collected;                 // runs with a collection
    bool every_run_collected;
    size_t tail_runs, tail_with_gc;
  } cases[] = {
      // Collections only outside the tail read 0 of its 2 runs.
      {"no_collection_in_the_tail", 2000, {{5, 900}, {1500, 800}}, {100, 200, 1999}, false, 2,
       0},
      {"one_of_two_with_one", 2000, {{5, 900}, {1500, 800}}, {1500, 100}, false, 2, 1},
      // 1500 runs: a tail of 2, the slowest first.
      {"rounded_up", 1500, {{3, 700}, {700, 600}, {1400, 500}}, {3, 700, 1400}, false, 2, 2},
      {"a_thousand_runs", 1000, {{10, 700}, {20, 600}}, {10, 20}, false, 1, 1},
      {"a_thousand_and_one", 1001, {{10, 700}, {20, 600}, {30, 500}}, {10, 20, 30}, false, 2, 2},
      // Fewer than 1000 runs: a tail of 1.
      {"under_a_thousand", 999, {{998, 700}}, {998}, false, 1, 1},
      {"one_run", 1, {}, {0}, false, 1, 1},
      // Every run ties with the threshold, or all but the slowest one do: the
      // tail stays 1 or 2 runs however many tie.
      {"all_tied", 999, {}, {}, true, 1, 1},
      {"all_but_one_tied", 1500, {{7, 200}}, {}, true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> durations(c.runs, 100);
    for (const auto& [run, ns] : c.slow) durations[run] = ns;
    std::vector<int64_t> stamps = StampsOf(durations);
    std::vector<size_t> collected = c.collected;
    if (c.every_run_collected) {
      collected.resize(c.runs);
      std::iota(collected.begin(), collected.end(), size_t{0});
    }
    std::vector<GcPause> pauses;
    for (size_t run : collected) pauses.push_back({stamps[run] + 1, stamps[run] + 2});
    GcLog log;
    log.pauses = pauses.data();
    log.capacity = log.count = pauses.size();
    log.durations = true;
    std::vector<int64_t> scratch(c.runs + 1, kPastTheEnd);
    LatencySummary s = SummarizeLatency(stamps.data(), c.runs, &log, scratch.data());
    EXPECT_EQ(s.tail_runs, c.tail_runs);
    EXPECT_EQ(s.tail_with_gc, c.tail_with_gc);
    EXPECT_EQ(s.gc_count, collected.size());
  }
}
