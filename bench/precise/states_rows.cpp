// The states rows' pieces that are the same for every engine (states_rows.h).
#include "states_rows.h"

#include <unistd.h>

size_t ResidentBytes() {
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == NULL) return 0;
  unsigned long size = 0, resident = 0;
  // The resident count is the second field, so size is read only to reach it; a partial parse
  // yields 0.
  if (fscanf(statm, "%lu %lu", &size, &resident) != 2) resident = 0;
  fclose(statm);
  // statm counts pages: 500 resident pages of 4096 bytes give 2048000.
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

std::string StatesStopText(int made, int wanted, size_t taken, size_t budget) {
  char text[200];
  // BM_States skips AddState once taken exceeds budget, so otherwise AddState itself failed. With
  // made 10 and wanted 100, both texts name state 11.
  if (taken > budget) {
    snprintf(text, sizeof text,
             "state %d of %d: the %d states made take %zu bytes, past the scripts' budget of "
             "%zu bytes",
             made + 1, wanted, made, taken, budget);
  } else {
    snprintf(text, sizeof text,
             "state %d of %d cannot be made: the engine has no memory for it (its heap's "
             "limit, or the address space)",
             made + 1, wanted);
  }
  return text;
}
