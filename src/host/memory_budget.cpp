// How memory is shared out between the scripts and the engine (memory_budget.h).
#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

static size_t (*g_js_engine_room)() = nullptr;

size_t AddressSpaceLimit() {
  struct rlimit limit;
  // A failed query counts as no limit.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  // Without usable figures 2 GiB is assumed, so the script budget is at most 1 GiB.
  if (pages <= 0 || page_size <= 0) return size_t{2} << 30;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

// What the process maps now, in bytes.
static size_t MappedNow() {
  // The first number in statm is the total mapped size in pages; if it can't be read, pages stays
  // 0 and the whole limit looks free.
  FILE* statm = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != NULL) {
    if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
    fclose(statm);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t FreeAddressSpace() {
  size_t limit = AddressSpaceLimit();
  if (limit == 0) return SIZE_MAX;
  size_t mapped = MappedNow();
  // The unsigned difference would wrap to a huge size if mapped exceeded the limit.
  return limit > mapped ? limit - mapped : 0;
}

size_t AddressSpaceLeftBeside(size_t room) {
  size_t free_space = FreeAddressSpace();
  return free_space > room ? free_space - room : 0;
}

void SetJsEngineRoom(size_t (*room)()) { g_js_engine_room = room; }

size_t ScriptMemoryBudget() {
  size_t budget = PhysicalMemory() / 2;
  if (AddressSpaceLimit() != 0) {
    size_t room = g_js_engine_room != nullptr ? g_js_engine_room() : 0;
    // With 16 GiB of memory, a 5 GiB limit, 1 GiB mapped and 1 GiB of room, min(8, 3 / 3) gives 1
    // GiB.
    budget = std::min(budget, AddressSpaceLeftBeside(room) / 3);
  }
  return budget;
}
