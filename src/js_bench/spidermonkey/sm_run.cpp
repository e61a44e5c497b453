// SpiderMonkey's start and shutdown, its heap cap and the budget of memory
// outside the heap, the stops they lead to, and compiling script.js.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <thread>

#include <jsapi.h>
#include <jsfriendapi.h>

#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/MemoryMetrics.h>
#include <js/RootingAPI.h>
#include <js/SourceText.h>
#include <js/Stack.h>

#include "memory_budget.h"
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

static size_t g_sm_heap_cap = 0;
// The heap and the memory its objects hold outside it together.
static size_t g_sm_memory_cap = 0;
std::atomic<bool> g_sm_heap_full{false};
std::atomic<bool> g_sm_external_full{false};
std::atomic<bool> g_sm_memory_full{false};
// Set after each full collection: the interrupt callback then counts the
// memory outside the heap (reading it runs a getter, which the collector's
// callback may not).
static std::atomic<bool> g_count_external{false};
// Asked for by InterruptSmRun: the running script ends.
static std::atomic<bool> g_run_interrupted{false};
// SpiderMonkey's own count of what its objects hold outside the heap (arrays'
// elements, strings' characters, array buffers' and wasm memories' bytes):
// the mallocBytes getter of its memory information object, made in the
// current global.
static JS::PersistentRootedObject* g_memory_info = nullptr;

static bool MemoryPastCap(JSContext* cx) {
  JS::RootedValue bytes(cx);
  if (!JS_GetProperty(cx, *g_memory_info, "mallocBytes", &bytes)) {
    JS_ClearPendingException(cx);
    return false;
  }
  double heap = static_cast<double>(JS_GetGCParameter(cx, JSGC_BYTES));
  return bytes.isNumber() && heap + bytes.toNumber() > static_cast<double>(g_sm_memory_cap);
}

namespace {
// SpiderMonkey's measure of every object, for the bytes array buffers and
// wasm memories hold; nothing besides.
struct SmObjectSizes : JS::RuntimeStats {
  SmObjectSizes() : JS::RuntimeStats(SmMallocSizeOf) {}
  void initExtraRealmStats(JS::Realm*, JS::RealmStats*, const JS::AutoRequireNoGC&) override {}
  void initExtraZoneStats(JS::Zone*, JS::ZoneStats*, const JS::AutoRequireNoGC&) override {}
  static size_t SmMallocSizeOf(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }
};
}  // namespace

// ArrayBuffer, SharedArrayBuffer and the typed arrays (Uint8Array, ...),
// which hold their bytes themselves until their buffer is asked for.
static bool IsBufferClass(const char* name) {
  if (name == nullptr) return false;
  size_t length = strlen(name);
  bool typed = length > 5 && strcmp(name + length - 5, "Array") == 0;
  return typed || strcmp(name, "ArrayBuffer") == 0 || strcmp(name, "SharedArrayBuffer") == 0;
}

// Whether array buffers and wasm memories (shared ones too) hold more than
// the script's other objects and its strings do outside the heap, by
// SpiderMonkey's measure of every one of them: a walk of the whole heap,
// taken only once the runs stop.
static bool BuffersHoldMost(JSContext* cx) {
  SmObjectSizes sizes;
  if (!JS::CollectRuntimeStats(cx, &sizes, nullptr, false)) return false;
  const JS::ClassInfo& all = sizes.realmTotals.classInfo;
  double buffers =
      static_cast<double>(all.objectsNonHeapElementsWasm + all.objectsNonHeapElementsWasmShared);
  for (const JS::RealmStats& realm : sizes.realmStatsVector) {
    for (const JS::NotableClassInfo& c : realm.notableClasses) {
      if (IsBufferClass(c.className_.get())) {
        buffers += static_cast<double>(
            c.objectsMallocHeapElementsNormal + c.objectsMallocHeapElementsAsmJS +
            c.objectsNonHeapElementsNormal + c.objectsNonHeapElementsShared);
      }
    }
  }
  double outside = static_cast<double>(
      all.objectsMallocHeapSlots + all.objectsMallocHeapElementsNormal +
      all.objectsMallocHeapElementsAsmJS + all.objectsMallocHeapMisc +
      all.objectsNonHeapElementsNormal + all.objectsNonHeapElementsShared +
      all.objectsNonHeapElementsWasm + all.objectsNonHeapElementsWasmShared +
      sizes.zTotals.stringInfo.mallocHeapLatin1 + sizes.zTotals.stringInfo.mallocHeapTwoByte);
  return buffers >= outside - buffers;
}

