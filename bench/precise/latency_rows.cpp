// The latency rows' shared pieces (latency_rows.h).
#include "latency_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine_rows.h"

// Takes the run count from the environment, lends a latency row its buffers, and turns the
// recorded stamps into the row's counters. ReadLatencyRuns has to come before LatencyRuns for a
// setting to count. The buffers are static, so rows share them and each call to LatencyBuffersFor
// overwrites what the last row left.
constexpr int kDefaultLatencyRuns = 100000;  // the program's count
constexpr size_t kGcLogRoom = 1 << 16;

constexpr long kMostLatencyRuns = 100000000;
static int g_latency_runs = kDefaultLatencyRuns;
static std::string g_buffers_why;  // outlives the row it fails

bool ReadLatencyRuns() {
  const char* text = getenv("TALLYRIG_LATENCY_RUNS");
  if (text == nullptr || *text == '\0') return true;
  char* end = nullptr;
  errno = 0;
  long runs = strtol(text, &end, 10);
  // The upper limit keeps the later cast to int lossless and runs + 1 from overflowing; trailing
  // text such as "100k" is refused.
  if (*end != '\0' || errno != 0 || runs < 1 || runs > kMostLatencyRuns) {
    fprintf(stderr, "tallyrig-precise: TALLYRIG_LATENCY_RUNS=%s is not a count from 1 to %ld\n",
            text, kMostLatencyRuns);
    return false;
  }
  g_latency_runs = static_cast<int>(runs);
  return true;
}

int LatencyRuns() { return g_latency_runs; }

LatencyBuffers* LatencyBuffersFor(int runs, const char** why) {
  static std::vector<int64_t> stamps, scratch;
  static std::vector<GcPause> pauses(kGcLogRoom);
  static LatencyBuffers buffers;
  try {
    // One stamp more than runs, so that every run has a stamp on both sides.
    stamps.assign(runs + 1, 0);  // touched now, not in the first runs
    scratch.assign(runs, 0);
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector gives the memory back, which clear() would not; stamps may
    // already be allocated when scratch fails.
    std::vector<int64_t>().swap(stamps);
    std::vector<int64_t>().swap(scratch);
    g_buffers_why = "no memory for the stamps of " + std::to_string(runs) + " runs (" +
                    std::to_string((2 * static_cast<int64_t>(runs) + 1) * 8 >> 20) +
                    " MiB); fewer runs in TALLYRIG_LATENCY_RUNS";
    *why = g_buffers_why.c_str();
    return nullptr;
  }
  buffers.stamps = stamps.data();
  buffers.scratch = scratch.data();
  buffers.log = GcLog();
  buffers.log.pauses = pauses.data();
  buffers.log.capacity = pauses.size();
  return &buffers;
}

// Median of seven batches, so a few interrupted ones do not shift it. A batch spanning 2,500,000
// ns gives 25 ns a reading.
double ClockReadingNs() {
  constexpr int kBatch = 100000;
  double each[7];
  for (double& e : each) {
    int64_t start = MonotonicNs();
    int64_t last = start;
    for (int i = 0; i < kBatch; ++i) last = MonotonicNs();
    e = static_cast<double>(last - start) / kBatch;
  }
  std::sort(each, each + 7);
  return each[3];
}

void ReportLatency(benchmark::State& state, const LatencyBuffers& b, int made, double clock_ns) {
  LatencySummary s = SummarizeLatency(b.stamps, made, &b.log, b.scratch);
  // Seconds are expected here: a mean of 250 ns goes in as 2.5e-7.
  state.SetIterationTime(s.mean / 1e9);
  auto& c = state.counters;
  c["runs"] = static_cast<double>(s.runs);
  c["clock_ns"] = clock_ns;
  c["p50_ns"] = s.p50;
  c["p90_ns"] = s.p90;
  c["p99_ns"] = s.p99;
  c["p99_9_ns"] = s.p99_9;
  c["p99_99_ns"] = s.p99_99;
  c["max_ns"] = s.max;
  c["max_at"] = static_cast<double>(s.max_at);
  c["mean_ns"] = s.mean;
  c["top1_share"] = s.top1_share;
  c["tail_runs"] = static_cast<double>(s.tail_runs);
  if (b.log.watched) {
    c["gc_count"] = static_cast<double>(s.gc_count);
    c["tail_gc_runs"] = static_cast<double>(s.tail_with_gc);
    // A negative total leaves out both pause times, but the counts above stay.
    if (s.gc_total >= 0) {
      c["gc_total_ns"] = s.gc_total;
      c["gc_longest_ns"] = s.gc_longest;
    }
  }
}

void AddLatencyRow(const char* name, void (*fn)(benchmark::State&)) {
  // The single iteration covers all the runs, and its time is what fn sets, as ReportLatency does.
  AddStatistics(benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime());
}
