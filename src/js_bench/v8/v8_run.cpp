// V8's start and shutdown, what happens when a script fills its heap, and
// compiling a script so that it can run again and again.
#include <algorithm>
#include <memory>
#include <string>

#include <libplatform/libplatform.h>

#include "memory_budget.h"
#include "v8_internal.h"
#include "v8_memory.h"

v8::Isolate* g_isolate = nullptr;
v8::Global<v8::Context> g_context;

static std::unique_ptr<v8::Platform> g_platform;
static v8::ArrayBuffer::Allocator* g_allocator = nullptr;
// V8 keeps the platform's page allocator, and so this budget, until the
// process ends.
static ExternalMemoryBudget* g_external_budget = nullptr;

// V8's largest wasm memory, and what one without a maximum reserves.
constexpr size_t kV8MaxWasmPages = 65536;  // 4 GiB

// Termination waits for the running operation to return, and one operation
// (filling a huge array, say) may allocate a lot on the way, so room is
// granted in steps of half the initial limit, up to three initial limits more
// than the heap had when it first filled. Past that V8 aborts after all: it
// has no way back from a failed allocation.
constexpr size_t kHeapStepDivisor = 2;
constexpr size_t kHeapGrowthLimits = 3;

static size_t JsNearHeapLimit(void* data, size_t current_heap_limit, size_t initial_heap_limit) {
  HeapExhaustion* heap = static_cast<HeapExhaustion*>(data);
  heap->isolate->TerminateExecution();
  if (!heap->exhausted) {
    heap->exhausted = true;
    heap->initial_limit = initial_heap_limit;
    heap->cap = current_heap_limit + kHeapGrowthLimits * initial_heap_limit;
  }
  // V8 asks once per failed allocation, so the room must cover what the heap
  // already holds past its limit (a large object allocated regardless).
  v8::HeapStatistics stats;
  heap->isolate->GetHeapStatistics(&stats);
  size_t limit =
      std::max(current_heap_limit, stats.used_heap_size()) + initial_heap_limit / kHeapStepDivisor;
  return limit > heap->cap ? current_heap_limit : limit;
}

HeapExhaustion::HeapExhaustion(v8::Isolate* isolate) : isolate(isolate) {
  isolate->AddNearHeapLimitCallback(JsNearHeapLimit, this);
}

HeapExhaustion::~HeapExhaustion() {
  // The room granted goes back as far as the heap allows (0 keeps the limit).
  isolate->RemoveNearHeapLimitCallback(JsNearHeapLimit, initial_limit);
  if (exhausted) isolate->CancelTerminateExecution();
}

std::atomic<bool> g_external_refusal{false};

void ForgetExternalRefusal() { g_external_refusal.store(false, std::memory_order_relaxed); }

// V8's own flag: its public interface sets flags but does not read them
// back, and Debian's libnode exports it.
namespace v8 {
namespace internal {
extern bool FLAG_jitless;
}  // namespace internal
}  // namespace v8

bool V8Jitless() { return v8::internal::FLAG_jitless; }

// V8 cannot be initialized again once disposed.
static bool g_v8_shut_down = false;

