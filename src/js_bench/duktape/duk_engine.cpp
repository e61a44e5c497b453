// Duktape behind the engine interface (js_engine.h). Each global is a heap
// of its own, made when it opens and destroyed when it closes.
//
// The open heap's stack holds [ compiled last ]: the compiled script, then
// the last run's result or error (or [ error ] after a failed compile); for
// call_into, [ f ].
#include <cstdint>
#include <cstring>
#include <string>

#include "duk_internal.h"
#include "host_state.h"
#include "run_watchdog.h"
#include "js_engine.h"
#include "mono_clock.h"

const char kJsEngineName[] = "Duktape";
// Debian's own libduktape, without the execution check, has rows of its own.
#ifdef TALLYRIG_DUK_NO_CHECK
const char kJsEngineRows[] = "duktape-nocheck";
#else
const char kJsEngineRows[] = "duktape";
#endif

static bool g_started = false;
static bool g_shut_down = false;  // after which it does not start again
static size_t g_heaps_cap = 0;  // for every heap; 0 takes DefaultDukHeapCap()
static duk_context* g_ctx = nullptr;
static DukHeapCount* g_count = nullptr;  // g_ctx's
static duk_int_t g_status = DUK_EXEC_SUCCESS;  // the last run's

size_t DukHeapsCap() { return g_heaps_cap; }

// Duktape needs no room beside its heap, which counts against the scripts'
// budget.
size_t JsEngineRoom() { return 0; }

// Duktape has nothing to start: this only keeps the heaps' cap. It runs on
// the calling thread alone and its collector goes by counts, never a clock,
// so limits.predictable changes nothing.
bool StartJsEngine(const JsLimits& limits) {
  if (g_shut_down) return false;
  if (!g_started) g_heaps_cap = limits.heap_bytes;
  g_started = true;
  return true;
}

void ShutdownJsEngine() {
  JsCloseGlobal();
  g_shut_down = true;
}

void JsInterruptRun() { g_duk_stop_requested.store(true, std::memory_order_relaxed); }

bool JsOpenGlobal(JsGlobals globals) {
  JsCloseGlobal();
  g_duk_stop_requested.store(false, std::memory_order_relaxed);
  bool plain = globals == JsGlobals::kPlain;
  g_ctx = NewDukHeap(g_heaps_cap, !plain);
  if (g_ctx == nullptr) return false;
  g_count = DukCountOf(g_ctx);
  g_status = DUK_EXEC_SUCCESS;
  if (!plain) {
    ResetHostState();
    return true;
  }
  int64_t threw = 0;
  bool ok = JsCompileScript(kPlainGlobals, strlen(kPlainGlobals), "globals.js") &&
            JsRunScript(1, &threw) == 1 && threw == 0;
  duk_set_top(g_ctx, 0);  // [ ]
  return ok;
}

void JsCloseGlobal() {
  if (g_ctx == nullptr) return;
  DestroyDukHeap(g_ctx);
  g_ctx = nullptr;
  g_count = nullptr;
}

bool JsCompileScript(const char* text, size_t length, const char* name) {
  duk_set_top(g_ctx, 0);  // [ ]
  if (CompileDukScript(g_ctx, text, length, name) != 0) return false;  // [ error ]
  duk_push_undefined(g_ctx);  // [ compiled undefined ]
  g_status = DUK_EXEC_SUCCESS;
  return true;
}

// Duktape generates no code: it is an interpreter only.
bool JsJitOff() { return true; }

// Debian's libduktape has no execution check: nothing stops a running script.
const bool kJsRunsStoppable = kDukStopCheck;

// After a stoppable run: a stop the watchdog asked for ends that run only,
// where it would end every later run of the heap.
static void DisarmDukRun() {
  DisarmRunWatchdog();
  g_duk_stop_requested.store(false, std::memory_order_relaxed);
}

