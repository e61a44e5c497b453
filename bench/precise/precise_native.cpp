// tallyrig-precise's native row: native/UpdateGlobals, one iteration of the
// native baseline.
#include <benchmark/benchmark.h>

#include "engine_rows.h"
#include "host_state.h"
#include "native_internal.h"

static void BM_NativeUpdateGlobals(benchmark::State& state) {
  ResetHostState();
  for (auto _ : state) {
    UpdateGlobals();
    // UpdateGlobals is a real call already (noipa, another unit); this keeps
    // its stores from being treated as dead across iterations.
    benchmark::ClobberMemory();
  }
}

static void AddNativeRows() { AddRow("native/UpdateGlobals", BM_NativeUpdateGlobals); }

extern const RowGroup kNativeRows = {"native", NULL, NULL, AddNativeRows, NULL};
