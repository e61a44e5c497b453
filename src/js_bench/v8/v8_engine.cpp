// V8 behind the engine interface (js_engine.h).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_state.h"
#include "js_engine.h"
#include "mono_clock.h"
#include "v8_internal.h"
#include "v8_memory.h"

const char kJsEngineName[] = "V8";
const char kJsEngineRows[] = "v8";

// What the open global holds between the interface's calls: the context
// itself is g_context, entered while open.
static bool g_open = false;
static HeapExhaustion* g_heap = nullptr;
static v8::Global<v8::Script> g_script;
static v8::Global<v8::UnboundScript> g_unbound;
static bool g_rebind = false;
static bool g_ran = false;
// The last run's result, or its exception (or a failed compile's).
static v8::Global<v8::Value> g_result;
static v8::Global<v8::Value> g_exception;
static bool g_last_threw = false;
// The runs stopped before a run for memory outside the heap.
static bool g_external_stop = false;
static v8::Global<v8::Function> g_callee;  // call_into's f

size_t JsEngineRoom() { return V8Room(); }

bool StartJsEngine(const JsLimits& limits) {
  StartV8(limits.heap_bytes, limits.external_bytes, limits.no_jit, limits.predictable);
  return g_isolate != nullptr;
}

void ShutdownJsEngine() {
  JsCloseGlobal();
  ShutdownV8();
}

// Set once JsInterruptRun has asked V8 to terminate, until the stoppable
// loop has let the termination go.
static std::atomic<bool> g_v8_interrupted{false};

void JsInterruptRun() {
  if (g_isolate == nullptr) return;
  g_isolate->TerminateExecution();
  g_v8_interrupted.store(true, std::memory_order_relaxed);
}

// After each stoppable run: the watchdog disarmed, and a termination it
// asked for ends with that run. V8 keeps a termination until the outermost
// TryCatch goes (the loop's, around all its runs), and one asked for as the
// run ended waits for the next: either would fail every later run.
static void EndV8StoppableRun() {
  DisarmRunWatchdog();
  if (g_v8_interrupted.load(std::memory_order_relaxed)) {
    g_v8_interrupted.store(false, std::memory_order_relaxed);
    g_isolate->CancelTerminateExecution();
  }
}

// Enters context as the open global.
static void Open(v8::Local<v8::Context> context) {
  g_context.Reset(g_isolate, context);
  context->Enter();
  g_open = true;
  g_heap = new HeapExhaustion(g_isolate);
  // A stop asked for while no script ran does not reach these runs.
  g_isolate->CancelTerminateExecution();
  ForgetExternalRefusal();
  g_last_threw = false;
  g_external_stop = false;
}

bool V8OpenGlobal(BindingStyle style) {
  JsCloseGlobal();
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context;
  if (!NewBenchmarkContext(g_isolate, style).ToLocal(&context)) return false;
  Open(context);
  ResetHostState();
  return true;
}

bool JsOpenGlobal(JsGlobals globals) {
  if (globals == JsGlobals::kProgram) return V8OpenGlobal(BindingStyle::kAccessor);
  JsCloseGlobal();
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = v8::Context::New(g_isolate);
  if (context.IsEmpty()) return false;
  Open(context);
  if (!JsCompileScript(kPlainGlobals, strlen(kPlainGlobals), "globals.js")) return false;
  int64_t threw = 0;
  JsRunScript(1, &threw);
  return threw == 0;
}

void JsCloseGlobal() {
  if (!g_open) return;
  g_callee.Reset();
  g_script.Reset();
  g_unbound.Reset();
  g_result.Reset();
  g_exception.Reset();
  {
    v8::HandleScope scope(g_isolate);
    g_context.Get(g_isolate)->Exit();
  }
  if (g_heap->exhausted) {
    // The full heap is the global's: it goes now, collected while the room
    // granted still stands, so that the rows after this one start in a
    // heap with room again rather than in V8's fatal out-of-memory.
    g_context.Reset();
    g_isolate->LowMemoryNotification();
  }
  // Cancels a termination the heap's exhaustion left.
  delete g_heap;
  g_heap = nullptr;
  g_open = false;
}

