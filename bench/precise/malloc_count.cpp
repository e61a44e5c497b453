// The precise binaries' malloc: glibc's, counted while a pass of
// alloc_count.h runs. Shared libraries (the engines, libstdc++) resolve
// malloc to the executable's, so every allocation of the process comes here.
// Off, each call costs a load and a branch more.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "alloc_count.h"

// The flag gates the two counters, which the allocation functions below add to and StopMallocCount
// reads. They are atomic because several threads may allocate at once; relaxed order is enough for
// plain totals. Constant initialization makes them usable by allocations made before static
// constructors run.
static std::atomic<bool> g_malloc_counting{false};
static std::atomic<uint64_t> g_malloc_calls{0};
static std::atomic<uint64_t> g_malloc_bytes{0};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime owns malloc: nothing is counted.
void StartMallocCount() {}
AllocCount StopMallocCount() { return AllocCount(); }
#else
extern "C" {
// glibc's own entry points: calling malloc from the replacements would recurse. The blocks are
// glibc's, so its free takes them unchanged.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

static void NoteMalloc(size_t bytes) {
  g_malloc_calls.fetch_add(1, std::memory_order_relaxed);
  g_malloc_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

static bool Counting() {
  return __builtin_expect(g_malloc_counting.load(std::memory_order_relaxed), 0);
}

extern "C" void* malloc(size_t size) {
  if (Counting()) NoteMalloc(size);
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  size_t bytes;
  // A product that overflows is not noted; glibc refuses such a request itself.
  if (Counting() && !__builtin_mul_overflow(count, size, &bytes)) NoteMalloc(bytes);
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* ptr, size_t size) {
  if (Counting()) {
    // Read before the call below, which may free ptr. Only growth counts: from 24 usable bytes to
    // 100 notes one call of 76 bytes, while a request that fits notes nothing.
    size_t old_size = ptr != nullptr ? malloc_usable_size(ptr) : 0;
    if (size > old_size) NoteMalloc(size - old_size);
  }
  return __libc_realloc(ptr, size);
}

extern "C" void* memalign(size_t alignment, size_t size) {
  if (Counting()) NoteMalloc(size);
  return __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  if (Counting()) NoteMalloc(size);
  return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
  // Errors are returned, not put in errno. With 8-byte pointers, 24 passes the first test but 24 &
  // 23 is 16, so it is refused.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  if (Counting()) NoteMalloc(size);
  void* p = __libc_memalign(alignment, size);
  // On failure *out stays untouched. A null for size 0 counts as success.
  if (p == nullptr && size != 0) return 12;  // ENOMEM
  *out = p;
  return 0;
}

void StartMallocCount() {
  // Zeroed before the flag goes up, so that a pass starts without the previous one's totals.
  g_malloc_calls.store(0, std::memory_order_relaxed);
  g_malloc_bytes.store(0, std::memory_order_relaxed);
  g_malloc_counting.store(true, std::memory_order_relaxed);
}

AllocCount StopMallocCount() {
  // Lowered first, so that this thread adds nothing while the totals are read.
  g_malloc_counting.store(false, std::memory_order_relaxed);
  AllocCount count;
  count.bytes = static_cast<double>(g_malloc_bytes.load(std::memory_order_relaxed));
  count.allocations = static_cast<double>(g_malloc_calls.load(std::memory_order_relaxed));
  return count;
}
#endif

void SetAllocCounters(benchmark::State& state, const AllocCount& engine,
                      const AllocCount& malloc_count, int ops) {
  state.counters["bytes_per_op"] = engine.bytes / ops;
  // A negative allocations means there is no such count, and its counters are left out instead of
  // shown as 0. ops must not be 0.
  if (engine.allocations >= 0) state.counters["allocs_per_op"] = engine.allocations / ops;
  if (malloc_count.allocations >= 0) {
    state.counters["malloc_bytes_per_op"] = malloc_count.bytes / ops;
    state.counters["mallocs_per_op"] = malloc_count.allocations / ops;
  }
}
