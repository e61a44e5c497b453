// The JavaScript benchmark on Duktape: script.js compiled once and run
// iterations times in one global. For the program, its tests and its fuzzer.
//
// Duktape's errors unwind C code with longjmp: a function Duktape calls, or
// that calls Duktape where it may throw, keeps no object with a destructor
// alive across such a call.
#pragma once

#include <atomic>
#include <cstddef>

#include <duktape.h>

// Each run gets a heap of its own, made on the program's allocator and
// destroyed when the run ends. It may hold at most 2 GiB (V8's heap limit
// here is of that order), or ScriptMemoryBudget() when that is lower.
size_t DefaultDuktapeHeapCap();

// RunJsBenchmark on Duktape, with a heap of at most heap_cap_bytes (for
// tests; 0 takes DefaultDuktapeHeapCap()). When the heap cannot take an
// allocation, the running script is stopped (even one that catches the
// error), no later run starts, and the last line is kJsHeapStop.
void RunDuktapeBenchmark(int iterations, size_t heap_cap_bytes = 0);

// The heap a run uses, made as RunDuktapeBenchmark makes it: on the
// program's allocator, capped at heap_cap_bytes (0 takes
// DefaultDuktapeHeapCap()), with the host bindings on its global when
// bindings is set; an empty stack. nullptr when there is no memory for it.
// One such heap at a time; DestroyDuktapeHeap lets it go.
duk_context* NewDuktapeHeap(size_t heap_cap_bytes, bool bindings);
void DestroyDuktapeHeap(duk_context* ctx);
// The bytes the heap holds by its allocator's count (what its cap counts).
size_t DuktapeHeapBytes();

// Compiles text once under the name, as script.js is compiled: the compiled
// function, or the error, at the top of the stack; 0 when it compiled.
duk_int_t CompileDuktapeScript(duk_context* ctx, const char* text, size_t length, const char* name);

// Set at the first allocation refused, for the rest of the heap's run: from
// then on the running script is stopped and no later run starts. Read in the
// timed loops, so inline.
extern bool g_duk_heap_exhausted;
inline bool DuktapeHeapExhausted() { return g_duk_heap_exhausted; }

// One timed run: the value at the top of the stack (the last run's result or
// error) is dropped, and the compiled script at index 0 called protected.
// Returns duk_pcall's status.
inline duk_int_t RunDuktapeIteration(duk_context* ctx) {
  duk_pop(ctx);
  duk_dup(ctx, 0);
  return duk_pcall(ctx, 0);
}

// Set from any thread, the running script stops at Duktape's next check with
// a RangeError ("execution timeout") that no catch keeps; the loop goes on
// with the next run, which stops the same way while it stays set. For the
// fuzzer's watchdog; the program never sets it.
extern std::atomic<bool> g_duk_stop_requested;

// Makes the running script's thread take Duktape's stop check before its
// next instruction (duktape_build.cpp). Only from the thread running ctx.
extern "C" void JsDukCheckSoon(duk_context* ctx);

// The host bindings on the global object at the top of ctx's stack: plus,
// print, and user and x as accessor properties. Throws on Duktape's errors.
void DefineDuktapeBindings(duk_context* ctx);
// Forgets the user string kept in the heap; before the heap goes away.
void ReleaseDuktapeBindings();

// UTF-8 text as Duktape wants a string's bytes: CESU-8, each character past
// U+FFFF as its two surrogates; bytes that are not UTF-8 become U+FFFD, as
// NextUtf8Char reads them. Writes at most capacity bytes, whole characters
// only, and returns how many. kCesu8PerByte * length bytes always suffice.
constexpr size_t kCesu8PerByte = 3;
size_t Utf8ToCesu8(const char* bytes, size_t length, char* out, size_t capacity);