// The program's loop (Arm and Disarm NoRunArm), or the stoppable rows' with
// the run watchdog armed around each run.
template <void (*Arm)(), void (*Disarm)()>
static int RunScript(int runs, int64_t* threw) {
  duk_context* ctx = g_ctx;
  const DukHeapCount* count = g_count;
  int made = 0;
  for (; made < runs && !count->exhausted; ++made) {
    Arm();
    g_status = RunDukIteration(ctx);
    Disarm();
    if (g_status != DUK_EXEC_SUCCESS) ++*threw;
  }
  return made;
}

int JsRunScript(int runs, int64_t* threw) { return RunScript<NoRunArm, NoRunArm>(runs, threw); }

int JsRunScriptStoppable(int runs, int64_t* threw) {
  return RunScript<ArmRunWatchdog, DisarmDukRun>(runs, threw);
}

JsStop JsRunsStopped() {
  return g_count != nullptr && g_count->exhausted ? JsStop::kHeapFull : JsStop::kNone;
}

JsText JsLastResult(std::string* text) {
  if (g_status != DUK_EXEC_SUCCESS) return JsText::kThrew;
  if (duk_is_undefined(g_ctx, -1)) return JsText::kNone;
  return DukOneByteText(g_ctx, text) ? JsText::kText : JsText::kUnconvertible;
}

JsText JsLastException(std::string* text) {
  return DukOneByteText(g_ctx, text) ? JsText::kText : JsText::kUnconvertible;
}

// ---- tallyrig-precise's new_state and call_into ----

// A heap made as the program makes its own (its allocator and cap, the host
// bindings on its global), then destroyed.
bool JsNewState() {
  duk_context* ctx = NewDukHeap(g_heaps_cap, true);
  if (ctx == nullptr) return false;
  DestroyDukHeap(ctx);
  return true;
}

// What a fresh heap holds by its allocator's count, the count its cap is
// held to.
size_t JsStateBytes() {
  duk_context* ctx = NewDukHeap(g_heaps_cap, true);
  if (ctx == nullptr) return 0;
  size_t bytes = DukCountOf(ctx)->used;
  DestroyDukHeap(ctx);
  return bytes;
}

// The error at the top of the stack as text after what, popped.
static void TakeError(const char* what, std::string* why) {
  std::string text;
  if (!DukOneByteText(g_ctx, &text)) text.clear();
  duk_pop(g_ctx);
  *why = std::string(what) + text;
}

bool JsPrepareCallInto(const char* source, std::string* why) {
  duk_context* ctx = g_ctx;
  duk_set_top(ctx, 0);
  if (CompileDukScript(ctx, source, strlen(source), "call_into.js") != 0 ||
      duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
    TakeError("the definition of f failed: ", why);
    return false;
  }
  duk_pop(ctx);                     // [ ]
  duk_get_global_string(ctx, "f");  // [ f ]
  if (!duk_is_function(ctx, 0)) {
    *why = "the script defines no function f";
    return false;
  }
  return true;
}

// f(a) through duk_pcall, which catches what f throws.
bool JsCallInto(int32_t a, int32_t* result, std::string* why) {
  duk_context* ctx = g_ctx;
  duk_dup(ctx, 0);       // [ f f ]
  duk_push_int(ctx, a);  // [ f f a ]
  if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {  // [ f result-or-error ]
    TakeError("f threw: ", why);
    return false;
  }
  double value = duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : 0.5;
  duk_pop(ctx);  // [ f ]
  if (!(value >= INT32_MIN && value <= INT32_MAX) || value != static_cast<int32_t>(value)) {
    *why = "f returned no 32-bit integer";
    return false;
  }
  *result = static_cast<int32_t>(value);
  return true;
}

// ---- tallyrig-precise's latency row ----

// JsRunScript's loop with a clock reading after each run.
int JsRunScriptStamped(int runs, int64_t* threw, int64_t* stamps) {
  g_next_stamp = stamps;
  return RunScript<NoRunArm, StampRun>(runs, threw);
}

// The open global's heap, for the latency row's collection log
// (duk_collections.cpp); nullptr while none is open.
duk_context* DukOpenContext() { return g_ctx; }
