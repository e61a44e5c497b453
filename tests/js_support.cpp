#include "js_support.h"

#include "e2e.h"
#include "js_bench.h"

std::string RunV8Here(const std::string& script, int iterations) {
  return RunHere("script.js", script, [&] { RunV8Benchmark(iterations); }).out;
}
