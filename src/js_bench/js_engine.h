// The JavaScript benchmark's engine interface: what every JavaScript engine
// supplies (each in its folder below this one), and the benchmark written
// once over it. A program, a tallyrig-precise binary, a fuzz target or a test
// links exactly one engine, so these are plain functions chosen at link time.
//
// One engine per process, used from one thread (JsInterruptRun aside). The
// engine holds one global at a time and, in it, one compiled script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The engine as the report line names it (engines.json's line_name: "<name>
// total execution time:"), and the prefix of its tallyrig-precise rows (the
// entry's name).
extern const char kJsEngineName[];
extern const char kJsEngineRows[];

// ---- What the program's main calls ----

// Compiles script.js once and runs it iterations times in the program's
// global, then prints the report line and the last run's result or
// exception (js_run.cpp, the same for every engine).
void RunJsBenchmark(int iterations);

// Releases the engine and what it holds. The engine cannot be started again.
void ShutdownJsEngine();

// Under an address-space limit, the address space the engine takes to start
// and run beside its heap and the script memory budget, measured now; 0
// without a limit. The Lua run, which comes first in the same process, keeps
// it free (SetJsEngineRoom in memory_budget.h).
size_t JsEngineRoom();

// ---- What every engine supplies ----

// Sizes for tests and fuzzers; 0 takes the program's own. And how the
// engine starts: with its JIT, as the program runs it, or without
// (tallyrig-precise's JIT-less rows and their tests).
struct JsLimits {
  size_t heap_bytes = 0;      // the engine's heap
  size_t external_bytes = 0;  // memory outside it: array buffers, wasm memories
  bool no_jit = false;        // the engine without its JIT, by its own setting;
                              // nothing for an engine without one
  bool predictable = false;   // the engine's mode that does the same work on the
                              // same thread in every run, whatever its clock says,
                              // where it has one (tallyrig-precise's counted rows)
};

// Starts the engine, once per process: later calls change nothing and say
// whether it runs. False when it cannot start, or was shut down.
bool StartJsEngine(const JsLimits& limits = JsLimits());

// Which global a script runs in. The program's global binds plus, print,
// user and x alike on every engine (docs/scripts.md): as ECMAScript's own
// functions do, a conversion that throws ends the call, its exception goes
// on into the script and a later argument is not converted; print converts
// and discards without a copy outside the engine; the string user reads is
// made anew only after a write (g_username_writes), which a script cannot
// tell from a new string per read.
enum class JsGlobals {
  kProgram,  // the program's: plus, print, user and x over the host state
  kPlain,    // the engine's default global, where kPlainGlobals has run
};
// What the plain global defines before a script runs in it.
inline constexpr char kPlainGlobals[] = "var user = \"Ola Brek\"; var x = 0;";

// Makes the global (an earlier one is let go first) and enters it; for
// kProgram the host state is reset to the name "Ola Brek" and x 0. False when
// the engine has no memory for it.
bool JsOpenGlobal(JsGlobals globals);
// Leaves the global and lets go of what the runs left in it. The program's
// global itself may stay until the next one or the shutdown.
void JsCloseGlobal();

// Compiles text (UTF-8; bytes that are not UTF-8 read as U+FFFD) once in
// the open global under the name. False, with JsLastException saying why,
// when it does not compile.
bool JsCompileScript(const char* text, size_t length, const char* name);

// Runs the compiled script up to runs times as the program's loop runs it,
// letting go of what each run returned but the last; stops before a run once
// the runs were stopped. Gives the number of runs made; *threw grows by those
// that threw. The last run's result or exception stays until the next call.
int JsRunScript(int runs, int64_t* threw);

// Why the runs were stopped; kNone while they go on.
enum class JsStop {
  kNone,
  kHeapFull,      // the script filled the engine's heap
  kExternalFull,  // array buffers and wasm memories used up their memory
  kCount,         // how many there are: js_lines.cpp has a text for each
};
JsStop JsRunsStopped();

// What the last run left (its result), or the exception of the last run or
// of a failed compile, as one-byte text.
enum class JsText {
  kNone,           // undefined, or no runs; for an exception, none was left
                   // (an interrupted run)
  kText,           // *text holds it
  kUnconvertible,  // its toString threw, or it is a Symbol
  kThrew,          // (results only) the last run threw: see JsLastException
};
JsText JsLastResult(std::string* text);
JsText JsLastException(std::string* text);

// Ends the script that runs now, from any thread (a watchdog's): its run
// fails and the loop goes on with the next run.
void JsInterruptRun();

// Whether the started engine runs without generating code, as it reports
// itself (its own flag or options read back); true for an engine without a
// JIT.
bool JsJitOff();

// For tallyrig-precise's stoppable rows: runs as JsRunScript does, each run
// armed as a host arms it with the engine's way of stopping a runaway script
// (the run watchdog, run_watchdog.h, calling JsInterruptRun past the run's
// deadline) and disarmed after it. StartRunWatchdog(JsInterruptRun) first. An
// engine that cannot stop a running script (a library built without its stop
// check) has kJsRunsStoppable false.
int JsRunScriptStoppable(int runs, int64_t* threw);
extern const bool kJsRunsStoppable;

// For tallyrig-precise's new_state row: a state made ready for the script as
// the program makes its own, then let go; false when it cannot be made. And
// the bytes one such state holds, by the engine's own count.
bool JsNewState();
size_t JsStateBytes();

// For tallyrig-precise's bytes and allocations per operation: what the
// engine gave out between JsStartAllocCount and JsStopAllocCount, by its own
// count, in a pass beside the timed loops (never inside one): its
// allocator's blocks, or its heap's growth plus what each collection freed
// (collection callbacks added for the pass alone); docs/bench.md says what
// each engine counts. What its objects hold on malloc outside that count
// only malloc's count sees.
struct JsAllocCount {
  double bytes = 0;
  double allocations = -1;  // < 0: the engine counts none
};
void JsStartAllocCount();
JsAllocCount JsStopAllocCount();

// For tallyrig-precise's states rows: states alive side by side, each a
// program's global with a script compiled in it, as JsOpenGlobal and
// JsCompileScript make the one global. A state is its index, from 0 in the
// order made. They neither open nor close the program's global, and live
// until JsDropStates. JsAddState is false, with nothing more made, when the
// engine has no memory for another state or the script does not compile.
bool JsAddState(const char* text, size_t length, const char* name);
// Runs state i's script once, letting go of what it returned; false when the
// run threw.
bool JsRunState(size_t i);
void JsDropStates();
// What the engine holds now by its own count (its used heap, or its
// allocator's count), after a full collection where it collects.
size_t JsEngineBytes();

// For its call_into row: a program's global, open, in which source has run
// and defined a function f; then f(a) through the engine's own protected
// call, its result as an integer. Both say in *why why they failed.
// JsCloseGlobal ends it.
bool JsPrepareCallInto(const char* source, std::string* why);
bool JsCallInto(int32_t a, int32_t* result, std::string* why);

// ---- For tallyrig-precise's latency row ----

// JsRunScript's loop with MonotonicNs (mono_clock.h) read after each run
// into stamps[i]: the same runs, the same stop checks, one clock reading
// more per run. A loop of its own, so that JsRunScript, the program's loop,
// has no reading in it.
int JsRunScriptStamped(int runs, int64_t* threw, int64_t* stamps);

struct GcLog;
// From now on the engine's collection callbacks note each collection in log
// (no allocation), and log->what says what the engine tells; until
// JsUnwatchCollections. False, with log->what saying why, where the engine
// tells nothing.
bool JsWatchCollections(GcLog* log);
void JsUnwatchCollections();
