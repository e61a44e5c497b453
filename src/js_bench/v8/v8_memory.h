// Memory that scripts take outside V8's heap: array buffers and WebAssembly
// memories. Both are held to one byte budget; past it, the allocation fails
// inside the script as a RangeError, and the process goes on.
//
// V8 knows nothing of such a budget on its own. Array buffers come from the
// embedder's allocator, so a wrapper of V8's default one counts them. Wasm
// memories never pass through that allocator: V8 reserves each one from the
// platform's page allocator (a whole 4 GiB by default, whatever the script
// asked for) and makes its pages accessible as the memory grows. So the
// platform hands V8 a page allocator that counts those pages, and that also
// caps how many wasm reservations exist at once and how much address space
// they hold: otherwise a script that keeps creating memories uses up the
// process's mappings (vm.max_map_count) or its address space, and V8 then
// aborts the process on its next failed heap page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <v8.h>

#include "v8_internal.h"

// Bytes taken against a limit, from any thread.
//
// V8 collects garbage and asks again before it lets a refused allocation fail
// (about four full collections for an array buffer, some thirty for a wasm
// memory), so one refusal that stands costs milliseconds on a small heap and
// most of a second with a few hundred megabytes live. Whether the last refusal still stands
// (nothing was granted since) tells the benchmark that a script is out of
// room, not that garbage was in the way.
class ExternalMemoryBudget {
 public:
  explicit ExternalMemoryBudget(size_t limit_bytes) : limit_(limit_bytes) {}

  bool Take(size_t bytes);  // false, and nothing taken, past the limit
  void TakeAnyway(size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void Give(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  // Take calls these; the page allocator also for the reservations it caps.
  // The flag is shared by every budget: the process has one.
  void NoteRefusal() { g_external_refusal.store(true, std::memory_order_relaxed); }
  void NoteGrant() { g_external_refusal.store(false, std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// V8's default array buffer allocator, counted against a budget. V8 frees
// some buffers on its garbage collector's threads.
class BudgetedArrayBufferAllocator final : public v8::ArrayBuffer::Allocator {
 public:
  explicit BudgetedArrayBufferAllocator(ExternalMemoryBudget* budget);

  void* Allocate(size_t length) override;
  void* AllocateUninitialized(size_t length) override;
  void Free(void* data, size_t length) override;
  void* Reallocate(void* data, size_t old_length, size_t new_length) override;

  // A typed array of at most this many bytes lives in V8's heap until a script
  // asks for its buffer (.buffer, subarray, a DataView); V8 then copies it out
  // and aborts the process if that allocation fails. Such small buffers are
  // always granted: each one also holds heap objects larger than itself, so
  // V8's heap limit bounds what they can take.
  static constexpr size_t kAlwaysGranted = 64;

 private:
  bool Take(size_t length);
  void* Refused(size_t length);
  void* Granted(void* data, size_t length);  // counted, or Refused when nullptr

  const std::unique_ptr<v8::ArrayBuffer::Allocator> inner_;
  ExternalMemoryBudget* const budget_;
};

// A page allocator that passes everything to V8's own, and counts the pages of
// wasm memories: their accessible bytes against the budget, their reservations
// against the caps. V8 10.2 reserves a wasm memory, and only a wasm memory, with
// 64 KiB alignment and no access (its heap pages are aligned to 256 KiB, code
// to 4 KiB), then makes it accessible from its start up to the current length.
class WasmMemoryPageAllocator final : public v8::PageAllocator {
 public:
  static constexpr size_t kWasmPageSize = 64 * 1024;
  // Each wasm memory takes two mappings; this leaves V8 most of Linux's
  // default 65530.
  static constexpr size_t kMaxReservations = 4096;

  WasmMemoryPageAllocator(v8::PageAllocator* inner, ExternalMemoryBudget* budget,
                          size_t reservation_limit_bytes);

  size_t AllocatePageSize() override { return inner_->AllocatePageSize(); }
  size_t CommitPageSize() override { return inner_->CommitPageSize(); }
  void SetRandomMmapSeed(int64_t seed) override { inner_->SetRandomMmapSeed(seed); }
  void* GetRandomMmapAddr() override { return inner_->GetRandomMmapAddr(); }
  void* AllocatePages(void* address, size_t length, size_t alignment,
                      Permission permissions) override;
  bool FreePages(void* address, size_t length) override;
  bool ReleasePages(void* address, size_t length, size_t new_length) override {
    return inner_->ReleasePages(address, length, new_length);
  }
  bool SetPermissions(void* address, size_t length, Permission permissions) override;
  bool DiscardSystemPages(void* address, size_t size) override {
    return inner_->DiscardSystemPages(address, size);
  }
  bool DecommitPages(void* address, size_t size) override {
    return inner_->DecommitPages(address, size);
  }
  bool ReserveForSharedMemoryMapping(void* address, size_t size) override {
    return inner_->ReserveForSharedMemoryMapping(address, size);
  }
  std::unique_ptr<SharedMemory> AllocateSharedPages(size_t length,
                                                    const void* original_address) override {
    return inner_->AllocateSharedPages(length, original_address);
  }
  bool CanAllocateSharedPages() override { return inner_->CanAllocateSharedPages(); }

 private:
  struct Reservation {
    size_t length;
    size_t accessible;  // bytes from the start, counted against the budget
  };

  v8::PageAllocator* const inner_;
  ExternalMemoryBudget* const budget_;
  const size_t reservation_limit_;
  std::mutex mutex_;
  std::map<uintptr_t, Reservation> reservations_;  // by start address
  std::atomic<size_t> count_{0};                   // reservations_.size(), read unlocked
  size_t reserved_ = 0;                            // bytes
};

// The platform V8 runs on: inner in every respect but its page allocator
// (when inner has none, V8 uses its own and wasm memories go uncounted).
std::unique_ptr<v8::Platform> NewWasmBudgetPlatform(std::unique_ptr<v8::Platform> inner,
                                                    ExternalMemoryBudget* budget,
                                                    size_t reservation_limit_bytes);

// ---- V8's address space under a limit ----
//
// Under an address-space limit L, the room V8 takes to run (V8Room) comes off
// what the process may still map; of the rest, a sixth is for wasm
// reservations, a third for script memory (memory_budget.h) and a half for
// V8's heap, which may grow to four times its limit while a script that
// filled it is stopped.

// The worker threads V8's platform runs: V8's own choice, one fewer than the
// machine's cores, at least 1 and at most 16.
int V8WorkerThreads();

// Under an address-space limit, the address space V8 takes beside what the
// process maps already, script memory and its heap, measured on the machine:
// its code range, its start-up, and a stack for each worker thread. It counts
// on one malloc arena (UseOneMallocArenaUnderLimit); 0 without a limit. The
// program's JsEngineRoom.
size_t V8Room();

// Under an address-space limit, malloc gives each thread that allocates an
// arena of its own, 64 MB of address space each (15 cores: 900 MB of V8's
// workers): this keeps it to one. Call before V8 starts its threads.
void UseOneMallocArenaUnderLimit();

// The address space wasm memories may hold reserved at once: 1 TiB, the limit
// older V8 versions kept themselves (10.2 keeps none), or under a limit a
// sixth of what V8Room leaves.
size_t WasmReservationLimit();

// The most one wasm memory reserves: V8's own 4 GiB, or under a limit a 256th
// of WasmReservationLimit(), so that as many memories fit at once as 4 GiB
// ones do without a limit.
size_t WasmMemoryReservation();

// The cap on V8's old generation under a limit (an eighth of what V8Room
// leaves, 16 MB at least); 0 without one.
size_t V8HeapCap();
