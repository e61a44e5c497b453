// tallyrig-precise's JavaScript rows (js_rows.h), on the engine the binary is
// linked with, through the same functions the program's own run uses; and
// their row group: script.js read into g_js_source, the rows registered, the
// engine let go after the last row.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "engine_rows.h"
#include "js_engine.h"
#include "js_lines.h"
#include "js_rows.h"
#include "js_script.h"
#include "memory_budget.h"
#include "states_rows.h"
#include "run_watchdog.h"

// One host access from JavaScript, as a tiny script compiled once. Each
// row's figure includes running a script; empty_script gives that cost alone.
struct JsHostCall {
  const char* name;
  const char* source;
};
constexpr JsHostCall kJsHostCalls[] = {
    {"call/user_get", "user"},   {"call/user_set", "user = \"Dax Quillane\""},
    {"call/x_get", "x"},         {"call/x_set", "x = 10000000"},
    {"call/plus", "plus(1, 2)"}, {"call/print", "print(\"Ola Brek\")"},
};

// Runs per step of Google Benchmark's loop, so that the loop's own check is
// not part of every run.
constexpr int kJsBatch = 1000;

static std::string g_why;  // outlives the row it fails

#ifdef TALLYRIG_JS_ROWS
const char* const kJsRowPrefix = TALLYRIG_JS_ROWS;
#else
const char* const kJsRowPrefix = kJsEngineRows;
#endif
#ifdef TALLYRIG_JS_NO_JIT
constexpr bool kJsRowsNoJit = true;
#else
constexpr bool kJsRowsNoJit = false;
#endif

// The engine started as the rows run it; false with why said when it cannot
// start, or has its JIT on where the rows are to run without it.
static bool StartEngineForRows(std::string* why) {
  JsLimits limits;
  limits.no_jit = kJsRowsNoJit;
  // A counted row is counted twice, at N and 2N runs, and the two must
  // agree on everything but the runs.
  limits.predictable = CountOps() > 0;
  if (!StartJsEngine(limits)) {
    *why = std::string("cannot start ") + kJsEngineName;
    return false;
  }
  if (kJsRowsNoJit && !JsJitOff()) {
    *why = std::string(kJsEngineName) + " runs with its JIT although it was started without";
    return false;
  }
  return true;
}

bool StartRowJsEngine(benchmark::State& state) {
  if (StartEngineForRows(&g_why)) return true;
  state.SkipWithError(g_why.c_str());
  return false;
}

// The engine's count since JsStartAllocCount.
static AllocCount StopJsCount() {
  JsAllocCount engine = JsStopAllocCount();
  AllocCount counted;
  counted.bytes = engine.bytes;
  counted.allocations = engine.allocations;
  return counted;
}

// The runs once more, untimed, beside the row's loop: bytes and allocations
// per run (alloc_count.h). None when a run was stopped.
template <int (*Run)(int, int64_t*)>
static void CountJsRuns(benchmark::State& state) {
  int64_t threw = 0;
  JsStartAllocCount();
  StartMallocCount();
  int made = Run(kAllocPassOps, &threw);
  AllocCount malloc_count = StopMallocCount();
  AllocCount engine = StopJsCount();
  if (made != kAllocPassOps || JsRunsStopped() != JsStop::kNone) return;
  SetAllocCounters(state, engine, malloc_count, kAllocPassOps);
}

// RunOpenJsRow's loop over Run: JsRunScript, or JsRunScriptStoppable for
// the stoppable rows.
template <int (*Run)(int, int64_t*)>
static void RunOpenJsRowWith(benchmark::State& state, const char* text, size_t length,
                             const char* name) {
  if (!JsCompileScript(text, length, name)) {
    std::string exception;
    g_why = "does not compile";
    if (JsLastException(&exception) == JsText::kText) g_why += ": " + exception;
    state.SkipWithError(g_why.c_str());
    return;
  }
  int64_t threw = 0;
  // A counted row runs the N runs it was given, in batches of at most N: a
  // script that runs long can be counted at a few runs.
  const int batch =
      CountOps() > 0 ? static_cast<int>(std::min<int64_t>(kJsBatch, CountOps())) : kJsBatch;
  while (state.KeepRunningBatch(batch)) {
    Run(batch, &threw);
    JsStop stop = JsRunsStopped();
    if (stop != JsStop::kNone) {
      state.SkipWithError(JsStopRowText(stop));
      break;
    }
  }
  if (!state.error_occurred() && UntimedPassWanted()) CountJsRuns<Run>(state);
  if (threw > 0) {
    state.counters["threw"] =
        benchmark::Counter(static_cast<double>(threw), benchmark::Counter::kAvgIterations);
    state.SetLabel("runs threw");
  }
}

void RunOpenJsRow(benchmark::State& state, const char* text, size_t length, const char* name) {
  RunOpenJsRowWith<JsRunScript>(state, text, length, name);
}

