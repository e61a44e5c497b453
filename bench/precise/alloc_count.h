// Bytes and allocations per operation: a row that runs script code or a
// host call runs its operation kAllocPassOps times more after its timed
// loop, untimed, between the engine's own count and the process's malloc
// count, and gives both as counters: bytes_per_op and allocs_per_op (the
// engine's), malloc_bytes_per_op and mallocs_per_op (malloc's). Nothing of it
// runs inside a timed loop; the counters the allocators bump there are one
// addition and one increment beside what they did already.
#pragma once

#include <cstdint>

#include <benchmark/benchmark.h>

constexpr int kAllocPassOps = 1000;

struct AllocCount {
  double bytes = 0;
  double allocations = -1;  // < 0: not counted
};

// The process's malloc, calloc, realloc and aligned allocations, every
// thread's, between StartMallocCount and StopMallocCount (malloc_count.cpp,
// which takes malloc's place in the precise binaries; off otherwise). A
// realloc counts what it grew by. Where malloc is not the binary's to take
// (a sanitizer's), nothing is counted: allocations stays < 0.
void StartMallocCount();
AllocCount StopMallocCount();

// The row's counters from the engine's and malloc's counts over ops
// operations; a count not taken gives no counter.
void SetAllocCounters(benchmark::State& state, const AllocCount& engine,
                      const AllocCount& malloc_count, int ops);