void NameSmMemoryStop(JSContext* cx) {
  if (!g_sm_memory_full.exchange(false, std::memory_order_relaxed)) return;
  if (g_sm_heap_full.load(std::memory_order_relaxed) ||
      g_sm_external_full.load(std::memory_order_relaxed)) {
    return;
  }
  (BuffersHoldMost(cx) ? g_sm_external_full : g_sm_heap_full)
      .store(true, std::memory_order_relaxed);
}

// SpiderMonkey allocates array buffers, wasm memories, elements and strings'
// characters itself and lets no embedder refuse them; it does count them.
// Garbage is let go on a helper thread after a collection, so a count past
// the cap is taken again after one more full collection; past the cap still,
// the runs stop.
static void CountExternalMemory(JSContext* cx) {
  if (g_memory_info == nullptr || g_memory_info->get() == nullptr) return;
  {
    JSAutoRealm realm(cx, *g_memory_info);
    if (!MemoryPastCap(cx)) return;
    JS_GC(cx);
    g_count_external.store(false, std::memory_order_relaxed);
    if (!MemoryPastCap(cx)) return;
  }
  g_sm_memory_full.store(true, std::memory_order_relaxed);
  NameSmMemoryStop(cx);
}

// SpiderMonkey calls this for its own reasons too (collections, Atomics.wait
// wake-ups), so it ends the script only when one of the flags asks for it.
static bool SmInterrupt(JSContext* cx) {
  if (g_count_external.exchange(false, std::memory_order_relaxed)) CountExternalMemory(cx);
  if (g_sm_memory_full.load(std::memory_order_relaxed)) NameSmMemoryStop(cx);
  if (g_run_interrupted.exchange(false, std::memory_order_relaxed)) return false;
  return !SmRunsStopped();
}

static bool HeapNearlyFull(JSContext* cx) {
  return static_cast<double>(JS_GetGCParameter(cx, JSGC_BYTES)) >=
         kHeapFullFraction * static_cast<double>(g_sm_heap_cap);
}

// Every allocation that fails for good ends the runs: as a full heap when the
// heap is nearly at its cap; otherwise malloc or the address space refused
// it, and what fills is named at the next safe point (NameSmMemoryStop).
static void SmOutOfMemory(JSContext* cx, void*) {
  if (HeapNearlyFull(cx)) {
    g_sm_heap_full.store(true, std::memory_order_relaxed);
  } else {
    g_sm_memory_full.store(true, std::memory_order_relaxed);
  }
  JS_RequestInterruptCallback(cx);
}

static void SmGcCallback(JSContext* cx, JSGCStatus status, JS::GCReason, void*) {
  if (status != JSGC_END) return;
  // The WeakRef targets the script kept are let go after the run, so that a
  // later collection may take them.
  g_sm_after_run.store(true, std::memory_order_relaxed);
  if (HeapNearlyFull(cx)) g_sm_heap_full.store(true, std::memory_order_relaxed);
  g_count_external.store(true, std::memory_order_relaxed);
  JS_RequestInterruptCallback(cx);
}

// SpiderMonkey calls this when it refuses a shared array buffer or a wasm
// memory for having 1000 mapped at once, and tries once more after it: a full
// collection lets go of those the script dropped, as V8's do. Only on the
// script's thread, outside a collection.
static std::thread::id g_sm_thread;
static void SmLargeAllocationFailure() {
  JSContext* cx = g_sm_context;
  if (cx == nullptr || std::this_thread::get_id() != g_sm_thread || JS::RuntimeHeapIsBusy()) {
    return;
  }
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::SHARED_MEMORY_LIMIT);
}

void InterruptSmRun() {
  g_run_interrupted.store(true, std::memory_order_relaxed);
  JS_RequestInterruptCallback(g_sm_context);
}

size_t SmRoom() { return AddressSpaceLimit() != 0 ? kEngineAddressSpace : 0; }

// The options that generate code at run time, all 0 without a JIT.
constexpr JSJitCompilerOption kSmJitOptions[] = {
    JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, JSJITCOMPILER_BASELINE_ENABLE,
    JSJITCOMPILER_ION_ENABLE, JSJITCOMPILER_NATIVE_REGEXP_ENABLE};

bool SmJitOff() {
  for (JSJitCompilerOption option : kSmJitOptions) {
    uint32_t value = 1;
    if (!JS_GetGlobalJitCompilerOption(g_sm_context, option, &value) || value != 0) return false;
  }
  return true;
}

