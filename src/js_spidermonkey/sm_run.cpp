#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <jsfriendapi.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/RootingAPI.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>

#include "host_state.h"
#include "js_lines.h"
#include "js_script.h"
#include "memory_budget.h"
#include "report.h"
#include "sm_bench.h"
#include "sm_internal.h"

JSContext* g_sm_context = nullptr;

static bool g_sm_initialized = false;  // JS_Init ran
static bool g_sm_shut_down = false;    // JS_ShutDown ran, which cannot be undone
static JS::PersistentRootedObject* g_sm_global = nullptr;

// What SpiderMonkey maps besides its heap and JIT code: the library, its
// helper threads' stacks and their malloc arenas (measured: some 270 MB).
constexpr size_t kEngineAddressSpace = size_t{512} << 20;
constexpr size_t kJitReservation = size_t{2} << 30;
// The least heap a script gets, whatever the address space left.
constexpr size_t kMinimumHeapCap = size_t{64} << 20;

// The native stack a script may use: V8's order (about 1 MB), far below the
// main thread's 8 MB, so that a deep recursion fails in the script.
constexpr size_t kSpiderMonkeyStackQuota = 1024 * 1024;

// A heap whose live data stays above this fraction of the cap after a full
// collection is full: SpiderMonkey would collect again on nearly every
// allocation (minutes at a few hundred megabytes) before it finally failed.
constexpr double kHeapFullFraction = 0.75;

static size_t g_heap_cap = 0;
static size_t g_external_budget = 0;
std::atomic<bool> g_sm_heap_full{false};
std::atomic<bool> g_sm_external_full{false};
// Set after each full collection: the interrupt callback then counts the
// memory outside the heap (reading it runs a getter, which the collector's
// callback may not).
static std::atomic<bool> g_count_external{false};
// Asked for by InterruptSpiderMonkeyRun: the running script ends.
static std::atomic<bool> g_run_interrupted{false};
// SpiderMonkey's own count of what its objects hold outside the heap, array
// buffers' and wasm memories' bytes among them: the mallocBytes getter of
// its memory information object, made in the current global.
static JS::PersistentRootedObject* g_memory_info = nullptr;

static bool ExternalMemoryPastBudget(JSContext* cx) {
  JS::RootedValue bytes(cx);
  if (!JS_GetProperty(cx, *g_memory_info, "mallocBytes", &bytes)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return bytes.isNumber() && bytes.toNumber() > static_cast<double>(g_external_budget);
}

// SpiderMonkey allocates array buffers and wasm memories itself and lets no
// embedder refuse them; it does count them. Garbage is let go on a helper
// thread after a collection, so a count past the budget is taken again after
// one more full collection; past the budget still, the runs stop.
static void CountExternalMemory(JSContext* cx) {
  if (g_memory_info == nullptr || g_memory_info->get() == nullptr) return;
  JSAutoRealm realm(cx, *g_memory_info);
  if (!ExternalMemoryPastBudget(cx)) return;
  JS_GC(cx);
  g_count_external.store(false, std::memory_order_relaxed);
  if (ExternalMemoryPastBudget(cx)) g_sm_external_full.store(true, std::memory_order_relaxed);
}

// SpiderMonkey calls this for its own reasons too (collections, Atomics.wait
// wake-ups), so it ends the script only when one of the flags asks for it.
static bool JsInterrupt(JSContext* cx) {
  if (g_count_external.exchange(false, std::memory_order_relaxed)) CountExternalMemory(cx);
  if (g_run_interrupted.exchange(false, std::memory_order_relaxed)) return false;
  return !SpiderMonkeyRunsStopped();
}

static bool HeapNearlyFull(JSContext* cx) {
  return static_cast<double>(JS_GetGCParameter(cx, JSGC_BYTES)) >=
         kHeapFullFraction * static_cast<double>(g_heap_cap);
}

// Every allocation that fails for good ends the runs: as a full heap when the
// heap is nearly at its cap, otherwise as memory outside it used up (malloc
// or address space refused an array buffer, a wasm memory's reservation, a
// large array's elements).
static void JsOutOfMemory(JSContext* cx, void*) {
  if (HeapNearlyFull(cx)) {
    g_sm_heap_full.store(true, std::memory_order_relaxed);
  } else {
    g_sm_external_full.store(true, std::memory_order_relaxed);
  }
  JS_RequestInterruptCallback(cx);
}

static void JsGcCallback(JSContext* cx, JSGCStatus status, JS::GCReason, void*) {
  if (status != JSGC_END) return;
  if (HeapNearlyFull(cx)) g_sm_heap_full.store(true, std::memory_order_relaxed);
  g_count_external.store(true, std::memory_order_relaxed);
  JS_RequestInterruptCallback(cx);
}

void InterruptSpiderMonkeyRun() {
  g_run_interrupted.store(true, std::memory_order_relaxed);
  JS_RequestInterruptCallback(g_sm_context);
}

// Address space the process may still map: RLIMIT_AS less what is mapped
// now; SIZE_MAX without a limit.
static size_t FreeAddressSpace() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t mapped = 0;
  if (FILE* statm = fopen("/proc/self/statm", "r")) {
    unsigned long pages = 0;
    if (fscanf(statm, "%lu", &pages) == 1) {
      mapped = static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }
    fclose(statm);
  }
  return limit.rlim_cur > mapped ? static_cast<size_t>(limit.rlim_cur) - mapped : 0;
}

