// V8's side of the JavaScript benchmark: its start, bindings, heap and the
// run loop the engine interface (v8_engine.cpp) is made of, for V8's own
// tests and tallyrig-precise's binding-style rows. tallyrig_js_v8 brings V8's
// headers and library to the targets that link it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <v8.h>

#include "run_watchdog.h"


extern v8::Isolate* g_isolate;
extern v8::Global<v8::Context> g_context;

// The text as a V8 string; empty when V8 cannot hold it. Needs a handle scope.
v8::MaybeLocal<v8::String> NewSourceString(v8::Isolate* isolate, const char* text, size_t length);

// Starts V8 once per process, and enters its isolate; StartJsEngine calls it. A non-zero limit caps
// the JavaScript heap (for tests); 0 sizes it from the machine's memory and
// the address-space limit (memory_budget.h). Array buffers and
// wasm memories together may hold external_budget_bytes (for tests; 0 takes
// ScriptMemoryBudget()); past it their allocations fail in the script as a
// RangeError.
// With jitless, V8 starts with --jitless: its interpreter alone, no code
// generated at run time (and so no WebAssembly). With predictable, it starts
// with --predictable (JsLimits::predictable).
void StartV8(size_t heap_limit_bytes = 0, size_t external_budget_bytes = 0, bool jitless = false,
             bool predictable = false);
// Whether V8 runs with --jitless, as its own flag says.
bool V8Jitless();

// Memory outside the heap. V8 collects all garbage several times before it
// lets a refused array buffer or wasm memory allocation fail, so a script
// that asks again in each of 100000 runs would take minutes: once a run is to
// start while the last refusal still stands (nothing was granted since), the
// loop stops, as after heap exhaustion, and the last line says so
// (JsStop::kExternalFull).
void ForgetExternalRefusal();
// Set by the budget's users on every refusal, cleared on every grant; read in
// the timed loops, so inline.
extern std::atomic<bool> g_external_refusal;
inline bool ExternalRefusalStands() { return g_external_refusal.load(std::memory_order_relaxed); }

// How user and x are bound to the global object. The program uses
// kAccessor; tallyrig-precise measures the others beside it. All give a
// script the same values and conversions.
enum class BindingStyle {
  kAccessor,           // SetAccessor on the global template
  kNativeData,         // SetNativeDataProperty on the global template
  kAccessorPair,       // SetAccessorProperty with getter and setter functions
  kInterceptor,        // a named property interceptor taking only user and x
  kPrototypeAccessor,  // SetAccessor on the global object's prototype
};
constexpr int kBindingStyleCount = 5;
// "accessor", "native_data", ... in the order above.
extern const char* const kBindingStyleNames[kBindingStyleCount];

// The global object template: plus, print, and user and x bound as style says.
v8::Local<v8::ObjectTemplate> CreateGlobalTemplate(v8::Isolate* isolate,
                                                   BindingStyle style = BindingStyle::kAccessor);
// A context whose global object is made from that template; empty when V8
// has no memory for it. Needs a handle scope.
v8::MaybeLocal<v8::Context> NewBenchmarkContext(v8::Isolate* isolate,
                                                BindingStyle style = BindingStyle::kAccessor);

void JsPlus(const v8::FunctionCallbackInfo<v8::Value>& args);
void JsPrint(const v8::FunctionCallbackInfo<v8::Value>& args);
void JsUserGetter(v8::Local<v8::String> property, const v8::PropertyCallbackInfo<v8::Value>& info);
void JsUserSetter(v8::Local<v8::String> property, v8::Local<v8::Value> value,
                  const v8::PropertyCallbackInfo<void>& info);
void JsXGetter(v8::Local<v8::String> property, const v8::PropertyCallbackInfo<v8::Value>& info);
void JsXSetter(v8::Local<v8::String> property, v8::Local<v8::Value> value,
               const v8::PropertyCallbackInfo<void>& info);

