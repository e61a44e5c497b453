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
// ScriptMemoryBudget()): the runs stop once a full collection leaves more.
// With no_jit, JS::DisableJitBackend before JS_Init (no executable memory
// mapped: no baseline interpreter, JITs, regular expression JIT or
// WebAssembly) and the JIT options off on the context.
void StartSpiderMonkey(size_t heap_limit_bytes = 0, size_t external_budget_bytes = 0,
                       bool no_jit = false);
// Whether the context's JIT options, read back, have every JIT off.
bool SmJitOff();
// Drops the global and the context and shuts SpiderMonkey down, which cannot
// be undone.
void ShutdownSpiderMonkey();

// The heap cap when none is given: the order of V8's heap limit (some 4 GB
// on a machine of this size; its heap is full at about 2 GB of objects).
// SpiderMonkey's own default (32 MiB) stops many ordinary scripts.
constexpr size_t kSmHeapCap = size_t{2} << 30;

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
extern std::atomic<bool> g_sm_heap_full;
extern std::atomic<bool> g_sm_external_full;
inline bool SmRunsStopped() {
  return g_sm_heap_full.load(std::memory_order_relaxed) ||
         g_sm_external_full.load(std::memory_order_relaxed);
}
// Before the first run of a script: no stop stands.
void ArmSmStops();
// After the runs stopped: collects what the script dropped, so that the
// cap's last failures do not reach later runs, and clears the stop.
void EndSmStop(JSContext* cx);

// One timed run of the compiled script in the entered realm, *ok whether it
// returned; the exception a failed run before it left pending is dropped
// first.
inline void RunSmIteration(JSContext* cx, JS::HandleScript script, JS::MutableHandleValue result,
                           bool* ok) {
  if (!*ok) JS_ClearPendingException(cx);
  *ok = JS_ExecuteScript(cx, script, result);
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