void StartSpiderMonkey(size_t heap_limit_bytes, size_t external_budget_bytes, bool no_jit,
                       bool predictable) {
  if (g_sm_context != nullptr || g_sm_shut_down) return;
  SetJsEngineRoom(SmRoom);
  if (!g_sm_initialized) {
    size_t free_space = FreeAddressSpace();
    // SpiderMonkey reserves 2 GiB for its JIT code when it starts, and does
    // not start without them: under a tighter address-space limit it runs
    // scripts in its interpreter alone (and has no WebAssembly).
    if (no_jit || free_space < kJitReservation + 2 * kEngineAddressSpace) JS::DisableJitBackend();
    if (!JS_Init()) return;
    g_sm_initialized = true;
  }
  // The collector cannot fail to get a chunk while it moves objects out of the
  // nursery, so the cap leaves the rest of the address space room.
  size_t room = AddressSpaceLeftBeside(kEngineAddressSpace);
  size_t cap = heap_limit_bytes != 0 ? heap_limit_bytes : kSmHeapCap;
  // JSGC_MAX_BYTES is 32-bit.
  g_sm_heap_cap = std::min(std::max(std::min(cap, room / 2), kMinimumHeapCap), size_t{0xFFFFFFFF});
  size_t external = external_budget_bytes != 0 ? external_budget_bytes : ScriptMemoryBudget();
  g_sm_memory_cap = std::min(g_sm_heap_cap + external, kSmMemoryCap);
  JSContext* cx = JS_NewContext(static_cast<uint32_t>(g_sm_heap_cap));
  if (cx == nullptr) return;
  JS_SetNativeStackQuota(cx, kSpiderMonkeyStackQuota);
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    return;
  }
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<uint32_t>(g_sm_heap_cap));
  InstallSmJobQueue(cx);
  // Atomics.wait may block the script's thread, as on V8; the interrupt
  // callback still ends it.
  JS_SetFutexCanWait(cx);
  if (no_jit) {
    for (JSJitCompilerOption option : kSmJitOptions) JS_SetGlobalJitCompilerOption(cx, option, 0);
  }
  // Ion compiles a hot script on this thread, when its count says, rather
  // than on a helper thread while the script runs on in Baseline code for as
  // long as the helper takes.
  if (predictable) JS_SetOffthreadIonCompilationEnabled(cx, false);
  JS_AddInterruptCallback(cx, SmInterrupt);
  JS_SetGCCallback(cx, SmGcCallback, nullptr);
  JS::SetOutOfMemoryCallback(cx, SmOutOfMemory, nullptr);
  g_sm_thread = std::this_thread::get_id();
  JS::SetProcessLargeAllocationFailureCallback(SmLargeAllocationFailure);
  g_sm_context = cx;
}

void ShutdownSpiderMonkey() {
  if (g_sm_context != nullptr) {
    delete g_sm_global;
    g_sm_global = nullptr;
    delete g_memory_info;
    g_memory_info = nullptr;
    ReleaseSmBindings();
    RemoveSmJobQueue(g_sm_context);
    JS_DestroyContext(g_sm_context);
    g_sm_context = nullptr;
    DeleteSmJobQueue();
  }
  if (g_sm_initialized) {
    JS_ShutDown();
    g_sm_initialized = false;
    g_sm_shut_down = true;
  }
}

void ArmSmStops() {
  g_sm_heap_full.store(false, std::memory_order_relaxed);
  g_sm_external_full.store(false, std::memory_order_relaxed);
  g_sm_memory_full.store(false, std::memory_order_relaxed);
  g_run_interrupted.store(false, std::memory_order_relaxed);
}

// What the script holds stays in the global; what it dropped goes now, so
// that the cap's last-ditch failures do not reach later runs.
void EndSmStop(JSContext* cx) {
  JS_GC(cx);
  g_sm_heap_full.store(false, std::memory_order_relaxed);
  g_sm_external_full.store(false, std::memory_order_relaxed);
  g_sm_memory_full.store(false, std::memory_order_relaxed);
}

// The source as V8 reads it: UTF-8, each invalid byte as U+FFFD. Compiling
// UTF-8 directly would refuse such bytes as a syntax error.
JSScript* CompileSmScript(JSContext* cx, const char* text, size_t length, const char* name) {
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

// An earlier global (one process, several runs: tests) and what it holds go
// before the next one counts its memory.
static void DropProgramGlobal(JSContext* cx) {
  if (g_sm_global == nullptr) return;
  g_sm_global->set(nullptr);
  g_memory_info->set(nullptr);
  JS_GC(cx);
}

JSObject* NewRunSmGlobal(JSContext* cx, bool plain) {
  DropProgramGlobal(cx);
  JSObject* global = plain ? NewPlainSmGlobal(cx) : NewSmGlobal(cx);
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
