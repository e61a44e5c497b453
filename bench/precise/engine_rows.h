// The rows every engine of tallyrig-precise has: <engine>/new_state, what a
// fresh state costs, and <engine>/call_into, what a call from the host into a
// function the script defined costs. The two loops are here; a language's
// rows (precise_lua.cpp, and precise_js.cpp for every JavaScript engine)
// add them by supplying
//   a Frame type: what its new_state row holds while it runs (Lua: the
//     state's budget; JavaScript: nothing, the engine started once);
//   bool NewState(Frame*): makes a state ready for the script as the program
//     makes its own and lets it go again; false when it cannot;
//   size_t StateBytes(Frame*): the bytes one fresh state holds, by the
//     engine's own count; called once, untimed, after the loop;
//   a Caller type, whose destructor lets go of what Prepare made;
//   bool Prepare(Caller*, std::string* why): a state made as the program
//     makes it, where the engine's kCallInto script has defined f;
//   bool CallInto(Caller*, int32_t a, int32_t* result, std::string* why): one
//     call f(a) through the engine's own protected call, its result as an
//     integer;
//   void StartCount(Caller*) and AllocCount StopCount(Caller*): the engine's
//     own count of what it gives out between them (alloc_count.h), for the
//     calls counted beside the timed loop;
// and registering BM_NewState<Frame, NewState, StateBytes> (with a fourth,
// bool Ready(Frame*, std::string* why), where a frame may not be fit to
// time: checked once, before the loop) and
// BM_CallInto<Caller, Prepare, CallInto, StartCount, StopCount>. Prepare and CallInto say in *why
// why they failed. AddRow registers a row, in ns and with its min and max,
// as every row of tallyrig-precise is registered; RowGroup is how main finds
// a binary's rows.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include "alloc_count.h"

// The min and max over the repetitions, beside Google Benchmark's own
// statistics.
inline double RowMin(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double RowMax(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

inline void AddStatistics(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kNanosecond)
      ->ComputeStatistics("min", RowMin)
      ->ComputeStatistics("max", RowMax);
}

// TALLYRIG_COUNT_OPS=N runs every row once, for exactly N iterations: make
// bench-counts counts rows under callgrind so, so that Google Benchmark's own
// choice of iteration count never picks what is counted. Read once, at
// registration; 0 when unset.
inline int64_t CountOps() {
  static const int64_t ops = [] {
    const char* text = getenv("TALLYRIG_COUNT_OPS");
    if (text == NULL || *text == '\0') return int64_t{0};
    char* end = NULL;
    errno = 0;
    long long n = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1) {
      fprintf(stderr, "tallyrig-precise: TALLYRIG_COUNT_OPS=%s is not a count of iterations\n",
              text);
      exit(2);
    }
    return static_cast<int64_t>(n);
  }();
  return ops;
}

// The untimed passes after a row's loop (its bytes and allocations per
// operation, alloc_count.h; a states row's runs in one state) are left out of
// a counted row: make bench-counts reads none of their figures, and a run
// that is long under callgrind would be run a thousand times more.
inline bool UntimedPassWanted() { return CountOps() == 0; }

// A counted row's window: callgrind, started with its instrumentation off
// (--instr-atstart=no), counts from the row's set-up to its end, on every
// thread, so that the binary's start-up, Google Benchmark's and the exit are
// never counted, and an engine's work counts wherever its threads do it.
// Outside callgrind each is a few instructions, run once, outside the loop.
inline void StartCountedRow(const benchmark::State&) { CALLGRIND_START_INSTRUMENTATION; }
inline void StopCountedRow(const benchmark::State&) { CALLGRIND_STOP_INSTRUMENTATION; }

// A row counted at runs operations, once; its window opens at its set-up,
// or, for a row that opens_its_window, where the row calls StartCountedRow.
inline void CountRowAt(benchmark::internal::Benchmark* b, int64_t runs,
                       bool opens_its_window = false) {
  b->Iterations(runs)->Repetitions(1)->Teardown(StopCountedRow);
  if (!opens_its_window) b->Setup(StartCountedRow);
}

inline void AddCountedRow(benchmark::internal::Benchmark* b) {
  AddStatistics(b);
  if (CountOps() > 0) CountRowAt(b, CountOps());
}

