// Tallyrig: times one workload driven from Lua, from V8 and from native code.
#include "js_bench.h"
#include "lua_bench.h"
#include "native_bench.h"
#include "output.h"

constexpr int kIterations = 100000;  // of every benchmark

int main() {
  OpenStandardDescriptors();
  // Each benchmark reports its own failures and returns; none stops the next.
  RunLuaBenchmark(kIterations);
  RunV8Benchmark(kIterations);
  RunNativeBenchmark(kIterations);
  // Lets the process end with V8's memory released (leak checkers see none).
  ShutdownV8();
  return FinishReport();
}
