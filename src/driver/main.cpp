// Tallyrig: times one workload driven from Lua, from V8 and from native code.
#include "js_bench.h"
#include "lua_bench.h"
#include "native_bench.h"

int main() {
  // Each benchmark reports its own failures and returns; none stops the next.
  RunLuaBenchmark();
  RunV8Benchmark();
  RunNativeBenchmark();
  // Lets the process end with V8's memory released (leak checkers see none).
  ShutdownV8();
  return 0;
}
