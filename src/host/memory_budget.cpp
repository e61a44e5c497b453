#include "memory_budget.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

size_t AddressSpaceLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return size_t{2} << 30;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

int V8WorkerThreads() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::min(std::max(cores - 1, 1L), 16L));
}

// What the process maps now, in bytes.
static size_t MappedNow() {
  FILE* statm = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != NULL) {
    if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
    fclose(statm);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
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
  return MappedNow() + std::min(kMaxCodeRange, limit / 8) + kV8Start +
         static_cast<size_t>(V8WorkerThreads()) * (ThreadStackSize() + kWorkerExtra);
}

void UseOneMallocArenaUnderLimit() {
  if (AddressSpaceLimit() != 0) mallopt(M_ARENA_MAX, 1);
}

// Under a limit, what V8Room leaves of it.
static size_t LeftBesideV8() {
  size_t limit = AddressSpaceLimit();
  size_t room = V8Room();
  return limit > room ? limit - room : 0;
}

size_t ScriptMemoryBudget() {
  size_t budget = PhysicalMemory() / 2;
  if (AddressSpaceLimit() != 0) budget = std::min(budget, LeftBesideV8() / 3);
  return budget;
}

size_t WasmReservationLimit() {
  if (AddressSpaceLimit() == 0) return size_t{1} << 40;
  return LeftBesideV8() / 6;
}

size_t WasmMemoryReservation() {
  return std::min(kMaxWasmReservation, WasmReservationLimit() / kWasmReservationsAtOnce);
}

size_t V8HeapCap() {
  if (AddressSpaceLimit() == 0) return 0;
  return std::max(kMinHeapCap, LeftBesideV8() / 8);
}
