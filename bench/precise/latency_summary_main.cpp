// latency-summary: the latency rows' summary (latency_summary.h) of runs
// timed elsewhere, for make bench's stock loops. Reads from stdin an
// optional first line "clock_ns X" (what one of the loop's clock readings
// costs) and then one run's duration in ns a line; writes to stdout a Google
// Benchmark JSON file with one row, NAME, whose figure is the mean run and
// whose counters are those of tallyrig-precise's latency rows.
//   lua5.1 stock_loop.lua 100000 latency | latency-summary "lua5.1 loadfile loop/latency"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "latency_summary.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: latency-summary NAME < durations\n");
    return 2;
  }
  double clock_ns = -1;
  std::vector<int64_t> stamps(1, 0);
  char line[128];
  size_t line_number = 0;
  while (fgets(line, sizeof line, stdin) != nullptr) {
    ++line_number;
    if (line_number == 1 && sscanf(line, "clock_ns %lf", &clock_ns) == 1) continue;
    char* end = nullptr;
    long long d = strtoll(line, &end, 10);
    if (end == line || d < 0 || (*end != '\n' && *end != '\0')) {
      fprintf(stderr, "latency-summary: line %zu is no duration in ns: %s", line_number, line);
      return 1;
    }
    stamps.push_back(stamps.back() + d);
  }
  const size_t runs = stamps.size() - 1;
  if (runs == 0) {
    fprintf(stderr, "latency-summary: no durations\n");
    return 1;
  }
  std::vector<int64_t> scratch(runs);
  LatencySummary s = SummarizeLatency(stamps.data(), runs, nullptr, scratch.data());
  printf("{\"context\": {\"binary\": \"latency-summary\"}, \"benchmarks\": [{\"name\": \"%s\", "
         "\"run_name\": \"%s\", \"run_type\": \"iteration\", \"repetitions\": 1, "
         "\"repetition_index\": 0, \"iterations\": 1, \"real_time\": %.3f, \"cpu_time\": %.3f, "
         "\"time_unit\": \"ns\", \"runs\": %zu, \"clock_ns\": %.3f, \"p50_ns\": %lld, "
         "\"p90_ns\": %lld, \"p99_ns\": %lld, \"p99_9_ns\": %lld, \"p99_99_ns\": %lld, "
         "\"max_ns\": %lld, \"max_at\": %zu, \"mean_ns\": %.3f, \"top1_share\": %.6f, "
         "\"tail_runs\": %zu}]}\n",
         argv[1], argv[1], s.mean, s.mean, s.runs, clock_ns, (long long)s.p50, (long long)s.p90,
         (long long)s.p99, (long long)s.p99_9, (long long)s.p99_99, (long long)s.max, s.max_at,
         s.mean, s.top1_share, s.tail_runs);
  return 0;
}