bool JsCompileScript(const char* text, size_t length, const char* name) {
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::TryCatch try_catch(g_isolate);
  g_exception.Reset();
  v8::Local<v8::String> source;
  CompiledScript compiled;
  if (!NewSourceString(g_isolate, text, length).ToLocal(&source) ||
      !CompileScript(g_isolate, context, source,
                     v8::String::NewFromUtf8(g_isolate, name).ToLocalChecked(), &compiled)) {
    if (try_catch.HasCaught()) g_exception.Reset(g_isolate, try_catch.Exception());
    return false;
  }
  g_script.Reset(g_isolate, compiled.script);
  g_unbound.Reset(g_isolate, compiled.unbound);
  g_rebind = compiled.rebind;
  g_ran = false;
  return true;
}

bool JsJitOff() { return V8Jitless(); }

const bool kJsRunsStoppable = true;

// The program's loop (Arm and Disarm NoRunArm), or the stoppable rows' with
// the run watchdog armed around each run.
template <void (*Arm)(), void (*Disarm)()>
static int RunScript(int runs, int64_t* threw) {
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::TryCatch try_catch(g_isolate);
  CompiledScript compiled;
  compiled.script = g_script.Get(g_isolate);
  compiled.unbound = g_unbound.Get(g_isolate);
  compiled.rebind = g_rebind;
  compiled.ran = g_ran;

  // All runs but the last let go of what they returned; the last one's
  // result stays, as the program prints it.
  int made = RunV8Discarding<Arm, Disarm>(&compiled, context, *g_heap, runs - 1, threw);
  bool stopped = made < runs - 1 || g_heap->exhausted || ExternalRefusalStands();
  if (!stopped && runs > 0) {
    v8::Local<v8::Value> result;
    ++made;
    Arm();
    g_last_threw = !RunV8Iteration(&compiled, context).ToLocal(&result);
    Disarm();
    if (g_last_threw) {
      ++*threw;
      g_result.Reset();
      g_exception.Reset();
      if (!try_catch.Exception().IsEmpty()) g_exception.Reset(g_isolate, try_catch.Exception());
    } else {
      g_result.Reset(g_isolate, result);
    }
  }
  g_ran = compiled.ran;
  if (stopped && !g_heap->exhausted) g_external_stop = true;
  return made;
}

int JsRunScript(int runs, int64_t* threw) { return RunScript<NoRunArm, NoRunArm>(runs, threw); }

int JsRunScriptStoppable(int runs, int64_t* threw) {
  return RunScript<ArmRunWatchdog, EndV8StoppableRun>(runs, threw);
}

JsStop JsRunsStopped() {
  // A run that filled the heap may still have ended before its termination
  // took effect; the runs failed all the same.
  if (g_heap != nullptr && g_heap->exhausted) return JsStop::kHeapFull;
  if (g_external_stop) return JsStop::kExternalFull;
  return JsStop::kNone;
}

// value as one-byte text.
static JsText TextOf(const v8::Global<v8::Value>& value, std::string* text) {
  if (value.IsEmpty()) return JsText::kNone;
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::Local<v8::Value> local = value.Get(g_isolate);
  if (local->IsUndefined()) return JsText::kNone;
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::String> string;
  if (!local->ToString(context).ToLocal(&string)) return JsText::kUnconvertible;
  *text = V8OneByteText(g_isolate, string);
  return JsText::kText;
}

JsText JsLastResult(std::string* text) {
  if (g_last_threw) return JsText::kThrew;
  return TextOf(g_result, text);
}