// Drops the handles the bindings keep; before the isolate goes away.
void ReleaseV8Bindings();

// Writes s as one-byte text (one_byte_text.h). At most capacity - 1
// characters, then a NUL; returns the number of characters written. capacity
// must be at least 1.
int WriteV8OneByteText(v8::Isolate* isolate, v8::Local<v8::String> s, char* out, int capacity);
// The same text of the whole string.
std::string V8OneByteText(v8::Isolate* isolate, v8::Local<v8::String> s);

// Opens the program's global as JsOpenGlobal(JsGlobals::kProgram) does, with
// user and x bound in the given style (tallyrig-precise's style rows).
bool V8OpenGlobal(BindingStyle style);

// Releases the context and disposes the isolate, V8 and its platform.
void ShutdownV8();

// Heap exhaustion, for as long as this object lives. By default V8 aborts the
// process when a script fills its heap; instead the running script is
// terminated, the heap is given room to unwind, and exhausted is set: the
// loop that runs the script stops there (the exhausted heap is still held by
// the context's globals, so a further run would only fill it again). On the
// way out, termination is cancelled, so later runs in the process start anew.
struct HeapExhaustion {
  explicit HeapExhaustion(v8::Isolate* isolate);
  ~HeapExhaustion();
  HeapExhaustion(const HeapExhaustion&) = delete;
  HeapExhaustion& operator=(const HeapExhaustion&) = delete;

  v8::Isolate* isolate;
  bool exhausted = false;
  size_t initial_limit = 0;  // the heap limit before any room was granted
  size_t cap = 0;            // the most room granted, in bytes of heap limit
};

// A script compiled once for the benchmark. Top-level let, const and class
// names make V8 10.2 give the script a context of its own on its first run
// and keep it in the compiled script, which a second run then reads as the
// global context and crashes on. Such a script runs the compiled script once;
// every later run takes a fresh binding of the same compiled code, which
// throws the redeclaration SyntaxError the language asks for, before its
// first statement. Other scripts run the one compiled script every time.
struct CompiledScript {
  v8::Local<v8::Script> script;
  v8::Local<v8::UnboundScript> unbound;
  bool rebind = false;  // later runs bind unbound anew
  bool ran = false;
};

// Compiles source under the name in context, which must be entered. False,
// with the exception in the caller's TryCatch, when it does not compile.
bool CompileScript(v8::Isolate* isolate, v8::Local<v8::Context> context,
                   v8::Local<v8::String> source, v8::Local<v8::String> name,
                   CompiledScript* compiled);

// One timed run of the script.
inline v8::MaybeLocal<v8::Value> RunV8Iteration(CompiledScript* compiled,
                                                v8::Local<v8::Context> context) {
  if (compiled->rebind && compiled->ran) {
    return compiled->unbound->BindToCurrentContext()->Run(context);
  }
  compiled->ran = true;
  return compiled->script->Run(context);
}

// Runs the script up to runs times, each run in a handle scope of its own so
// that nothing it returns outlives it. Stops before a run once the heap is
// exhausted or the last refusal of memory outside the heap still stands.
// Gives the number of runs made; *threw grows by those that threw. Arm and
// Disarm come before and after each run: nothing for the program's loop,
// the run watchdog for the stoppable rows (run_watchdog.h).
template <void (*Arm)() = NoRunArm, void (*Disarm)() = NoRunArm>
inline int RunV8Discarding(CompiledScript* compiled, v8::Local<v8::Context> context,
                           const HeapExhaustion& heap, int runs, int64_t* threw) {
  v8::Isolate* isolate = heap.isolate;
  int made = 0;
  for (; made < runs && !heap.exhausted && !ExternalRefusalStands(); ++made) {
    {
      v8::HandleScope run_scope(isolate);
      Arm();
      if (RunV8Iteration(compiled, context).IsEmpty()) ++*threw;
    }
    Disarm();
  }
  return made;
}