void StartSpiderMonkey(size_t heap_limit_bytes, size_t external_budget_bytes) {
  if (g_sm_context != nullptr || g_sm_shut_down) return;
  size_t free_space = FreeAddressSpace();
  if (!g_sm_initialized) {
    // SpiderMonkey reserves 2 GiB for its JIT code when it starts, and does
    // not start without them: under a tighter address-space limit it runs
    // scripts in its interpreter alone (and has no WebAssembly).
    if (free_space < kJitReservation + 2 * kEngineAddressSpace) JS::DisableJitBackend();
    if (!JS_Init()) return;
    g_sm_initialized = true;
    free_space = FreeAddressSpace();
  }
  // The collector cannot fail to get a chunk while it moves objects out of the
  // nursery, so the cap leaves the rest of the address space room.
  size_t room = free_space > kEngineAddressSpace ? free_space - kEngineAddressSpace : 0;
  size_t cap = heap_limit_bytes != 0 ? heap_limit_bytes : kSpiderMonkeyHeapCap;
  // JSGC_MAX_BYTES is 32-bit.
  g_heap_cap = std::min(std::max(std::min(cap, room / 2), kMinimumHeapCap), size_t{0xFFFFFFFF});
  g_external_budget = external_budget_bytes != 0 ? external_budget_bytes : ScriptMemoryBudget();
  JSContext* cx = JS_NewContext(static_cast<uint32_t>(g_heap_cap));
  if (cx == nullptr) return;
  JS_SetNativeStackQuota(cx, kSpiderMonkeyStackQuota);
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    return;
  }
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<uint32_t>(g_heap_cap));
  JS_AddInterruptCallback(cx, JsInterrupt);
  JS_SetGCCallback(cx, JsGcCallback, nullptr);
  JS::SetOutOfMemoryCallback(cx, JsOutOfMemory, nullptr);
  g_sm_context = cx;
}

void ShutdownSpiderMonkey() {
  if (g_sm_context != nullptr) {
    delete g_sm_global;
    g_sm_global = nullptr;
    delete g_memory_info;
    g_memory_info = nullptr;
    ReleaseSpiderMonkeyBindings();
    JS_DestroyContext(g_sm_context);
    g_sm_context = nullptr;
  }
  if (g_sm_initialized) {
    JS_ShutDown();
    g_sm_initialized = false;
    g_sm_shut_down = true;
  }
}

void ArmSpiderMonkeyStops() {
  g_sm_heap_full.store(false, std::memory_order_relaxed);
  g_sm_external_full.store(false, std::memory_order_relaxed);
  g_run_interrupted.store(false, std::memory_order_relaxed);
}

// What the script holds stays in the global; what it dropped goes now, so
// that the cap's last-ditch failures do not reach later runs.
void EndSpiderMonkeyStop(JSContext* cx) {
  JS_GC(cx);
  g_sm_heap_full.store(false, std::memory_order_relaxed);
  g_sm_external_full.store(false, std::memory_order_relaxed);
}

// The pending exception's text as the run's last line; a run ended by the
// interrupt callback has none.
static void PrintPendingException(JSContext* cx) {
  JS::RootedValue exception(cx);
  bool pending = JS_GetPendingException(cx, &exception);
  JS_ClearPendingException(cx);
  JS::RootedString text(cx, pending ? JS::ToString(cx, exception) : nullptr);
  std::string one_byte;
  if (text == nullptr || !OneByteText(cx, text, &one_byte)) {
    JS_ClearPendingException(cx);
    PrintJsExceptionUnconvertible();
    return;
  }
  PrintJsException(one_byte);
}

