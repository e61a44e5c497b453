// V8's memory outside its heap held to the scripts' budget, and the address
// space V8 needs under a limit (v8_memory.h).
#include "v8_memory.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "js_engine.h"
#include "memory_budget.h"

#include <v8-platform.h>

bool ExternalMemoryBudget::Take(size_t bytes) {
  // More than the whole budget could never be granted: a RangeError for the
  // script, and no sign that it is out of room.
  if (bytes > limit_) return false;
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Buffers granted regardless may have taken the count past the limit.
    if (used > limit_ || bytes > limit_ - used) {
      NoteRefusal();
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  NoteGrant();
  return true;
}

// Array buffers.

BudgetedArrayBufferAllocator::BudgetedArrayBufferAllocator(ExternalMemoryBudget* budget)
    : inner_(v8::ArrayBuffer::Allocator::NewDefaultAllocator()), budget_(budget) {}

bool BudgetedArrayBufferAllocator::Take(size_t length) {
  if (length > kAlwaysGranted) return budget_->Take(length);
  budget_->TakeAnyway(length);
  return true;
}

// Memory the budget granted may still be missing (the address space is used
// up): a refusal all the same.
void* BudgetedArrayBufferAllocator::Refused(size_t length) {
  budget_->Give(length);
  budget_->NoteRefusal();
  return nullptr;
}

// Every array buffer's bytes ever given out, for the count per operation.
static std::atomic<uint64_t> g_array_buffer_given{0};

void* BudgetedArrayBufferAllocator::Granted(void* data, size_t length) {
  if (data == nullptr) return Refused(length);
  g_array_buffer_given.fetch_add(length, std::memory_order_relaxed);
  return data;
}

void* BudgetedArrayBufferAllocator::Allocate(size_t length) {
  if (!Take(length)) return nullptr;
  return Granted(inner_->Allocate(length), length);
}

void* BudgetedArrayBufferAllocator::AllocateUninitialized(size_t length) {
  if (!Take(length)) return nullptr;
  return Granted(inner_->AllocateUninitialized(length), length);
}

// V8 passes the length the buffer was allocated with.
void BudgetedArrayBufferAllocator::Free(void* data, size_t length) {
  inner_->Free(data, length);
  budget_->Give(length);
}

// Only the embedder's own calls (v8::BackingStore::Reallocate) come here.
void* BudgetedArrayBufferAllocator::Reallocate(void* data, size_t old_length, size_t new_length) {
  size_t more = new_length > old_length ? new_length - old_length : 0;
  if (more > 0 && !budget_->Take(more)) return nullptr;
  void* moved = inner_->Reallocate(data, old_length, new_length);
  if (moved == nullptr) {
    Refused(more);
  } else if (new_length < old_length) {
    budget_->Give(old_length - new_length);
  }
  return moved;
}

// ---- Counted per operation (js_engine.h) ----
//
// The used heap's growth over the pass plus what each collection freed in
// it, read in collection callbacks added for the pass alone, plus the array
// buffers given out.

static size_t g_v8_count_used = 0;    // at the pass's start
static size_t g_v8_before_gc = 0;     // at the last prologue
static double g_v8_count_freed = 0;   // by the pass's collections
static uint64_t g_v8_count_buffers = 0;

static size_t V8UsedHeap() {
  v8::HeapStatistics stats;
  g_isolate->GetHeapStatistics(&stats);
  return stats.used_heap_size();
}

static void V8CountPrologue(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) {
  g_v8_before_gc = V8UsedHeap();
}

static void V8CountEpilogue(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) {
  size_t after = V8UsedHeap();
  if (after < g_v8_before_gc) g_v8_count_freed += static_cast<double>(g_v8_before_gc - after);
}

void JsStartAllocCount() {
  if (g_isolate == nullptr) return;
  g_v8_count_freed = 0;
  g_isolate->AddGCPrologueCallback(V8CountPrologue);
  g_isolate->AddGCEpilogueCallback(V8CountEpilogue);
  g_v8_count_buffers = g_array_buffer_given.load(std::memory_order_relaxed);
  g_v8_count_used = V8UsedHeap();
}

JsAllocCount JsStopAllocCount() {
  JsAllocCount count;
  if (g_isolate == nullptr) return count;
  size_t used = V8UsedHeap();
  g_isolate->RemoveGCPrologueCallback(V8CountPrologue);
  g_isolate->RemoveGCEpilogueCallback(V8CountEpilogue);
  count.bytes = static_cast<double>(used) - static_cast<double>(g_v8_count_used) +
                g_v8_count_freed +
                static_cast<double>(g_array_buffer_given.load(std::memory_order_relaxed) -
                                    g_v8_count_buffers);
  return count;
}

// Wasm memories.

WasmMemoryPageAllocator::WasmMemoryPageAllocator(v8::PageAllocator* inner,
                                                 ExternalMemoryBudget* budget,
                                                 size_t reservation_limit_bytes)
    : inner_(inner), budget_(budget), reservation_limit_(reservation_limit_bytes) {}

void* WasmMemoryPageAllocator::AllocatePages(void* address, size_t length, size_t alignment,
                                             Permission permissions) {
  if (alignment != kWasmPageSize || permissions != kNoAccess) {
    return inner_->AllocatePages(address, length, alignment, permissions);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (length > reservation_limit_) return nullptr;  // never granted, as in the budget
  if (reservations_.size() >= kMaxReservations || length > reservation_limit_ - reserved_) {
    budget_->NoteRefusal();
    return nullptr;  // V8 collects garbage and asks again, then throws a RangeError
  }
  void* start = inner_->AllocatePages(address, length, alignment, permissions);
  if (start != nullptr) {
    reservations_[reinterpret_cast<uintptr_t>(start)] = Reservation{length, 0};
    reserved_ += length;
    count_.store(reservations_.size(), std::memory_order_relaxed);
    budget_->NoteGrant();
  } else {
    budget_->NoteRefusal();
  }
  return start;
}

bool WasmMemoryPageAllocator::FreePages(void* address, size_t length) {
  if (count_.load(std::memory_order_relaxed) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reservations_.find(reinterpret_cast<uintptr_t>(address));
    if (it != reservations_.end()) {
      budget_->Give(it->second.accessible);
      reserved_ -= it->second.length;
      reservations_.erase(it);
      count_.store(reservations_.size(), std::memory_order_relaxed);
    }
  }
  return inner_->FreePages(address, length);
}

bool WasmMemoryPageAllocator::SetPermissions(void* address, size_t length, Permission permissions) {
  if (permissions != kReadWrite || count_.load(std::memory_order_relaxed) == 0) {
    return inner_->SetPermissions(address, length, permissions);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  auto it = reservations_.upper_bound(at);
  if (it == reservations_.begin()) return inner_->SetPermissions(address, length, permissions);
  --it;
  uintptr_t start = it->first;
  Reservation& reservation = it->second;
  if (at >= start + reservation.length) {
    return inner_->SetPermissions(address, length, permissions);
  }
  // A memory grows by making more of itself accessible; only the new bytes
  // are counted.
  size_t end = std::min(at - start + length, reservation.length);
  size_t more = end > reservation.accessible ? end - reservation.accessible : 0;
  if (more > 0 && !budget_->Take(more)) return false;  // a RangeError in the script
  if (!inner_->SetPermissions(address, length, permissions)) {
    budget_->Give(more);
    budget_->NoteRefusal();
    return false;
  }
  reservation.accessible += more;
  return true;
}

namespace {

class WasmBudgetPlatform final : public v8::Platform {
 public:
  WasmBudgetPlatform(std::unique_ptr<v8::Platform> inner, ExternalMemoryBudget* budget,
                     size_t reservation_limit_bytes)
      : inner_(std::move(inner)),
        counted_(inner_->GetPageAllocator() != nullptr),
        page_allocator_(inner_->GetPageAllocator(), budget, reservation_limit_bytes) {}

  v8::PageAllocator* GetPageAllocator() override { return counted_ ? &page_allocator_ : nullptr; }
  v8::ZoneBackingAllocator* GetZoneBackingAllocator() override {
    return inner_->GetZoneBackingAllocator();
  }
  void OnCriticalMemoryPressure() override { inner_->OnCriticalMemoryPressure(); }
  bool OnCriticalMemoryPressure(size_t length) override {
    return inner_->OnCriticalMemoryPressure(length);
  }
  int NumberOfWorkerThreads() override { return inner_->NumberOfWorkerThreads(); }
  std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override {
    return inner_->GetForegroundTaskRunner(isolate);
  }
  void CallOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    inner_->CallOnWorkerThread(std::move(task));
  }
  void CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    inner_->CallBlockingTaskOnWorkerThread(std::move(task));
  }
  void CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    inner_->CallLowPriorityTaskOnWorkerThread(std::move(task));
  }
  void CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task, double delay_in_seconds) override {
    inner_->CallDelayedOnWorkerThread(std::move(task), delay_in_seconds);
  }
  bool IdleTasksEnabled(v8::Isolate* isolate) override { return inner_->IdleTasksEnabled(isolate); }
  std::unique_ptr<v8::JobHandle> PostJob(v8::TaskPriority priority,
                                         std::unique_ptr<v8::JobTask> job_task) override {
    return inner_->PostJob(priority, std::move(job_task));
  }
  double MonotonicallyIncreasingTime() override { return inner_->MonotonicallyIncreasingTime(); }
  double CurrentClockTimeMillis() override { return inner_->CurrentClockTimeMillis(); }
  StackTracePrinter GetStackTracePrinter() override { return inner_->GetStackTracePrinter(); }
  v8::TracingController* GetTracingController() override { return inner_->GetTracingController(); }
  void DumpWithoutCrashing() override { inner_->DumpWithoutCrashing(); }
  v8::HighAllocationThroughputObserver* GetHighAllocationThroughputObserver() override {
    return inner_->GetHighAllocationThroughputObserver();
  }

 private:
  const std::unique_ptr<v8::Platform> inner_;
  const bool counted_;
  WasmMemoryPageAllocator page_allocator_;
};

}  // namespace

