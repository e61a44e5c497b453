#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

size_t ScriptMemoryBudget() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  size_t budget = pages > 0 && page_size > 0
                      ? static_cast<size_t>(pages) / 2 * static_cast<size_t>(page_size)
                      : size_t{1} << 30;
  struct rlimit limit;
  // Under an address-space limit, V8 itself needs some 250 to 350 MB of it to
  // start (libraries, worker stacks and their malloc arenas, code range), and
  // what Lua took stays mapped: a third leaves it room down to 800 MB.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur / 3 < budget) {
    budget = static_cast<size_t>(limit.rlim_cur / 3);
  }
  return budget;
}
