// Duktape's side of the JavaScript benchmark: its heap on the program's
// allocator, its stop check, bindings and compile, which the engine interface
// (duk_engine.cpp) is made of, for Duktape's own tests.
//
// Duktape's errors unwind C code with longjmp: a function Duktape calls, or
// that calls Duktape where it may throw, keeps no object with a destructor
// alive across such a call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <duktape.h>

// The heap's cap when none is given: 512 MiB, or ScriptMemoryBudget() when
// that is lower. Duktape fills it in seconds (docs/limits.md).
size_t DefaultDukHeapCap();

// ---- The heap's allocator (duk_memory.cpp) ----

// One heap's count, its allocator's user data: what the heap holds against
// its cap, and what it was ever given (for tallyrig-precise's bytes and
// allocations per run).
struct DukHeapCount {
  size_t cap = 0;
  // Once the heap is exhausted it may take this much more past the cap.
  size_t room = 0;
  size_t used = 0;
  // Set at the first allocation refused, for the rest of the heap's run:
  // from then on the running script is stopped and no later run starts.
  bool exhausted = false;
  duk_context* ctx = nullptr;  // once the heap is made
  uint64_t given = 0;   // bytes: new blocks, and what blocks grew by
  uint64_t grants = 0;  // new blocks and growths
};
// A count for a heap capped at cap_bytes; nullptr without memory.
DukHeapCount* NewDukHeapCount(size_t cap_bytes);
void DeleteDukHeapCount(DukHeapCount* count);
// The count of the heap ctx belongs to.
DukHeapCount* DukCountOf(duk_context* ctx);

// Duktape's allocation functions on malloc, each block's size in front of it,
// so that the heap's bytes are counted against its cap; udata is the heap's
// DukHeapCount. A block that is resized counts at its new size.
void* DukAlloc(void* udata, duk_size_t size);
void* DukRealloc(void* udata, void* ptr, duk_size_t size);
void DukFree(void* udata, void* ptr);

// ---- The heap's life and its runs (duk_run.cpp) ----

// A heap on the program's allocator, capped at heap_cap_bytes (0 takes
// DefaultDukHeapCap()), with the host bindings on its global when bindings
// is set; an empty stack. nullptr when there is no memory for it. Heaps alive
// at once each keep their own count; DestroyDukHeap lets one go.
duk_context* NewDukHeap(size_t heap_cap_bytes, bool bindings);
// The open global's heap (duk_engine.cpp); nullptr while none is open.
duk_context* DukOpenContext();
// The cap every heap of the engine takes (0: DefaultDukHeapCap()).
size_t DukHeapsCap();
void DestroyDukHeap(duk_context* ctx);

// Compiles text once under the name, as script.js is compiled. Stack: [ ... ]
// -> [ ... compiled ] when it compiled (0), or [ ... error ].
duk_int_t CompileDukScript(duk_context* ctx, const char* text, size_t length, const char* name);

// One timed run. Stack: [ compiled last ] -> [ compiled result-or-error ]:
// the last run's value is dropped and the compiled script at index 0 called
// protected. Returns duk_pcall's status.
inline duk_int_t RunDukIteration(duk_context* ctx) {
  duk_pop(ctx);
  duk_dup(ctx, 0);
  return duk_pcall(ctx, 0);
}

// The value at the top of the stack as one-byte text into *text; false, with
// the stack as it was, when it cannot be made a string.
bool DukOneByteText(duk_context* ctx, std::string* text);

// Set from any thread, the running script stops at Duktape's next check with
// a RangeError ("execution timeout") that no catch keeps; so does every later
// run while it stays set. For watchdogs (JsInterruptRun); the program never
// sets it.
extern std::atomic<bool> g_duk_stop_requested;

// Whether the Duktape linked has the execution check (DukStopCheck): the
// program's build does; Debian's own libduktape, which
// tallyrig_js_duktape_nocheck links (TALLYRIG_DUK_NO_CHECK), does not, and
// there nothing stops a running script.
#ifdef TALLYRIG_DUK_NO_CHECK
constexpr bool kDukStopCheck = false;
#else
constexpr bool kDukStopCheck = true;
#endif

// Makes the running script's thread take Duktape's stop check before its
// next instruction (duktape_build.cpp). Only from the thread running ctx.
extern "C" void DukCheckSoon(duk_context* ctx);

// ---- Bindings (duk_bindings.cpp) ----

// The host bindings on the global object at the top of ctx's stack: plus,
// print, and user and x as accessor properties. Throws on Duktape's errors.
void DefineDukBindings(duk_context* ctx);
// Forgets the user string kept in the heap; before the heap goes away.
void ReleaseDukBindings();
// The user string a heap's getter keeps (in the heap's stash) and the write
// count it was made at: one heap's at a time. A host running several heaps
// takes the running one's out and puts the next one's in (the states rows).
struct DukUserCache {
  void* string = nullptr;
  uint64_t writes = 0;
};
DukUserCache TakeDukUserCache();
void PutDukUserCache(const DukUserCache& cache);