JsText JsLastException(std::string* text) {
  if (g_exception.IsEmpty()) return JsText::kNone;
  // An exception that is undefined (throw undefined) still has a text.
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::String> string;
  if (!g_exception.Get(g_isolate)->ToString(context).ToLocal(&string)) {
    return JsText::kUnconvertible;
  }
  *text = V8OneByteText(g_isolate, string);
  return JsText::kText;
}

// ---- tallyrig-precise's new_state and call_into ----

bool JsNewState() {
  v8::HandleScope scope(g_isolate);
  return !NewBenchmarkContext(g_isolate).IsEmpty();
}

// The growth of the heap's live bytes by one fresh context: the growth by
// kMeasuredStates of them, kept, over their number, each count taken after
// full collections. One context's 100 KB or so alone can drown in what a
// collection under load leaves uncollected.
constexpr int kMeasuredStates = 8;
// Under load a low-memory collection now and then leaves much of what the
// timed loop dropped (10 MB or so, some 70 contexts) counted as live, and the
// next one frees it: a count is the least after kCollections of them (what is
// left can only add to the live bytes), and the growth the median of
// kMeasurements, so that one count that still holds it (a growth of 0, or
// far too large) is outvoted.
constexpr int kCollections = 4;
constexpr int kMeasurements = 3;

static size_t UsedAfterCollecting() {
  size_t least = SIZE_MAX;
  for (int i = 0; i < kCollections; ++i) {
    g_isolate->LowMemoryNotification();
    v8::HeapStatistics stats;
    g_isolate->GetHeapStatistics(&stats);
    least = std::min(least, stats.used_heap_size());
  }
  return least;
}

// One growth by kMeasuredStates contexts over their number; 0 when one
// cannot be made or the heap did not grow.
static size_t OneStateGrowth() {
  v8::HandleScope scope(g_isolate);
  size_t before = UsedAfterCollecting();
  v8::Local<v8::Context> contexts[kMeasuredStates];
  for (v8::Local<v8::Context>& context : contexts) {
    if (!NewBenchmarkContext(g_isolate).ToLocal(&context)) return 0;
  }
  size_t after = UsedAfterCollecting();
  return after > before ? (after - before) / kMeasuredStates : 0;
}

size_t JsStateBytes() {
  size_t growths[kMeasurements];
  for (size_t& growth : growths) growth = OneStateGrowth();
  std::sort(growths, growths + kMeasurements);
  return growths[kMeasurements / 2];
}

bool JsPrepareCallInto(const char* source, std::string* why) {
  int64_t threw = 0;
  if (!JsCompileScript(source, strlen(source), "call_into.js") || JsRunScript(1, &threw) != 1 ||
      threw != 0) {
    *why = "the script defines no function f";
    return false;
  }
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::Local<v8::Value> f;
  if (!context->Global()->Get(context, v8::String::NewFromUtf8Literal(g_isolate, "f")).ToLocal(&f) ||
      !f->IsFunction()) {
    *why = "the script defines no function f";
    return false;
  }
  g_callee.Reset(g_isolate, f.As<v8::Function>());
  return true;
}

bool JsCallInto(int32_t a, int32_t* result, std::string* why) {
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::Value> argv[] = {v8::Integer::New(g_isolate, a)};
  v8::Local<v8::Value> value;
  if (!g_callee.Get(g_isolate)->Call(context, v8::Undefined(g_isolate), 1, argv).ToLocal(&value)) {
    *why = "f threw";
    return false;
  }
  if (!value->IsInt32()) {
    *why = "f returned no 32-bit integer";
    return false;
  }
  *result = value.As<v8::Int32>()->Value();
  return true;
}

// ---- tallyrig-precise's latency row ----

// JsRunScript's loop with a clock reading after each run.
int JsRunScriptStamped(int runs, int64_t* threw, int64_t* stamps) {
  g_next_stamp = stamps;
  return RunScript<NoRunArm, StampRun>(runs, threw);
}
