// SpiderMonkey's benchmark pieces, for its program, its tests and its fuzzer.
// Users of this header link SpiderMonkey themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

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