std::unique_ptr<v8::Platform> NewWasmBudgetPlatform(std::unique_ptr<v8::Platform> inner,
                                                    ExternalMemoryBudget* budget,
                                                    size_t reservation_limit_bytes) {
  return std::make_unique<WasmBudgetPlatform>(std::move(inner), budget, reservation_limit_bytes);
}

// ---- V8's address space under a limit ----

constexpr size_t kMiB = size_t{1} << 20;
// V8's code range under a limit, as ResourceConstraints::ConfigureDefaults
// sets it: an eighth of the limit, at most 128 MB.
constexpr size_t kMaxCodeRange = 128 * kMiB;
// What V8 maps to start beside its code range and threads: its heap's first
// pages, the young generation, malloc's share (measured: 42 MB).
constexpr size_t kV8Start = 64 * kMiB;
// Beside each worker's stack: its guard page and V8's per-thread data
// (measured: 0.2 MB).
constexpr size_t kWorkerExtra = 1 * kMiB;
constexpr size_t kMaxWasmReservation = size_t{4} << 30;
constexpr size_t kWasmReservationsAtOnce = 256;
constexpr size_t kMinHeapCap = 16 * kMiB;

int V8WorkerThreads() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::min(std::max(cores - 1, 1L), 16L));
}

static size_t ThreadStackSize() {
  size_t size = 8 * kMiB;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

size_t V8Room() {
  size_t limit = AddressSpaceLimit();
  if (limit == 0) return 0;
  return std::min(kMaxCodeRange, limit / 8) + kV8Start +
         static_cast<size_t>(V8WorkerThreads()) * (ThreadStackSize() + kWorkerExtra);
}

void UseOneMallocArenaUnderLimit() {
  if (AddressSpaceLimit() != 0) mallopt(M_ARENA_MAX, 1);
}

size_t WasmReservationLimit() {
  if (AddressSpaceLimit() == 0) return size_t{1} << 40;
  return AddressSpaceLeftBeside(V8Room()) / 6;
}

size_t WasmMemoryReservation() {
  return std::min(kMaxWasmReservation, WasmReservationLimit() / kWasmReservationsAtOnce);
}

size_t V8HeapCap() {
  if (AddressSpaceLimit() == 0) return 0;
  return std::max(kMinHeapCap, AddressSpaceLeftBeside(V8Room()) / 8);
}
