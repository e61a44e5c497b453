// SpiderMonkey's benchmark pieces, for its program, its tests and its fuzzer.
// Users of this header link SpiderMonkey themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <js/CompilationAndEvaluation.h>
#include <jsapi.h>

extern JSContext* g_sm_context;

// Starts SpiderMonkey once per process; RunSpiderMonkeyBenchmark calls it. A
// non-zero heap_limit_bytes caps the heap (for tests); 0 takes
// kSpiderMonkeyHeapCap. Either is lowered under an address-space limit.
// Memory SpiderMonkey's objects hold outside the heap (array buffers, wasm
// memories, and elements and string characters too) may take
// external_budget_bytes (for tests; 0 takes ScriptMemoryBudget()): the runs
// stop once a full collection leaves more.
void StartSpiderMonkey(size_t heap_limit_bytes = 0, size_t external_budget_bytes = 0);

// The heap cap when none is given: the order of V8's heap limit (some 4 GB
// on a machine of this size; its heap is full at about 2 GB of objects).
// SpiderMonkey's own default (32 MiB) stops many ordinary scripts.
constexpr size_t kSpiderMonkeyHeapCap = size_t{2} << 30;

// A new global holding plus, print, user and x, its standard classes set up;
// nullptr when SpiderMonkey has no memory for it. The caller enters its realm.
JSObject* NewSpiderMonkeyGlobal(JSContext* cx);
// The same with the standard classes alone: SpiderMonkey's default global.
JSObject* NewPlainSpiderMonkeyGlobal(JSContext* cx);

// The global a run uses, made as RunSpiderMonkeyBenchmark makes it: the
// earlier one let go and collected first, the new one kept (rooted) until the
// next or the shutdown, with the memory information object the budget of
// memory outside the heap reads. nullptr when there is no memory for it; no
// exception is left pending.
JSObject* NewProgramSpiderMonkeyGlobal(JSContext* cx);

// Compiles text once, as script.js is compiled (UTF-8, each invalid byte as
// U+FFFD), in the entered realm; nullptr, with the exception pending, when
// it does not compile.
JSScript* CompileSpiderMonkeyScript(JSContext* cx, const char* text, size_t length,
                                    const char* name);

// Set from the collector's callbacks when the heap is full (g_sm_heap_full)
// or memory outside it is past its budget or refused (g_sm_external_full);
// the interrupt callback then ends the running script. Read in the timed
// loops, so inline.
extern std::atomic<bool> g_sm_heap_full;
extern std::atomic<bool> g_sm_external_full;
inline bool SpiderMonkeyRunsStopped() {
  return g_sm_heap_full.load(std::memory_order_relaxed) ||
         g_sm_external_full.load(std::memory_order_relaxed);
}
// Before the first run of a script: no stop stands.
void ArmSpiderMonkeyStops();
// After the runs stopped: collects what the script dropped, so that the
// cap's last failures do not reach later runs, and clears the stop.
void EndSpiderMonkeyStop(JSContext* cx);

// One timed run of the compiled script in the entered realm, *ok whether it
// returned; the exception a failed run before it left pending is dropped
// first.
inline void RunSpiderMonkeyIteration(JSContext* cx, JS::HandleScript script,
                                     JS::MutableHandleValue result, bool* ok) {
  if (!*ok) JS_ClearPendingException(cx);
  *ok = JS_ExecuteScript(cx, script, result);
}

// Ends the script that runs now (from any thread): its run fails with no
// exception and the benchmark's loop goes on with the next run. For the
// fuzzer's watchdog.
void InterruptSpiderMonkeyRun();

// The string as one-byte text: one byte per character, its low 8 bits, a zero
// byte written as a space. At most capacity - 1 characters, then a NUL;
// returns the number written, or -1 when SpiderMonkey cannot read the string.
int WriteOneByteText(JSContext* cx, JSString* s, char* out, size_t capacity);
// The same of the whole string; false when it cannot be read.
bool OneByteText(JSContext* cx, JSString* s, std::string* text);

// Drops the strings the bindings keep; before the context goes away.
void ReleaseSpiderMonkeyBindings();
