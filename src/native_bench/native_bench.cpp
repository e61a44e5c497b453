// The native baseline: the fixed update of the host state in plain C++.
#include "native_bench.h"

#include <cstring>

#include "host_state.h"
#include "native_internal.h"
#include "report.h"

// The baseline must cost one real call per iteration. noipa (GCC) also stops
// the optimizer from learning from the body that later calls change nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define TALLYRIG_KEEP_CALL __attribute__((noipa))
#else
#define TALLYRIG_KEEP_CALL __attribute__((noinline))
#endif

TALLYRIG_KEEP_CALL void UpdateGlobals() {
  bool same = strcmp(g_username, kInitialUsername) == 0;
  g_x = 10000000;
  if (same) StoreUsername(kReplacementUsername);
}

void RunNativeBenchmark(int iterations) {
  StoreUsername(kInitialUsername);
  boost::posix_time::ptime start = TakeTime();
  for (int i = 0; i < iterations; ++i) UpdateGlobals();
  ReportElapsed("c total execution time:", start, TakeTime());
}
