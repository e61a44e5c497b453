// The states rows every engine of tallyrig-precise has: <engine>/states/N,
// N states alive at once, each made ready as the program makes its own and
// the script compiled in it (Lua: the chunk loaded). An engine supplies
//   bool AddState(): one state more; false when it cannot be made;
//   bool RunState(size_t i): one run of the script in state i;
//   void DropStates(): lets every state go;
//   size_t EngineBytes(): what the engine holds now by its own count;
// and registers AddStatesRows<AddState, RunState, DropStates, EngineBytes>.
//
// A row's time is one run in each state in turn; its counters:
// state_bytes (per state, by the engine's count), rss_bytes_per_state (by
// the growth of resident memory), create_ns_per_state, and
// one_state_ns_per_run, the same runs all in state 0, so that the price of
// states that no longer fit in the caches shows. The states together may
// take the scripts' budget (ScriptMemoryBudget; under an address-space limit
// also by the address space they map): past it, or when a state cannot be
// made, the row fails and says at which state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "memory_budget.h"
#include "mono_clock.h"

constexpr int kStatesCounts[] = {1, 10, 100, 1000};
// Runs per repetition, in turn over the states.
constexpr int kStatesRuns = 20000;

// The process's resident bytes, from /proc/self/statm; 0 when unreadable.
size_t ResidentBytes();

// Why the states row stopped making states at state made + 1 of wanted:
// what the states took against the budget, or none could be made.
std::string StatesStopText(int made, int wanted, size_t taken, size_t budget);

template <bool (*AddState)(), bool (*RunState)(size_t), void (*DropStates)(),
          size_t (*EngineBytes)()>
void BM_States(benchmark::State& state, int count) {
  static std::string why;  // outlives the row it fails
  const size_t budget = ScriptMemoryBudget();
  const bool limited = AddressSpaceLimit() != 0;
  const size_t bytes_before = EngineBytes();
  const size_t rss_before = ResidentBytes();
  const size_t free_before = limited ? FreeAddressSpace() : 0;
  int64_t create_ns = 0;
  for (int made = 0; made < count; ++made) {
    size_t rss = ResidentBytes();
    size_t taken = rss > rss_before ? rss - rss_before : 0;
    if (limited) {
      size_t free_now = FreeAddressSpace();
      size_t mapped = free_before > free_now ? free_before - free_now : 0;
      if (mapped > taken) taken = mapped;
    }
    int64_t start = MonotonicNs();
    bool added = taken <= budget && AddState();
    create_ns += MonotonicNs() - start;
    if (!added) {
      why = StatesStopText(made, count, taken, budget);
      state.SkipWithError(why.c_str());
      DropStates();
      return;
    }
  }
  const size_t bytes_after = EngineBytes();
  const size_t rss_after = ResidentBytes();
  size_t next = 0;
  // Counted from here: making a thousand states is the same work in a run
  // of N and of 2N, and would take minutes more under callgrind's counting.
  if (CountOps() > 0) StartCountedRow(state);
  for (auto _ : state) {
    RunState(next);
    next = next + 1 < static_cast<size_t>(count) ? next + 1 : 0;
  }
  // The same number of runs, all in the first state, untimed by Google
  // Benchmark: the row's figure against this one is the price of the turn.
  const int64_t runs = UntimedPassWanted() ? state.iterations() : 0;
  int64_t start = MonotonicNs();
  for (int64_t i = 0; i < runs; ++i) RunState(0);
  int64_t one_ns = MonotonicNs() - start;
  DropStates();
  state.counters["state_bytes"] =
      bytes_after > bytes_before ? static_cast<double>(bytes_after - bytes_before) / count : 0;
  state.counters["rss_bytes_per_state"] =
      rss_after > rss_before ? static_cast<double>(rss_after - rss_before) / count : 0;
  state.counters["create_ns_per_state"] = static_cast<double>(create_ns) / count;
  state.counters["one_state_ns_per_run"] = runs > 0 ? static_cast<double>(one_ns) / runs : 0;
}

// Registers <prefix>/states/N for each count: a fixed number of runs, so that
// each repetition makes its states once. Counted, whole turns over the
// states, at least the count asked for.
template <bool (*AddState)(), bool (*RunState)(size_t), void (*DropStates)(),
          size_t (*EngineBytes)()>
void AddStatesRows(const std::string& prefix) {
  for (int count : kStatesCounts) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        (prefix + "/states/" + std::to_string(count)).c_str(),
        BM_States<AddState, RunState, DropStates, EngineBytes>, count);
    AddStatistics(b);
    if (CountOps() > 0) {
      CountRowAt(b, (CountOps() + count - 1) / count * count, true);
    } else {
      b->Iterations(kStatesRuns);
    }
  }
}