inline void AddRow(const std::string& name, void (*fn)(benchmark::State&)) {
  AddCountedRow(benchmark::RegisterBenchmark(name.c_str(), fn));
}

template <typename... Args>
void AddRow(const std::string& name, void (*fn)(benchmark::State&, Args...), Args... args) {
  AddCountedRow(benchmark::RegisterBenchmark(name.c_str(), fn, args...));
}

// One group of rows a tallyrig-precise binary has (Lua's, a JavaScript
// engine's, the native one), as main sees it. bench/precise/CMakeLists.txt
// lists the groups of each binary, in the order their rows come, in
// kRowGroups.
struct RowGroup {
  const char* rows;    // the rows' name in messages: "Lua", the engine's prefix
  const char* script;  // the script its rows run, as messages name it; NULL: none
  bool (*read_script)();  // reads it; false when there is none the rows can run
  void (*add_rows)();     // registers the rows
  void (*shutdown)();     // after the last row, or NULL
};
extern const RowGroup kLuaRows;     // precise_lua.cpp
extern const RowGroup kJsRows;      // precise_js.cpp
extern const RowGroup kNativeRows;  // precise_native.cpp
// The binary's groups: a file generated from bench/precise/CMakeLists.txt.
extern const RowGroup* const kRowGroups[];
extern const size_t kRowGroupCount;

// Rows another file of the binary adds to a group (its latency row, an
// engine's own rows), for either language alike: the file appends the function
// that registers them at start-up,
//   static const bool g_added = (AddedRows(kLuaRows).push_back(AddLuaLatencyRow), true);
// and the group's add_rows calls them, in the binary's link order, where it
// keeps their place. The group's own file then calls nothing of theirs.
std::vector<void (*)()>& AddedRows(const RowGroup& group);

// What the call_into rows' script defines at its top level, by language.
inline constexpr char kCallIntoLua[] = "function f(a) return a + 1 end";
inline constexpr char kCallIntoJs[] = "function f(a) { return a + 1; }";
// The arguments go round 0, 1, ..., kCallIntoArguments - 1.
constexpr int32_t kCallIntoArguments = 1 << 20;

// A frame every new_state row may time.
template <typename Frame>
bool FrameReady(Frame*, std::string*) {
  return true;
}

// Ready, before the loop, may refuse the frame, saying why: the row fails.
template <typename Frame, bool (*NewState)(Frame*), size_t (*StateBytes)(Frame*),
          bool (*Ready)(Frame*, std::string*) = FrameReady<Frame>>
void BM_NewState(benchmark::State& state) {
  static std::string why;  // outlives the row it fails
  Frame frame;
  if (!Ready(&frame, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!NewState(&frame)) {
      state.SkipWithError("cannot create the state");
      return;
    }
  }
  state.counters["state_bytes"] = static_cast<double>(StateBytes(&frame));
}

template <typename Caller, bool (*Prepare)(Caller*, std::string*),
          bool (*CallInto)(Caller*, int32_t, int32_t*, std::string*),
          void (*StartCount)(Caller*), AllocCount (*StopCount)(Caller*)>
void BM_CallInto(benchmark::State& state) {
  static std::string why;  // outlives the row it fails
  Caller caller;
  if (!Prepare(&caller, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  int32_t a = 0;
  for (auto _ : state) {
    int32_t result;
    if (!CallInto(&caller, a, &result, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (result != a + 1) {
      why = "f(" + std::to_string(a) + ") returned " + std::to_string(result);
      state.SkipWithError(why.c_str());
      break;
    }
    a = a + 1 < kCallIntoArguments ? a + 1 : 0;
  }
  if (state.error_occurred() || !UntimedPassWanted()) return;
  // The calls once more, untimed, counted (alloc_count.h).
  StartCount(&caller);
  StartMallocCount();
  bool called = true;
  for (int i = 0; i < kAllocPassOps && called; ++i) {
    int32_t result;
    called = CallInto(&caller, i, &result, &why);
  }
  AllocCount malloc_count = StopMallocCount();
  AllocCount engine = StopCount(&caller);
  if (called) SetAllocCounters(state, engine, malloc_count, kAllocPassOps);
}