void StartV8(size_t heap_limit_bytes, size_t external_budget_bytes, bool jitless,
             bool predictable) {
  if (g_isolate != nullptr || g_v8_shut_down) return;
  // Flags are read when the platform starts, and --jitless cannot change
  // after that.
  if (jitless) v8::V8::SetFlagsFromString("--jitless");
  // V8's own deterministic mode: the optimizing compiler and the collector
  // work on this thread, when the same allocation or call count says, not
  // when a background thread or the clock gets there.
  if (predictable) v8::V8::SetFlagsFromString("--predictable");
  SetJsEngineRoom(V8Room);
  // All sized before V8 maps anything: under an address-space limit, the room
  // V8 needs is measured from what the process maps now.
  size_t budget = external_budget_bytes != 0 ? external_budget_bytes : ScriptMemoryBudget();
  size_t reservations = WasmReservationLimit();
  size_t wasm_memory = WasmMemoryReservation();
  size_t heap_cap = V8HeapCap();
  UseOneMallocArenaUnderLimit();
  if (g_external_budget == nullptr) g_external_budget = new ExternalMemoryBudget(budget);
  // A wasm memory without a maximum reserves V8's largest; under a limit the
  // largest is made to fit, so that V8's first request is granted.
  size_t wasm_pages = std::max<size_t>(1, wasm_memory / WasmMemoryPageAllocator::kWasmPageSize);
  if (wasm_pages < kV8MaxWasmPages) {
    std::string flag = "--wasm-max-mem-pages=" + std::to_string(wasm_pages);
    v8::V8::SetFlagsFromString(flag.c_str(), flag.size());
  }
  g_platform = NewWasmBudgetPlatform(v8::platform::NewDefaultPlatform(V8WorkerThreads()),
                                     g_external_budget, reservations);
  v8::V8::InitializePlatform(g_platform.get());
  v8::V8::Initialize();
  g_allocator = new BudgetedArrayBufferAllocator(g_external_budget);
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = g_allocator;
  if (heap_limit_bytes != 0) {
    params.constraints.ConfigureDefaultsFromHeapSize(0, heap_limit_bytes);
  } else {
    // As node sizes it: from the machine's memory, and the code range from
    // the address-space limit (an eighth, which V8 needs page-aligned: the
    // limit is rounded down to 8 MiB); under a limit the heap takes its share.
    constexpr size_t kCodeRangeAlignment = 8u << 20;
    params.constraints.ConfigureDefaults(
        PhysicalMemory(), AddressSpaceLimit() / kCodeRangeAlignment * kCodeRangeAlignment);
    if (heap_cap != 0 && params.constraints.max_old_generation_size_in_bytes() > heap_cap) {
      params.constraints.set_max_old_generation_size_in_bytes(heap_cap);
    }
  }
  g_isolate = v8::Isolate::New(params);
  // Once the heap is mostly free again, the limits granted above are taken back.
  g_isolate->AutomaticallyRestoreInitialHeapLimit(0.5);
  // One thread uses the isolate, from its start to its shutdown.
  g_isolate->Enter();
}

void ShutdownV8() {
  if (g_isolate == nullptr) return;
  ReleaseV8Bindings();
  g_context.Reset();
  g_isolate->Exit();
  g_isolate->Dispose();
  g_isolate = nullptr;
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
  g_platform.reset();
  delete g_allocator;
  g_allocator = nullptr;
  g_v8_shut_down = true;
}

// Whether the script declares top-level let, const or class names. V8 10.2
// gives such a script a context of its own on its first run and stores it in
// the compiled script, which a second run then reads as the global context and
// crashes on. The answer comes from V8 itself: in a scratch context the script
// runs twice, each run stopped before its first statement; only a script with
// such names fails the second time, on their redeclaration. None of the
// script's code runs.
static bool DeclaresLexicalNames(v8::Isolate* isolate, v8::Local<v8::String> source,
                                 const v8::ScriptOrigin& origin) {
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> scratch = v8::Context::New(isolate);
  if (scratch.IsEmpty()) return true;  // the safe answer
  v8::Context::Scope context_scope(scratch);
  bool redeclared = false;
  for (int i = 0; i < 2; ++i) {
    v8::TryCatch try_catch(isolate);
    v8::ScriptOrigin scratch_origin = origin;
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(scratch, source, &scratch_origin).ToLocal(&script)) break;
    isolate->TerminateExecution();
    if (script->Run(scratch).IsEmpty()) {
      // stopped, or failed before its first statement
    }
    redeclared = try_catch.HasCaught() && !try_catch.HasTerminated();
    isolate->CancelTerminateExecution();
  }
  return redeclared;
}

bool CompileScript(v8::Isolate* isolate, v8::Local<v8::Context> context,
                   v8::Local<v8::String> source, v8::Local<v8::String> name,
                   CompiledScript* compiled) {
  v8::ScriptOrigin origin(isolate, name);
  if (!v8::Script::Compile(context, source, &origin).ToLocal(&compiled->script)) return false;
  compiled->unbound = compiled->script->GetUnboundScript();
  compiled->rebind = DeclaresLexicalNames(isolate, source, origin);
  compiled->ran = false;
  return true;
}

v8::MaybeLocal<v8::String> NewSourceString(v8::Isolate* isolate, const char* text, size_t length) {
  // A text beyond V8's longest string cannot be compiled either.
  if (length > static_cast<size_t>(v8::String::kMaxLength)) return v8::MaybeLocal<v8::String>();
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal,
                                 static_cast<int>(length));
}
