// What every latency row of tallyrig-precise shares (<engine>/latency: the
// script's runs, each timed on its own): the number of runs, the buffers made
// before the runs, the clock's own cost, and the row's counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "latency_summary.h"
#include "mono_clock.h"

// Reads TALLYRIG_LATENCY_RUNS, once, before any row runs: false, with a
// line on stderr, when it is set to anything but a count from 1 to 1e8 (the
// binary then ends with 2, measuring nothing).
bool ReadLatencyRuns();
// That count, or the program's 100000.
int LatencyRuns();

// Room for runs + 1 stamps, the summary's scratch and a collection log, made
// once before the timed runs; nothing is allocated while they go. NULL, with
// *why saying so, when there is no memory for them.
struct LatencyBuffers {
  int64_t* stamps;
  int64_t* scratch;
  GcLog log;
};
LatencyBuffers* LatencyBuffersFor(int runs, const char** why);

// What one MonotonicNs reading costs in this process, in ns: the median of
// a few batches of back-to-back readings.
double ClockReadingNs();

// The row's figure (the mean run, clock readings included) and its
// counters, from the stamps of made runs.
void ReportLatency(benchmark::State& state, const LatencyBuffers& b, int made, double clock_ns);

// A latency row registered as every row is, and run once per repetition.
void AddLatencyRow(const char* name, void (*fn)(benchmark::State&));