// Opens the global for a row; false, with the row failed, when it cannot.
static bool OpenRowGlobal(benchmark::State& state, JsGlobals globals) {
  if (!StartRowJsEngine(state)) return false;
  if (!JsOpenGlobal(globals)) {
    g_why = std::string("cannot create the ") + kJsEngineName + " global";
    state.SkipWithError(g_why.c_str());
    return false;
  }
  return true;
}

// script.js in the program's global, or in the plain one.
static void BM_JsRun(benchmark::State& state, bool plain) {
  if (OpenRowGlobal(state, plain ? JsGlobals::kPlain : JsGlobals::kProgram)) {
    RunOpenJsRow(state, g_js_source, g_js_length, kJsScriptName);
  }
  JsCloseGlobal();
}

// script.js in the program's global, each run armed with the engine's way of
// stopping a runaway script as a host arms it (the run watchdog, started for
// this row alone).
static void BM_JsStoppableRun(benchmark::State& state) {
  if (OpenRowGlobal(state, JsGlobals::kProgram)) {
    if (StartRunWatchdog(JsInterruptRun)) {
      RunOpenJsRowWith<JsRunScriptStoppable>(state, g_js_source, g_js_length, kJsScriptName);
      StopRunWatchdog();
    } else {
      state.SkipWithError("cannot start the run watchdog");
    }
  }
  JsCloseGlobal();
}

// A script of the row's own in the program's global.
static void BM_JsScript(benchmark::State& state, const char* source) {
  if (OpenRowGlobal(state, JsGlobals::kProgram)) {
    RunOpenJsRow(state, source, strlen(source), "call.js");
  }
  JsCloseGlobal();
}

// ---- A fresh state, and a call into the script (engine_rows.h) ----

// The engine started, for as long as a new_state row runs: not ready when
// it cannot start, or runs with its JIT in a JIT-less binary.
struct JsStarted {};

static bool StartedForRows(JsStarted*, std::string* why) { return StartEngineForRows(why); }
static bool NewState(JsStarted*) { return JsNewState(); }
static size_t StateBytes(JsStarted*) { return JsStateBytes(); }

// A program's global where kCallIntoJs has defined f, closed at the row's end.
struct JsCaller {
  ~JsCaller() { JsCloseGlobal(); }
};

static bool PrepareCallInto(JsCaller*, std::string* why) {
  if (!StartEngineForRows(why)) return false;
  if (!JsOpenGlobal(JsGlobals::kProgram)) {
    *why = std::string("cannot create the ") + kJsEngineName + " global";
    return false;
  }
  return JsPrepareCallInto(kCallIntoJs, why);
}

static bool CallInto(JsCaller*, int32_t a, int32_t* result, std::string* why) {
  return JsCallInto(a, result, why);
}

static void StartCallCount(JsCaller*) { JsStartAllocCount(); }
static AllocCount StopCallCount(JsCaller*) { return StopJsCount(); }

// ---- States side by side (states_rows.h) ----

static bool AddJsState() {
  return StartEngineForRows(&g_why) && JsAddState(g_js_source, g_js_length, kJsScriptName);
}

static size_t JsRowEngineBytes() { return StartEngineForRows(&g_why) ? JsEngineBytes() : 0; }

static void RegisterJsEngineRows() {
  const std::string engine = kJsRowPrefix;
  AddRow(engine + "/run", BM_JsRun, false);
  if (kJsRunsStoppable) AddRow(engine + "/stoppable/run", BM_JsStoppableRun);
  AddRow(engine + "/plain_globals", BM_JsRun, true);
  AddRow(engine + "/empty_script", BM_JsScript, "");
  for (const JsHostCall& call : kJsHostCalls) {
    AddRow(engine + "/" + call.name, BM_JsScript, call.source);
  }
  for (void (*add)() : AddedRows(kJsRows)) add();
  // Last: the states these rows make would otherwise be the other rows'
  // garbage.
  AddRow(engine + "/new_state", BM_NewState<JsStarted, NewState, StateBytes, StartedForRows>);
  AddRow(engine + "/call_into", BM_CallInto<JsCaller, PrepareCallInto, CallInto, StartCallCount, StopCallCount>);
  AddStatesRows<AddJsState, JsRunState, JsDropStates, JsRowEngineBytes>(engine);
}

static void ShutdownJsEngineRows() { ShutdownJsEngine(); }

char* g_js_source = NULL;
size_t g_js_length = 0;

static bool ReadJsRowsScript() {
  // As in the program: rows of a script engine that run before this one's
  // leave it the room it needs under an address-space limit.
  SetJsEngineRoom(JsEngineRoom);
  g_js_source = ReadJsScript(&g_js_length);
  return g_js_source != NULL;
}

static void ShutdownJsRows() {
  ShutdownJsEngineRows();
  free(g_js_source);
}

extern const RowGroup kJsRows = {kJsRowPrefix, "script.js (not empty)", ReadJsRowsScript,
                                 RegisterJsEngineRows, ShutdownJsRows};
