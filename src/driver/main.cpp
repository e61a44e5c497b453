// Tallyrig: times one workload driven from Lua, from a JavaScript engine and
// from native code. The JavaScript engine is the one this program was linked
// with (js_engine.h).
#include "js_engine.h"
#include "lua_bench.h"
#include "memory_budget.h"
#include "native_bench.h"
#include "output.h"

constexpr int kIterations = 100000;  // of every benchmark

int main() {
  OpenStandardDescriptors();
  // Under an address-space limit, the Lua run leaves the JavaScript engine
  // that comes after it the room it needs to start.
  SetJsEngineRoom(JsEngineRoom);
  // Each benchmark reports its own failures and returns; none stops the next.
  RunLuaBenchmark(kIterations);
  RunJsBenchmark(kIterations);
  RunNativeBenchmark(kIterations);
  // Lets the process end with the engine's memory released (leak checkers see
  // none).
  ShutdownJsEngine();
  return FinishReport();
}
