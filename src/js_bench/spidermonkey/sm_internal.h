// SpiderMonkey's side of the JavaScript benchmark: its start, bindings, heap
// and stops, which the engine interface (sm_engine.cpp) is made of, for
// SpiderMonkey's own tests. Users of this header link SpiderMonkey themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <js/CompilationAndEvaluation.h>
#include <jsapi.h>

extern JSContext* g_sm_context;

// Starts SpiderMonkey once per process; StartJsEngine calls it. A non-zero
// heap_limit_bytes caps the heap (for tests); 0 takes kSmHeapCap. Either is
// lowered under an address-space limit. Memory SpiderMonkey's objects hold
// outside the heap (array buffers, wasm memories, and elements and string
// characters too) may take external_budget_bytes (for tests; 0 takes
// ScriptMemoryBudget()), and both together at most kSmMemoryCap: the runs
// stop once a full collection leaves more. With no_jit, JS::DisableJitBackend before JS_Init (no executable memory
// mapped: no baseline interpreter, JITs, regular expression JIT or
// WebAssembly) and the JIT options off on the context. With predictable,
// the same work on the same thread in every run (JsLimits::predictable).
void StartSpiderMonkey(size_t heap_limit_bytes = 0, size_t external_budget_bytes = 0,
                       bool no_jit = false, bool predictable = false);
// Whether the context's JIT options, read back, have every JIT off.
bool SmJitOff();
// Drops the global and the context and shuts SpiderMonkey down, which cannot
// be undone.
void ShutdownSpiderMonkey();

// The heap cap when none is given: the order of V8's heap limit (some 4 GB
// on a machine of this size; its heap is full at about 2 GB of objects).
// SpiderMonkey's own default (32 MiB) stops many ordinary scripts.
constexpr size_t kSmHeapCap = size_t{2} << 30;
// The cap on the heap and the memory its objects hold outside it together
// (elements, strings' characters, array buffers, wasm memories): V8's heap
// limit on a machine of 16 GB or more. Lower when the heap cap and the
// script memory budget add up to less.
constexpr size_t kSmMemoryCap = size_t{4} << 30;

// Under an address-space limit, what SpiderMonkey maps besides its heap and
// JIT code: the library, its helper threads' stacks and their malloc arenas
// (measured: some 270 MB). The program's JsEngineRoom.
size_t SmRoom();

// A new global holding plus, print, user and x, its standard classes set up;
// nullptr when SpiderMonkey has no memory for it. The caller enters its realm.
JSObject* NewSmGlobal(JSContext* cx);
// The same with the standard classes alone: SpiderMonkey's default global.
JSObject* NewPlainSmGlobal(JSContext* cx);

// The global a run uses: the earlier one let go and collected first, the new
// one (the program's, or with plain the default one) kept rooted until the
// next or the shutdown, with the memory information object the budget of
// memory outside the heap reads. nullptr when there is no memory for it; no
// exception is left pending.
JSObject* NewRunSmGlobal(JSContext* cx, bool plain);

// Compiles text once, as script.js is compiled (UTF-8, each invalid byte as
// U+FFFD), in the entered realm; nullptr, with the exception pending, when
// it does not compile.
JSScript* CompileSmScript(JSContext* cx, const char* text, size_t length, const char* name);

// Set from the collector's callbacks when the heap is full (g_sm_heap_full)
// or memory outside it is past its budget or refused (g_sm_external_full);
// the interrupt callback then ends the running script. Read in the timed
// loops, so inline.
// g_sm_memory_full: memory was refused, or the heap and what lies outside it
// passed their cap together, and NameSmMemoryStop has yet to say which.
extern std::atomic<bool> g_sm_heap_full;
extern std::atomic<bool> g_sm_external_full;
extern std::atomic<bool> g_sm_memory_full;
inline bool SmRunsStopped() {
  return g_sm_heap_full.load(std::memory_order_relaxed) ||
         g_sm_external_full.load(std::memory_order_relaxed) ||
         g_sm_memory_full.load(std::memory_order_relaxed);
}
// Names a g_sm_memory_full stop, outside a collection: a full heap when the
// script's objects, elements and strings hold most of the memory outside the
// heap, memory for array buffers used up when array buffers and wasm
// memories do (a walk of the whole heap, once).
void NameSmMemoryStop(JSContext* cx);
// Before the first run of a script: no stop stands.
void ArmSmStops();
// After the runs stopped: collects what the script dropped, so that the
// cap's last failures do not reach later runs, and clears the stop.
void EndSmStop(JSContext* cx);

// Set when something waits for the end of a run: promise jobs queued, a
// finished wasm compilation handed over from a helper thread, or a
// collection since the targets WeakRefs keep alive were last let go. Read
// after every timed run, so inline; RunSmJobs clears it.
extern std::atomic<bool> g_sm_after_run;

// What V8 does when the outermost script returns: runs the promise jobs
// queued (and those they queue) in order, drops the finished wasm
// compilations without settling their promises (neither engine runs an
// event loop here, so V8's stay pending too), and lets go of the targets
// WeakRefs kept alive. A job's exception goes nowhere, as a microtask's on
// V8; the run's own result or exception stays. A job ended by the interrupt
// callback ends the run (*ok false, no exception) and drops the rest.
void RunSmJobs(JSContext* cx, bool* ok);
// Drops the queued jobs, before a global goes.
void DropSmJobs();
// SpiderMonkey's job queue and its hand-over from helper threads, set up as
// the context starts; at the shutdown, before the context goes, what they
// hold is let go and later hand-overs refused, and after it the queue goes.
void InstallSmJobQueue(JSContext* cx);
void RemoveSmJobQueue(JSContext* cx);
void DeleteSmJobQueue();

// One timed run of the compiled script in the entered realm, then its jobs;
// *ok whether it returned. The exception a failed run before it left pending
// is dropped first.
inline void RunSmIteration(JSContext* cx, JS::HandleScript script, JS::MutableHandleValue result,
                           bool* ok) {
  if (!*ok) JS_ClearPendingException(cx);
  *ok = JS_ExecuteScript(cx, script, result);
  if (g_sm_after_run.load(std::memory_order_relaxed)) RunSmJobs(cx, ok);
}

// Ends the script that runs now (from any thread): its run fails with no
// exception and the loop goes on with the next run.
void InterruptSmRun();

// The string as one-byte text (one_byte_text.h). At most capacity - 1
// characters, then a NUL; returns the number written, or -1 when
// SpiderMonkey cannot read the string.
int WriteSmOneByteText(JSContext* cx, JSString* s, char* out, size_t capacity);
// The same of the whole string; false when it cannot be read.
bool SmOneByteText(JSContext* cx, JSString* s, std::string* text);

// Drops the strings the bindings keep; before the context goes away.
void ReleaseSmBindings();