// The source as V8 reads it: UTF-8, each invalid byte as U+FFFD. Compiling
// UTF-8 directly would refuse such bytes as a syntax error.
JSScript* CompileSpiderMonkeyScript(JSContext* cx, const char* text, size_t length,
                                    const char* name) {
  size_t units = 0;
  JS::UniqueTwoByteChars chars(
      JS::LossyUTF8CharsToNewTwoByteCharsZ(cx, JS::UTF8Chars(text, length), &units, js::MallocArena)
          .get());
  if (!chars) return nullptr;
  JS::SourceText<char16_t> source;
  if (!source.init(cx, std::move(chars), units)) return nullptr;
  JS::CompileOptions options(cx);
  options.setFileAndLine(name, 1);
  return JS::Compile(cx, options, source);
}

// Compiles the text once and runs it iterations times in global, then prints
// the report line and the last run's exception or result.
static void ExecuteScript(JSContext* cx, JS::HandleObject global, const char* text, size_t length,
                          int iterations) {
  JSAutoRealm realm(cx, global);
  ArmSpiderMonkeyStops();
  JS::RootedScript script(cx, CompileSpiderMonkeyScript(cx, text, length, kJsScriptName));
  if (script == nullptr) {
    PrintPendingException(cx);
    return;
  }

  // Only the last run's result is kept; each earlier one is garbage.
  JS::RootedValue result(cx);
  bool ok = true;
  boost::posix_time::ptime start = TakeTime();
  for (int i = 0; i < iterations && !SpiderMonkeyRunsStopped(); ++i) {
    RunSpiderMonkeyIteration(cx, script, &result, &ok);
  }
  boost::posix_time::ptime end = TakeTime();
  ReportElapsed("SpiderMonkey total execution time:", start, end);

  if (SpiderMonkeyRunsStopped()) {
    JS_ClearPendingException(cx);
    // A full heap first: memory outside it may be out of room for the same
    // reason.
    PrintJsException(g_sm_heap_full.load(std::memory_order_relaxed) ? kJsHeapStop
                                                                    : kExternalMemoryStop);
    EndSpiderMonkeyStop(cx);
    return;
  }
  if (!ok) {
    PrintPendingException(cx);
    return;
  }
  if (result.isUndefined()) return;
  JS::RootedString string(cx, JS::ToString(cx, result));
  std::string one_byte;
  if (string == nullptr || !OneByteText(cx, string, &one_byte)) {
    JS_ClearPendingException(cx);
    PrintJsResultUnconvertible();
    return;
  }
  PrintJsResult(one_byte);
}

// An earlier global (one process, several runs: tests) and what it holds go
// before the next one counts its memory.
static void DropProgramGlobal(JSContext* cx) {
  if (g_sm_global == nullptr) return;
  g_sm_global->set(nullptr);
  g_memory_info->set(nullptr);
  JS_GC(cx);
}

JSObject* NewProgramSpiderMonkeyGlobal(JSContext* cx) {
  DropProgramGlobal(cx);
  JSObject* global = NewSpiderMonkeyGlobal(cx);
  if (global == nullptr) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  // The global stays until the next one or the shutdown.
  if (g_sm_global == nullptr) g_sm_global = new JS::PersistentRootedObject(cx);
  g_sm_global->set(global);
  if (g_memory_info == nullptr) g_memory_info = new JS::PersistentRootedObject(cx);
  {
    JSAutoRealm realm(cx, global);
    g_memory_info->set(js::gc::NewMemoryInfoObject(cx));
  }
  JS_ClearPendingException(cx);
  return global;
}

void RunSpiderMonkeyBenchmark(int iterations) {
  StartSpiderMonkey();
  size_t length = 0;
  char* text = ReadJsScript(&length);
  JSContext* cx = g_sm_context;
  if (cx != nullptr && text == NULL) DropProgramGlobal(cx);
  JSObject* global = text != NULL && cx != nullptr ? NewProgramSpiderMonkeyGlobal(cx) : nullptr;
  if (global == nullptr) {
    free(text);
    PrintUnableToExecute();
    return;
  }
  ResetHostState();
  ExecuteScript(cx, *g_sm_global, text, length, iterations);
  free(text);
}
